# Build helpers shared by every subsystem.
#
# Every component is compiled twice from the same sources: once for x86-64-v3
# (AVX2, FMA) and once for baseline x86-64. Both use the same floating-point
# contract (no automatic multiply-add contraction), so both give the same numbers.
#
#   vorn_library(NAME SOURCES ... [LINK ...] [PUBLIC_INCLUDE ...] [OPTIONS ...] [SEAMS [SEAM_LINK ...]])
#       static libraries NAME (baseline) and NAME_v3. LINK names other
#       vorn_library components (their _v3 twin is linked into NAME_v3) or
#       plain targets (linked into both). OPTIONS are compile options of both.
#       SEAMS also builds the test-only twin
#       NAME_seams (below); SEAM_LINK names what only the twin needs.
#   vorn_test(NAME SOURCES ... [LINK ...] [V3] [SANITIZE] [TSAN] [SEAMS] [LABELS ...]
#             [PORT_HEADERS] [DEFINES ...] [DEPENDS ...] [RESOURCE_LOCK lock] [SEAM_BUNDLE VAR])
#       a GoogleTest program run by CTest against the baseline build; with V3
#       a second program NAME_v3 runs the same tests against the v3 build and
#       reports "skipped" on a CPU without AVX2/FMA. SANITIZE, TSAN and SEAMS
#       put the baseline program into the test script's sanitizer and seam
#       passes (see vorn_test_labels). What follows applies to both programs:
#       PORT_HEADERS lets them see the generated port headers, DEFINES adds
#       compile definitions, DEPENDS targets built first, RESOURCE_LOCK makes CTest run them one at a time
#       with other holders of the lock, and SEAM_BUNDLE defines VAR as the seam
#       bundle's folder (built first when the build lays it out).
#   vorn_test_labels(TEST [TARGETS ...] LABELS ...)
#       adds CTest labels to a test. The labels "sanitize" (ASan/UBSan build),
#       "tsan" (ThreadSanitizer build) and "seams" (seam bundle) select the
#       test script's passes; their programs (TARGETS) are built by the
#       targets sanitize_tests, tsan_tests and seam_tests.
#   vorn_host_test(NAME SOURCES ... [LINK ...] [LABELS ...] [DEFINES ...]
#                  [RESOURCE_LOCK lock] [SEAM_BUNDLE VAR] [TIMEOUT s])
#       a GoogleTest program that runs plug-ins from the laid-out bundles in the
#       test host, with the test kit (testhost/kit/Kit.h): it links vorn_testkit
#       and the real-time check (vorn_rtcheck, whose interposed functions the
#       program exports, so that dlopen'ed plug-ins bind to them), sees the
#       generated port headers, is built after the bundles, and runs with a
#       300 s timeout, labelled "host" and LABELS. Every host test starts the
#       host's worker thread, so it also runs in both sanitizer passes
#       ("sanitize", "tsan"), each on its own build's bundle.
#       Built once (the test host loads both library builds). DEFINES,
#       RESOURCE_LOCK and SEAM_BUNDLE as for vorn_test; TIMEOUT replaces 300 s.
#   vorn_benchmark(NAME SOURCES ... [LINK ...] [V3] [PORT_HEADERS] [DEFINES ...] [DEPENDS ...])
#       a Google Benchmark program (baseline build), not run by CTest; with V3
#       also NAME_v3 against the v3 build. PORT_HEADERS, DEFINES and DEPENDS as for
#       vorn_test.
#   vorn_tool(NAME SOURCES ... [LINK ...] [BASE_ONLY])
#       a program in build/bin, built like a component: NAME against the
#       baseline build and its v3 twin NAME_v3 (file NAME-v3 when NAME is
#       written with hyphens). BASE_ONLY: the baseline program alone (tools
#       that generate sources or test data on the build machine).
#   vorn_fuzz_target(NAME SOURCES ... [LINK ...] [CORPUS dir] [V3] [ARGS ...])
#       a fuzz target (LLVMFuzzerTestOneInput). With -DVORN_FUZZ=ON (clang)
#       it is a libFuzzer program, and CORPUS adds the test NAME_replay
#       (label "fuzz", ARGS passed to libFuzzer). In other builds CORPUS
#       makes it a program that replays the committed corpus once
#       (testsupport/FuzzReplayMain.cpp): the test NAME_corpus (and NAME_v3
#       with V3), labels "unit", "fuzz-corpus" and, for the baseline, "sanitize".
#   vorn_plugin_sources(SOURCES ... [LINK ...])
#       plug-in sources compiled into both shipped libraries.
#   vorn_plugin(STEM TABLES ... SOURCES ... [LINK ...]
#               [TESTS ... [TEST_LINK ...]]
#               [HOST_TESTS ... [HOST_TEST_LINK ...] [HOST_TEST_LOCK lock] [HOST_TEST_TIMEOUT s]]
#               [BENCH ... [BENCH_LINK ...] [BENCH_DEFINES ...]] [CASES ...])
#       one plug-in (or a family's plug-ins that share a library), declared in
#       its family's folder: the library vorn_STEM of its classes and private
#       code, its port tables (TABLES, written into the bundle's Turtle), the
#       library linked into both shipped libraries, its unit tests
#       vorn_STEM_tests (both builds, in the sanitizer pass), its tests in the
#       test host vorn_STEM_host_tests, its benchmark vorn_STEM_bench (both
#       builds) and its real-host case tables (CASES; testhost/realhost finds
#       every *.realhost file, so they are only checked to exist here). The
#       tests and the benchmark link the library and see the port headers.
#       Its class is registered by one line in framework/Plugin.cpp.
#
# Library-level seams (test doubles, an injectable clock, overridable tool
# paths, failure injection) never reach the shipped libraries. A component
# that needs one declares SEAMS and writes the seam in its .cpp files inside
# `#ifdef VORN_SEAMS` (declarations only the twin offers may sit in its header
# under the same guard; nothing that changes a class layout or an inline
# function). NAME_seams compiles the same sources with VORN_SEAMS defined; it
# is an interface target carrying the twin's object files, so that linking it
# puts the twin's code ahead of any copy of NAME that other libraries bring.
# Only tests and the seam bundle link twins. A seam that a test sets from
# outside reads an environment variable named VORN_SEAM_<WHAT>, in the twin
# only. With -DVORN_SEAM_BUNDLE=ON the build also lays out build/lv2-seams/:
# the shipped plug-ins linked with the twin of every component that has one
# (bundle/CMakeLists.txt).
#
# Options: VORN_WERROR (warnings are errors; the test script and CI use it),
# VORN_SANITIZE (OFF; address, or ON, for AddressSanitizer with
# UndefinedBehaviorSanitizer; thread for ThreadSanitizer), VORN_FUZZ.

option(VORN_WERROR "Treat compiler warnings as errors (the test script and CI turn it on)" OFF)
set(VORN_SANITIZE OFF CACHE STRING
  "Sanitizer build: OFF, address (or ON: AddressSanitizer and UndefinedBehaviorSanitizer) or thread (ThreadSanitizer)")
set_property(CACHE VORN_SANITIZE PROPERTY STRINGS OFF ON address thread)
option(VORN_FUZZ "Build the libFuzzer targets (clang; every library instrumented for it)" OFF)
option(VORN_SEAM_BUNDLE "Also build and lay out the seam bundle, build/lv2-seams" OFF)

set(VORN_WARNING_FLAGS -Wall -Wextra -Wno-unused-parameter)
if(VORN_WERROR)
  list(APPEND VORN_WARNING_FLAGS -Werror)
endif()
set(VORN_V3_FLAGS -march=x86-64-v3 -mtune=generic)
set(VORN_BASE_FLAGS -march=x86-64 -mtune=generic)
set(VORN_ARCHES base v3)

# One sanitizer set-up per build. Sanitizer builds are checking builds: -O1
# keeps them fast to build and run while the reports keep their lines.
set(VORN_SANITIZER "")
if(VORN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VORN_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  set(VORN_SANITIZER address)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
elseif(VORN_SANITIZE STREQUAL "thread")
  set(VORN_SANITIZER thread)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
elseif(VORN_SANITIZE)
  set(VORN_SANITIZER address)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

# Plug-in modules stay loaded after dlclose in sanitizer builds, so that what
# their own static C++ library keeps for the process's life (its exception
# memory pool) is not reported as a leak each time a host unloads them.
if(VORN_SANITIZER)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>:-Wl,-z,nodelete>)
endif()

# GCC's flow analysis gives false "may be used uninitialized" warnings on
# sanitizer-instrumented code (std::regex, std::function), so that warning is
# left to the Release build there.
if(VORN_SANITIZER AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VORN_WARNING_FLAGS -Wno-maybe-uninitialized)
endif()
set(VORN_COMMON_FLAGS -ffp-contract=off -fno-strict-aliasing ${VORN_WARNING_FLAGS})

# The passes the test script runs on labelled tests, and the target that builds each.
set(VORN_PASS_LABELS sanitize tsan seams)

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

# One program of `name` for the build `arch`, its name taking the build's
# suffix (returned in `out`): SOURCES in that build's flags, LINK mapped to
# that build's components, then the plain libraries of EXTRA.
function(_vorn_arch_program name arch out)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;EXTRA" ${ARGN})
  _vorn_arch_suffix(${arch} sfx)
  set(t ${name}${sfx})
  add_executable(${t} ${ARG_SOURCES})
  _vorn_arch_flags(${t} ${arch})
  _vorn_link_list(${arch} links ${ARG_LINK})
  target_link_libraries(${t} PRIVATE ${links} ${ARG_EXTRA})
  target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
  set(${out} ${t} PARENT_SCOPE)
endfunction()

function(vorn_library name)
  cmake_parse_arguments(ARG "SEAMS" "" "SOURCES;LINK;PUBLIC_INCLUDE;SEAM_LINK;SEAM_SWAP;OPTIONS" ${ARGN})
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
    if(ARG_OPTIONS)
      target_compile_options(${t} PRIVATE ${ARG_OPTIONS})
    endif()
  endforeach()
  if(ARG_SEAMS)
    _vorn_seam_twin(${name} "${ARG_SEAM_LINK}" "${ARG_SEAM_SWAP}")
  endif()
endfunction()

# NAME_seams (and NAME_seams_v3): interface targets carrying the object files
# of NAME's sources compiled with VORN_SEAMS, and the seam twins of what NAME
# links. Linked objects always enter the program, ahead of any copy of NAME
# that another library brings, so the twin's code is the one that runs. The
# objects (NAME_seams_objects) are made at the end of the folder from NAME's
# final settings (options, definitions, include folders, generated headers),
# so that settings the folder adds after vorn_library reach the twin too.
# SEAM_LINK names components whose twins only the twin links; SEAM_SWAP lists
# pairs "shipped.cpp twin.cpp" of sources the twin compiles instead.
function(_vorn_seam_twin name seam_link seam_swap)
  set_property(GLOBAL PROPERTY VORN_SEAMS_${name} TRUE)
  set_property(GLOBAL APPEND PROPERTY VORN_SEAM_COMPONENTS ${name})
  set_property(GLOBAL PROPERTY VORN_COMPONENT_${name}_seams TRUE)
  foreach(arch IN LISTS VORN_ARCHES)
    _vorn_arch_suffix(${arch} sfx)
    add_library(${name}_seams${sfx} INTERFACE)
    target_sources(${name}_seams${sfx} INTERFACE $<TARGET_OBJECTS:${name}_seams_objects${sfx}>)
    # (A deferred call reads its arguments when it runs: bake the values in now.)
    cmake_language(EVAL CODE
      "cmake_language(DEFER CALL _vorn_make_seam_objects [[${name}]] [[${arch}]] [[${seam_link}]] [[${seam_swap}]])")
  endforeach()
endfunction()

function(_vorn_make_seam_objects name arch seam_link seam_swap)
  _vorn_arch_suffix(${arch} sfx)
  set(base ${name}${sfx})
  set(objects ${name}_seams_objects${sfx})
  get_target_property(sources ${base} SOURCES)
  while(seam_swap)
    list(POP_FRONT seam_swap shipped twin)
    list(REMOVE_ITEM sources ${shipped})
    list(APPEND sources ${twin})
  endwhile()
  add_library(${objects} OBJECT ${sources})
  foreach(prop COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES CXX_VISIBILITY_PRESET
               VISIBILITY_INLINES_HIDDEN)
    get_target_property(value ${base} ${prop})
    if(value)
      set_property(TARGET ${objects} PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  target_compile_definitions(${objects} PRIVATE VORN_SEAMS=1)
  get_target_property(deps ${base} MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    add_dependencies(${objects} ${deps})
  endif()
  # What NAME links (already mapped to this arch), each component's twin where it has one.
  get_target_property(links ${base} LINK_LIBRARIES)
  if(NOT links)
    set(links)
  endif()
  set(twin_links)
  foreach(dep IN LISTS links)
    set(plain "${dep}")
    if(sfx)
      string(REGEX REPLACE "${sfx}$" "" plain "${dep}")
    endif()
    get_property(has_twin GLOBAL PROPERTY VORN_SEAMS_${plain})
    if(sfx AND plain STREQUAL dep)
      set(has_twin FALSE)
    endif()
    if(has_twin)
      list(APPEND twin_links ${plain}_seams${sfx})
    else()
      list(APPEND twin_links ${dep})
    endif()
  endforeach()
  foreach(dep IN LISTS seam_link)
    list(APPEND twin_links ${dep}_seams${sfx})
  endforeach()
  target_link_libraries(${objects} PUBLIC ${twin_links})
  target_link_libraries(${name}_seams${sfx} INTERFACE ${twin_links})
  get_target_property(includes ${base} INTERFACE_INCLUDE_DIRECTORIES)
  if(includes)
    target_include_directories(${name}_seams${sfx} INTERFACE ${includes})
  endif()
endfunction()

# Adds labels to a CTest test; the pass labels also make the pass's target
# (LABEL_tests) build the given programs.
function(vorn_test_labels test)
  cmake_parse_arguments(ARG "" "" "TARGETS;LABELS" ${ARGN})
  set_property(TEST ${test} APPEND PROPERTY LABELS ${ARG_LABELS})
  foreach(label IN LISTS ARG_LABELS)
    if(label IN_LIST VORN_PASS_LABELS)
      set_property(GLOBAL APPEND PROPERTY VORN_PASS_TARGETS_${label} ${ARG_TARGETS})
    endif()
  endforeach()
endfunction()

# The targets that build each pass's programs (called once, at the end).
function(vorn_pass_targets)
  foreach(label IN LISTS VORN_PASS_LABELS)
    add_custom_target(${label}_tests)
    get_property(targets GLOBAL PROPERTY VORN_PASS_TARGETS_${label})
    if(targets)
      list(REMOVE_DUPLICATES targets)
      add_dependencies(${label}_tests ${targets})
    endif()
  endforeach()
endfunction()

# The settings vorn_test, vorn_host_test and vorn_benchmark share, on one program.
function(_vorn_program_settings t port_headers defines seam_bundle depends)
  if(depends)
    add_dependencies(${t} ${depends})
  endif()
  if(port_headers)
    vorn_uses_port_headers(${t})
  endif()
  if(defines)
    target_compile_definitions(${t} PRIVATE ${defines})
  endif()
  if(seam_bundle)
    target_compile_definitions(${t} PRIVATE ${seam_bundle}="${CMAKE_BINARY_DIR}/lv2-seams/vornkit.lv2")
    if(VORN_SEAM_BUNDLE)
      add_dependencies(${t} seam_bundle)
    endif()
  endif()
endfunction()

function(vorn_test name)
  if(NOT VORN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "V3;SANITIZE;TSAN;SEAMS;PORT_HEADERS" "RESOURCE_LOCK;SEAM_BUNDLE"
    "SOURCES;LINK;LABELS;DEFINES;DEPENDS" ${ARGN})
  set(arches base)
  if(ARG_V3)
    list(APPEND arches v3)
  endif()
  foreach(arch IN LISTS arches)
    _vorn_arch_program(${name} ${arch} t SOURCES ${ARG_SOURCES} LINK ${ARG_LINK}
      EXTRA vorn_gtest_main_${arch} GTest::gtest GTest::gmock)
    _vorn_program_settings(${t} "${ARG_PORT_HEADERS}" "${ARG_DEFINES}" "${ARG_SEAM_BUNDLE}" "${ARG_DEPENDS}")
    if(VORN_SANITIZER STREQUAL "address")
      add_test(NAME ${t} COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/LeakCheckRetry.sh $<TARGET_FILE:${t}>)
    else()
      add_test(NAME ${t} COMMAND ${t})
    endif()
    set_tests_properties(${t} PROPERTIES SKIP_RETURN_CODE 77)
    if(ARG_RESOURCE_LOCK)
      set_tests_properties(${t} PROPERTIES RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    set(labels unit ${ARG_LABELS})
    if(arch STREQUAL "base")
      foreach(pass SANITIZE TSAN SEAMS)
        if(ARG_${pass})
          string(TOLOWER ${pass} label)
          list(APPEND labels ${label})
        endif()
      endforeach()
    endif()
    vorn_test_labels(${t} TARGETS ${t} LABELS ${labels})
  endforeach()
endfunction()

function(vorn_host_test name)
  if(NOT VORN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK;SEAM_BUNDLE;TIMEOUT" "SOURCES;LINK;LABELS;DEFINES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  vorn_test(${name} SOURCES ${ARG_SOURCES} LINK vorn_testkit vorn_rtcheck ${ARG_LINK} PORT_HEADERS
    DEFINES ${ARG_DEFINES} RESOURCE_LOCK ${ARG_RESOURCE_LOCK} SEAM_BUNDLE ${ARG_SEAM_BUNDLE})
  add_dependencies(${name} bundle test_bundle)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "host")
  vorn_test_labels(${name} TARGETS ${name} LABELS sanitize tsan ${ARG_LABELS})
endfunction()

function(vorn_benchmark name)
  if(NOT VORN_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "V3;PORT_HEADERS" "" "SOURCES;LINK;DEFINES;DEPENDS" ${ARGN})
  set(arches base)
  if(ARG_V3)
    list(APPEND arches v3)
  endif()
  foreach(arch IN LISTS arches)
    _vorn_arch_program(${name} ${arch} t SOURCES ${ARG_SOURCES} LINK ${ARG_LINK} EXTRA benchmark::benchmark)
    _vorn_program_settings(${t} "${ARG_PORT_HEADERS}" "${ARG_DEFINES}" "" "${ARG_DEPENDS}")
    set_property(GLOBAL APPEND PROPERTY VORN_BENCHMARKS ${t})
  endforeach()
endfunction()

function(vorn_tool name)
  cmake_parse_arguments(ARG "BASE_ONLY" "" "SOURCES;LINK" ${ARGN})
  set(arches ${VORN_ARCHES})
  if(ARG_BASE_ONLY)
    set(arches base)
  endif()
  foreach(arch IN LISTS arches)
    _vorn_arch_program(${name} ${arch} t SOURCES ${ARG_SOURCES} LINK ${ARG_LINK})
    set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    if(arch STREQUAL "v3" AND name MATCHES "-")
      set_target_properties(${t} PROPERTIES OUTPUT_NAME ${name}-v3)
    endif()
  endforeach()
endfunction()

function(vorn_fuzz_target name)
  cmake_parse_arguments(ARG "V3" "CORPUS" "SOURCES;LINK;ARGS" ${ARGN})
  if(ARG_CORPUS)
    get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE)
  endif()
  if(VORN_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    _vorn_arch_flags(${name} base)
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(ARG_CORPUS)
      add_test(NAME ${name}_replay COMMAND ${name} -runs=0 ${ARG_ARGS} ${corpus})
      set_tests_properties(${name}_replay PROPERTIES LABELS "fuzz")
    endif()
    return()
  endif()
  if(NOT ARG_CORPUS OR NOT VORN_BUILD_TESTS)
    return()
  endif()
  set(arches base)
  if(ARG_V3)
    list(APPEND arches v3)
  endif()
  foreach(arch IN LISTS arches)
    _vorn_arch_program(${name} ${arch} t SOURCES ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/testsupport/FuzzReplayMain.cpp
      LINK ${ARG_LINK})
    add_test(NAME ${t}_corpus COMMAND ${t} ${corpus})
    set(labels unit fuzz-corpus)
    if(arch STREQUAL "base")
      list(APPEND labels sanitize)
    endif()
    vorn_test_labels(${t}_corpus TARGETS ${t} LABELS ${labels})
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

function(vorn_plugin stem)
  cmake_parse_arguments(ARG "" "HOST_TEST_LOCK;HOST_TEST_TIMEOUT"
    "TABLES;SOURCES;LINK;TESTS;TEST_LINK;HOST_TESTS;HOST_TEST_LINK;BENCH;BENCH_LINK;BENCH_DEFINES;CASES" ${ARGN})
  if(NOT ARG_TABLES OR NOT ARG_SOURCES)
    message(FATAL_ERROR "vorn_plugin(${stem}): TABLES and SOURCES are needed")
  endif()
  set(lib vorn_${stem})
  vorn_library(${lib} SOURCES ${ARG_SOURCES} LINK ${ARG_LINK})
  vorn_port_tables(HEADERS ${ARG_TABLES} TARGETS ${lib})
  vorn_plugin_sources(LINK ${lib})
  if(ARG_TESTS)
    vorn_test(${lib}_tests V3 SANITIZE PORT_HEADERS SOURCES ${ARG_TESTS} LINK ${lib} ${ARG_TEST_LINK})
  endif()
  if(ARG_HOST_TESTS)
    vorn_host_test(${lib}_host_tests SOURCES ${ARG_HOST_TESTS} LINK ${ARG_HOST_TEST_LINK}
      RESOURCE_LOCK ${ARG_HOST_TEST_LOCK} TIMEOUT ${ARG_HOST_TEST_TIMEOUT})
  endif()
  if(ARG_BENCH)
    vorn_benchmark(${lib}_bench V3 PORT_HEADERS SOURCES ${ARG_BENCH} LINK ${lib} ${ARG_BENCH_LINK} vorn_framework
      DEFINES ${ARG_BENCH_DEFINES})
  endif()
  foreach(table IN LISTS ARG_CASES)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${table})
      message(FATAL_ERROR "vorn_plugin(${stem}): no case table ${table}")
    endif()
  endforeach()
endfunction()
