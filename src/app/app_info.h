/*
 * Holds the application's name and version string as compile-time constants.
 */
#pragma once

#include <QString>

namespace tamrik {

inline constexpr const char* kAppName = "Tamrik";
inline constexpr const char* kAppVersion = "0.1.0";

}  // namespace tamrik
