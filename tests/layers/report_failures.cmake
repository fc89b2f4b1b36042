# Ends a check: fails with the list in `failures` under the title, or says it passed.
function(report_failures title passed)
  if(failures)
    string(REPLACE ";" "\n" text "${failures}")
    message(FATAL_ERROR "${title}:\n${text}")
  endif()
  message(STATUS "${passed}")
endfunction()
