# The power stage: its waveshaper (GainStage), its gain sections (GainSection)
# and the plug-in (PowerStage2), with their tests, benchmark and the plucked
# test-clip tool the main job uses. Included by CMakeLists.txt.

set(VORN_AMP_POWER_DSP_SOURCES
  GainStage.cpp
  GainSection.cpp)
set(VORN_AMP_POWER_PLUGIN_SOURCES
  PowerStage2.cpp)

vorn_library(vorn_amp_power_dsp SOURCES ${VORN_AMP_POWER_DSP_SOURCES} LINK vorn_dsp PkgConfig::LV2)

# The plug-in class; the central registration list (framework/Plugin.cpp)
# references it, which links it into the shipped library.
vorn_library(vorn_amp_power SOURCES ${VORN_AMP_POWER_PLUGIN_SOURCES} LINK vorn_amp_power_dsp)
vorn_port_tables(HEADERS PowerStage2.ports.h TARGETS vorn_amp_power)
vorn_plugin_sources(LINK vorn_amp_power)

vorn_test(vorn_amp_power_dsp_tests V3 SANITIZE
  SOURCES
    tests/GainStage_test.cpp
    tests/GainSection_test.cpp
  LINK vorn_amp_power_dsp vorn_framework)

# The plug-in through the laid-out bundles, in the test host.
vorn_host_test(vorn_amp_power_host_tests
  SOURCES tests/PowerStage2_test.cpp
  LINK vorn_amp_power_dsp vorn_framework)

vorn_benchmark(vorn_amp_power_bench V3
  SOURCES bench/PowerStage2_bench.cpp
  LINK vorn_amp_power vorn_framework)
if(TARGET vorn_amp_power_bench)
  vorn_uses_port_headers(vorn_amp_power_bench)
  vorn_uses_port_headers(vorn_amp_power_bench_v3)
endif()

# Silence after a note against the note, for every amplifier plug-in, through
# the host's run callback.
vorn_benchmark(vorn_amp_silence_bench V3
  SOURCES bench/SilenceAfterNote_bench.cpp
  LINK vorn_amp vorn_amp_power vorn_framework vorn_test_signals)
if(TARGET vorn_amp_silence_bench)
  vorn_uses_port_headers(vorn_amp_silence_bench)
  vorn_uses_port_headers(vorn_amp_silence_bench_v3)
endif()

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
