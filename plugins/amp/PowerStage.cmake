# The power stage: its waveshaper (GainStage), its gain sections (GainSection)
# and the plug-in (PowerStage2), with their tests, benchmark and the plucked
# test-clip tool the main job uses. Included by CMakeLists.txt.

set(VORN_AMP_POWER_DSP_SOURCES
  GainStage.cpp
  GainSection.cpp)
set(VORN_AMP_POWER_PLUGIN_SOURCES
  PowerStage2.cpp)

vorn_port_tables(HEADERS PowerStage2.ports.h)

vorn_library(vorn_amp_power_dsp SOURCES ${VORN_AMP_POWER_DSP_SOURCES} LINK vorn_amp_common vorn_dsp)

# The plug-in class; the central registration list (framework/Plugin.cpp)
# references it, which links it into the shipped library.
vorn_library(vorn_amp_power SOURCES ${VORN_AMP_POWER_PLUGIN_SOURCES} LINK vorn_amp_power_dsp)
vorn_uses_port_headers(vorn_amp_power)
vorn_uses_port_headers(vorn_amp_power_v3)
vorn_plugin_sources(LINK vorn_amp_power)

vorn_test(vorn_amp_power_dsp_tests V3 SANITIZE
  SOURCES
    tests/GainStage_test.cpp
    tests/GainSection_test.cpp
  LINK vorn_amp_power_dsp)

if(VORN_BUILD_TESTS)
  # The plug-in through the laid-out bundles, in the test host (built once; it
  # loads both library builds).
  vorn_test(vorn_amp_power_host_tests
    SOURCES
      tests/AmpHost.cpp
      tests/PowerStage2_test.cpp
    LINK vorn_testhost vorn_rtcheck_interpose vorn_amp_power_dsp)
  set_target_properties(vorn_amp_power_host_tests PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(vorn_amp_power_host_tests PRIVATE
    VORN_MAIN_BUNDLE="${CMAKE_BINARY_DIR}/lv2/vornkit.lv2"
    VORN_BASELINE_BUNDLE="${CMAKE_BINARY_DIR}/lv2-baseline/vornkit.lv2")
  add_dependencies(vorn_amp_power_host_tests bundle)
  set_tests_properties(vorn_amp_power_host_tests PROPERTIES TIMEOUT 300)
endif()
