# The power stage: its waveshaper (GainStage), its gain sections (GainSection)
# and the plug-in (PowerStage2), with their tests, benchmark and the plucked
# test-clip generator the main job uses. Included by CMakeLists.txt.

set(VORN_AMP_POWER_DSP_SOURCES
  GainStage.cpp
  GainSection.cpp)

vorn_library(vorn_amp_power_dsp SOURCES ${VORN_AMP_POWER_DSP_SOURCES} LINK vorn_dsp PkgConfig::LV2)

vorn_test(vorn_amp_power_dsp_tests V3 SANITIZE
  SOURCES
    tests/GainStage_test.cpp
    tests/GainSection_test.cpp
  LINK vorn_amp_power_dsp)
