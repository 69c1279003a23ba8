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
