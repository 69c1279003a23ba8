# The power stage: its waveshaper (GainStage), its gain sections (GainSection)
# and the plug-in (PowerStage2), with their tests, benchmark and the plucked
# test-clip tool the main job uses. Included by CMakeLists.txt.

set(VORN_AMP_POWER_DSP_SOURCES
  GainStage.cpp
  GainSection.cpp)
set(VORN_AMP_POWER_PLUGIN_SOURCES
  PowerStage2.cpp)

vorn_library(vorn_amp_power_dsp SOURCES ${VORN_AMP_POWER_DSP_SOURCES} LINK vorn_dsp PkgConfig::LV2)

# The plug-in class, registered in framework/Plugin.cpp; its tests through the
# laid-out bundles; the benchmark its cost per sample.
vorn_plugin(amp_power TABLES PowerStage2.ports.h SOURCES ${VORN_AMP_POWER_PLUGIN_SOURCES} LINK vorn_amp_power_dsp
  HOST_TESTS tests/PowerStage2_test.cpp HOST_TEST_LINK vorn_amp_power_dsp vorn_framework
  BENCH bench/PowerStage2_bench.cpp
  CASES PowerStage2.realhost)

vorn_test(vorn_amp_power_dsp_tests V3 SANITIZE
  SOURCES
    tests/GainStage_test.cpp
    tests/GainSection_test.cpp
  LINK vorn_amp_power_dsp vorn_framework)

# Silence after a note against the note, for every amplifier plug-in, through
# the host's run callback.
vorn_benchmark(vorn_amp_silence_bench V3 PORT_HEADERS
  SOURCES bench/SilenceAfterNote_bench.cpp
  LINK vorn_amp vorn_amp_power vorn_framework vorn_test_signals)

# The main job's clip generator and WAV checks (build machine only, built once).
add_executable(vorn_amp_clip tools/AmpClip.cpp)
target_link_libraries(vorn_amp_clip PRIVATE vorn_testhost vorn_test_signals)
target_compile_options(vorn_amp_clip PRIVATE ${VORN_WARNING_FLAGS})
set_target_properties(vorn_amp_clip PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The main job on a short clip, as CI runs it: the whole chain in the test host
# on both library builds and with unconnected atom ports.
if(VORN_BUILD_TESTS)
  add_test(NAME amp_main_job
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/main-job.sh --seconds 3 --no-install
            --build-dir ${CMAKE_BINARY_DIR} --out-dir ${CMAKE_BINARY_DIR}/main-job)
  set_tests_properties(amp_main_job PROPERTIES LABELS "main_job" TIMEOUT 300)
endif()
