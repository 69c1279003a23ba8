// Which of the two library builds this code was compiled into: "x86-64-v3"
// (AVX2, FMA) or "default" (baseline x86-64). Messages that name the build
// use it; the compiler definition comes from the build system.
#pragma once

namespace vorn {

#ifndef VORN_BUILD_NAME
#error "VORN_BUILD_NAME is set per build by cmake/Vornkit.cmake"
#endif

inline constexpr const char* kBuildName = VORN_BUILD_NAME;

}  // namespace vorn
