# Our own code compiles with warnings on; third-party headers are included as system headers.
function(tamrik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()

# The sanitizer build compiles the system headers nearly every file includes once
# instead of once per file: it is built from scratch in CI. The libraries share
# one precompiled header, made by the first of them: they are compiled with the
# same flags, and the macros that tell them apart are none that these headers
# read. A test suite (extra headers) would need one of its own: Qt's test
# library defines each suite's folders as macros, and GCC takes a precompiled
# header only where the macros it was made with have the same values. Those
# macros are absolute paths, so a suite's header made in one clone differs from
# the one made in another, and through the compiler cache every file of the suite
# would then miss: with a cache, the suites compile without one.
function(tamrik_precompile target)
  if(NOT TAMRIK_PRECOMPILE_HEADERS OR (ARGN AND CMAKE_CXX_COMPILER_LAUNCHER))
    return()
  endif()
  get_property(first GLOBAL PROPERTY tamrik_precompiled_library)
  if(first AND NOT ARGN)
    target_precompile_headers(${target} REUSE_FROM ${first})
  else()
    target_precompile_headers(${target} PRIVATE <QObject> <QString> <QStringList> <QByteArray> <QList> <QMap>
                              <QHash> <QCoro/QCoroTask> <nlohmann/json.hpp> <chrono> <functional> <memory>
                              <optional> <vector> ${ARGN})
    if(NOT ARGN)
      set_property(GLOBAL PROPERTY tamrik_precompiled_library ${target})
    endif()
  endif()
  # A precompiled header that does not fit is not used: say so.
  target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()

# In a Release build every function gets a section of its own, so that the app's
# link can place the ones its start runs side by side (src/CMakeLists.txt).
function(tamrik_own_sections target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-ffunction-sections>)
endfunction()

# One library per layer: every .cpp under the folder belongs to it, so adding a file
# needs no edit here. EXCLUDE names sub-folders left out of this build (the
# platform folders of other systems).
function(tamrik_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(folder ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  add_library(tamrik_${name} STATIC ${sources})
  add_library(tamrik::${name} ALIAS tamrik_${name})
  target_include_directories(tamrik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tamrik_${name} PUBLIC ${ARG_DEPS})
  tamrik_warnings(tamrik_${name})
  tamrik_precompile(tamrik_${name})
  tamrik_own_sections(tamrik_${name})
endfunction()

# One test executable per library, built from every .cpp in the folder.
function(tamrik_test_suite name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(tests_${name} ${sources})
  target_link_libraries(tests_${name} PRIVATE tamrik_test_support ${ARG_DEPS})
  tamrik_warnings(tests_${name})
  tamrik_precompile(tests_${name} <gtest/gtest.h>)
  # CMake 3.25's test discovery keeps only the first ENVIRONMENT entry below, so the
  # source folder is also compiled in for tests that read files from it.
  target_compile_definitions(tests_${name} PRIVATE TAMRIK_SOURCE_DIR_AT_BUILD="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(tests_${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TAMRIK_SOURCE_DIR=${PROJECT_SOURCE_DIR};TAMRIK_BINARY_DIR=${PROJECT_BINARY_DIR}"
               TIMEOUT ${TAMRIK_TEST_TIMEOUT} LABELS ${name})
endfunction()
