// What every plug-in's Turtle says about who made it, under which licence, and
// which release it is. The version is the project's own (CMake `project()`),
// handed in by the build, so a release bumps one number.
#pragma once

#include "framework/Uris.h"

#if !defined(VORN_VERSION_MINOR) || !defined(VORN_VERSION_MICRO)
#error "the build passes the project version as VORN_VERSION_MINOR and VORN_VERSION_MICRO"
#endif

namespace vorn::portgen::bundle_info {

inline constexpr const char* kLicense = "http://opensource.org/licenses/isc";
inline constexpr const char* kMaintainerName = "Vornkit developers";
inline constexpr const char* kMaintainerHomepage = VORN_URI_BASE;
// lv2:minorVersion and lv2:microVersion: an odd minor version marks a development
// series, as LV2 hosts read it.
inline constexpr int kMinorVersion = VORN_VERSION_MINOR;
inline constexpr int kMicroVersion = VORN_VERSION_MICRO;

}  // namespace vorn::portgen::bundle_info
