# Build helpers shared by every subsystem.
#
# Every component is compiled twice from the same sources: once for x86-64-v3
# (AVX2, FMA) and once for baseline x86-64. Both use the same floating-point
# contract (no automatic multiply-add contraction), so both give the same numbers.
#
#   vorn_library(NAME SOURCES ... [LINK ...] [PUBLIC_INCLUDE ...])
#       static libraries NAME (baseline) and NAME_v3. LINK names other
#       vorn_library components (their _v3 twin is linked into NAME_v3) or
#       plain targets (linked into both).
#   vorn_test(NAME SOURCES ... [LINK ...] [V3] [SANITIZE] [LABELS ...])
#       a GoogleTest program run by CTest against the baseline build; with V3
#       a second program NAME_v3 runs the same tests against the v3 build and
#       reports "skipped" on a CPU without AVX2/FMA. SANITIZE marks a fast
#       test that the test script also runs under ASan/UBSan (label
#       "sanitize", built by the target sanitize_tests).
#   vorn_host_test(NAME SOURCES ... [LINK ...] [LABELS ...])
#       a GoogleTest program that runs plug-ins from the laid-out bundles in the
#       test host, with the test kit (testhost/kit/Kit.h): it links vorn_testkit
#       and the real-time check (vorn_rtcheck, whose interposed functions the
#       program exports, so that dlopen'ed plug-ins bind to them), sees the
#       generated port headers, is built after the bundles, and runs with a
#       300 s timeout, labelled "host" and LABELS.
#       Built once (the test host loads both library builds).
#   vorn_benchmark(NAME SOURCES ... [LINK ...] [V3])
#       a Google Benchmark program (baseline build), not run by CTest; with V3
#       also NAME_v3 against the v3 build.
#   vorn_plugin_sources(SOURCES ... [LINK ...])
#       plug-in sources compiled into both shipped libraries.

option(VORN_WERROR "Treat compiler warnings as errors (the test script and CI turn it on)" OFF)
set(VORN_WARNING_FLAGS -Wall -Wextra -Wno-unused-parameter)
if(VORN_WERROR)
  list(APPEND VORN_WARNING_FLAGS -Werror)
endif()
set(VORN_COMMON_FLAGS -ffp-contract=off -fno-strict-aliasing ${VORN_WARNING_FLAGS})
set(VORN_V3_FLAGS -march=x86-64-v3 -mtune=generic)
set(VORN_BASE_FLAGS -march=x86-64 -mtune=generic)
set(VORN_ARCHES base v3)

if(VORN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(_vorn_arch_suffix arch out)
  if(arch STREQUAL "base")
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} "_${arch}" PARENT_SCOPE)
  endif()
endfunction()

function(_vorn_arch_flags target arch)
  target_compile_options(${target} PRIVATE ${VORN_COMMON_FLAGS})
  if(arch STREQUAL "v3")
    target_compile_options(${target} PRIVATE ${VORN_V3_FLAGS})
    target_compile_definitions(${target} PRIVATE VORN_BUILD_NAME="x86-64-v3")
  else()
    target_compile_options(${target} PRIVATE ${VORN_BASE_FLAGS})
    target_compile_definitions(${target} PRIVATE VORN_BUILD_NAME="default")
  endif()
endfunction()

# Maps LINK entries to the twin of the given arch when they are vorn components.
function(_vorn_link_list arch out)
  _vorn_arch_suffix(${arch} sfx)
  set(result)
  foreach(dep IN LISTS ARGN)
    get_property(is_component GLOBAL PROPERTY VORN_COMPONENT_${dep})
    if(is_component)
      list(APPEND result ${dep}${sfx})
    else()
      list(APPEND result ${dep})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(vorn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;PUBLIC_INCLUDE" ${ARGN})
  set_property(GLOBAL PROPERTY VORN_COMPONENT_${name} TRUE)
  foreach(arch IN LISTS VORN_ARCHES)
    _vorn_arch_suffix(${arch} sfx)
    set(t ${name}${sfx})
    add_library(${t} STATIC ${ARG_SOURCES})
    _vorn_arch_flags(${t} ${arch})
    target_include_directories(${t} PUBLIC ${PROJECT_SOURCE_DIR} ${ARG_PUBLIC_INCLUDE})
    _vorn_link_list(${arch} links ${ARG_LINK})
    target_link_libraries(${t} PUBLIC ${links})
    set_target_properties(${t} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endforeach()
endfunction()

function(vorn_test name)
  if(NOT VORN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "V3;SANITIZE" "" "SOURCES;LINK;LABELS" ${ARGN})
  set(arches base)
  if(ARG_V3)
    list(APPEND arches v3)
  endif()
  foreach(arch IN LISTS arches)
    _vorn_arch_suffix(${arch} sfx)
    set(t ${name}${sfx})
    add_executable(${t} ${ARG_SOURCES})
    _vorn_arch_flags(${t} ${arch})
    _vorn_link_list(${arch} links ${ARG_LINK})
    target_link_libraries(${t} PRIVATE ${links} vorn_gtest_main_${arch} GTest::gtest GTest::gmock)
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
    add_test(NAME ${t} COMMAND ${t})
    set(labels unit ${ARG_LABELS})
    if(ARG_SANITIZE AND arch STREQUAL "base")
      list(APPEND labels sanitize)
      set_property(GLOBAL APPEND PROPERTY VORN_SANITIZE_TESTS ${t})
    endif()
    set_tests_properties(${t} PROPERTIES SKIP_RETURN_CODE 77 LABELS "${labels}")
  endforeach()
endfunction()

function(vorn_host_test name)
  if(NOT VORN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;LABELS" ${ARGN})
  vorn_test(${name} SOURCES ${ARG_SOURCES} LINK vorn_testkit vorn_rtcheck ${ARG_LINK})
  vorn_uses_port_headers(${name})
  add_dependencies(${name} bundle test_bundle)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS "host;${ARG_LABELS}")
endfunction()

function(vorn_benchmark name)
  if(NOT VORN_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "V3" "" "SOURCES;LINK" ${ARGN})
  set(arches base)
  if(ARG_V3)
    list(APPEND arches v3)
  endif()
  foreach(arch IN LISTS arches)
    _vorn_arch_suffix(${arch} sfx)
    set(t ${name}${sfx})
    add_executable(${t} ${ARG_SOURCES})
    _vorn_arch_flags(${t} ${arch})
    _vorn_link_list(${arch} links ${ARG_LINK})
    target_link_libraries(${t} PRIVATE ${links} benchmark::benchmark)
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY VORN_BENCHMARKS ${t})
  endforeach()
endfunction()

function(vorn_plugin_sources)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY VORN_PLUGIN_SOURCES ${abs})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VORN_PLUGIN_LINK ${ARG_LINK})
endfunction()
