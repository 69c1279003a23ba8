# Real-host case tables: every *.realhost file under plugins/ and
# testhost/probes/ holds rows, one a line, each running one plug-in in lv2file
# or jalv with its own settings (testhost/README.md, "Real-host case tables").
# Each row is a CTest test, realhost_case_<file>_<row>, run by RunCase.sh, so
# rows run in parallel and a new file or row needs no CMake change. The rows
# of plugins/ run again on the baseline build's bundle as
# realhost_baseline_case_<file>_<row>: both shipped builds in real hosts.
# Included by testhost/CMakeLists.txt.

file(GLOB_RECURSE vorn_case_files CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/plugins/*.realhost
  ${PROJECT_SOURCE_DIR}/testhost/probes/*.realhost)
list(SORT vorn_case_files)

# jalv rows' JACK client (the tone, and the waiting and connecting); without
# JACK's headers the jalv rows skip.
pkg_check_modules(JACK QUIET IMPORTED_TARGET jack)
if(JACK_FOUND)
  add_executable(vorn_jack_tone ${CMAKE_CURRENT_LIST_DIR}/JackTone.cpp)
  target_link_libraries(vorn_jack_tone PRIVATE PkgConfig::JACK Threads::Threads)
  target_compile_options(vorn_jack_tone PRIVATE ${VORN_WARNING_FLAGS})
  set_target_properties(vorn_jack_tone PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
else()
  message(STATUS "JACK's headers (libjack-jackd2-dev) not found: the case tables' jalv rows will skip")
endif()

# Preloaded into the hosts the real-host tests start: a host a signal kills
# leaves a backtrace in its work folder (CrashTrace.c).
add_library(vorn_crash_trace MODULE ${CMAKE_CURRENT_LIST_DIR}/CrashTrace.c)
target_compile_options(vorn_crash_trace PRIVATE ${VORN_WARNING_FLAGS})
set_target_properties(vorn_crash_trace PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(VORN_CRASH_TRACE $<TARGET_FILE:vorn_crash_trace>)

# The runner, without its --bundle options.
set(vorn_case_runner_base
  bash ${CMAKE_CURRENT_LIST_DIR}/RunCase.sh
  --vornhost ${CMAKE_BINARY_DIR}/bin/vornhost
  --jack-tone ${CMAKE_BINARY_DIR}/bin/vorn_jack_tone
  --crash-trace ${VORN_CRASH_TRACE}
  --shared ${PROJECT_SOURCE_DIR}/../shared)
set(vorn_case_runner ${vorn_case_runner_base}
  --bundle ${CMAKE_BINARY_DIR}/lv2/vornkit.lv2 ${VORN_TTL_DIR}/plugins.tsv
  --bundle ${VORN_TEST_BUNDLE_DIR} ${VORN_TEST_TTL_DIR}/plugins.tsv)
set(vorn_baseline_case_runner ${vorn_case_runner_base}
  --bundle ${CMAKE_BINARY_DIR}/lv2-baseline/vornkit.lv2 ${VORN_TTL_DIR}/plugins.tsv)

set(vorn_case_stems "")
foreach(case_file IN LISTS vorn_case_files)
  # An edited table adds or drops tests: CMake reads it again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${case_file})
  get_filename_component(stem ${case_file} NAME_WE)
  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${case_file})
  if(stem IN_LIST vorn_case_stems)
    message(FATAL_ERROR "${where}: another case table is also named ${stem}.realhost; test names would clash")
  endif()
  list(APPEND vorn_case_stems ${stem})

  file(STRINGS ${case_file} lines)
  set(rows "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#.*)?$")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*([A-Za-z0-9_]+)[ \t]+(lv2file|jalv)[ \t]+[^ \t]")
      message(FATAL_ERROR "${where}: a row is NAME HOST PLUGIN [SETTING ...] with HOST lv2file or jalv: ${line}")
    endif()
    set(row ${CMAKE_MATCH_1})
    set(host ${CMAKE_MATCH_2})
    if(row IN_LIST rows)
      message(FATAL_ERROR "${where}: two rows are named ${row}")
    endif()
    list(APPEND rows ${row})
    set(test realhost_case_${stem}_${row})
    add_test(NAME ${test}
      COMMAND ${vorn_case_runner} --work ${CMAKE_BINARY_DIR}/realhost-work/cases/${stem}-${row} ${case_file} ${row})
    # jalv rows wait at most 30 s for each step (a watchdog; the row as a whole ends at 105 s); lv2file rows take a fraction of a second.
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77 LABELS "realhost;cases;${host}" TIMEOUT 120)
    if(where MATCHES "^plugins/")
      set(test realhost_baseline_case_${stem}_${row})
      add_test(NAME ${test}
        COMMAND ${vorn_baseline_case_runner} --work ${CMAKE_BINARY_DIR}/realhost-work/baseline-cases/${stem}-${row}
                ${case_file} ${row})
      set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77 LABELS "realhost;cases;baseline;${host}" TIMEOUT 120)
    endif()
  endforeach()
endforeach()

# The runner itself: rows that cannot run are skipped with their reason, and
# rows that fail are failures.
add_test(NAME realhost_cases_runner
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tests/RunCase_test.sh ${CMAKE_CURRENT_LIST_DIR}/tests/RunnerCases.realhost
          ${CMAKE_BINARY_DIR}/realhost-work/cases-runner ${vorn_case_runner})
set_tests_properties(realhost_cases_runner PROPERTIES SKIP_RETURN_CODE 77 LABELS "realhost;cases" TIMEOUT 180)
