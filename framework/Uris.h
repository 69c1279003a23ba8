// Every URI this library defines, written once. The bundle's Turtle is
// generated from these same constants, so the code and the description
// cannot drift apart.
#pragma once

#include <cstddef>

#define VORN_URI_BASE "https://vornkit.org"
#define VORN_PLUGIN_URI(path) VORN_URI_BASE "/plugins/" path

namespace vorn::uris {

inline constexpr const char* kBase = VORN_URI_BASE;

// Shared properties of several plug-ins.
inline constexpr const char* kFrequencyResponseVector = VORN_URI_BASE "/plugins/vorn#frequencyResponseVector";
inline constexpr const char* kSpectrumResponse = VORN_URI_BASE "/plugins/vorn#spectrumResponse";
inline constexpr const char* kSpectrumEnable = VORN_URI_BASE "/plugins/vorn#spectrumEnable";
inline constexpr const char* kWaveShape1 = VORN_URI_BASE "/plugins/vorn#waveShape1";
inline constexpr const char* kWaveShape2 = VORN_URI_BASE "/plugins/vorn#waveShape2";
inline constexpr const char* kWaveShape3 = VORN_URI_BASE "/plugins/vorn#waveShape3";

// The neural amp modeller's own properties.
inline constexpr const char* kNamModelFile = VORN_PLUGIN_URI("vorn-nam") "#modelFile";
inline constexpr const char* kNamModelSize = VORN_PLUGIN_URI("vorn-nam") "#modelSize";
inline constexpr const char* kNamFrequencyResponse = VORN_PLUGIN_URI("vorn-nam") "#FrequencyResponse";
inline constexpr const char* kNamModelMetadata = VORN_PLUGIN_URI("vorn-nam") "#model_metadata";

// The LSTM amplifier's own properties (#version is saved state only; the
// interface-state property has no behaviour and is not described).
inline constexpr const char* kMlModelFile = VORN_PLUGIN_URI("vorn-ml") "#modelFile";
inline constexpr const char* kMlVersion = VORN_PLUGIN_URI("vorn-ml") "#version";
inline constexpr const char* kMlUiState = VORN_PLUGIN_URI("vorn-ml") "#uiState";
inline constexpr const char* kInputStageUiState = VORN_PLUGIN_URI("vorn-input_stage") "#uiState";

// The convolution plug-ins' impulse files: the reverbs' one, the cabinet
// loader's three.
inline constexpr const char* kImpulseFile = VORN_PLUGIN_URI("vorn-impulse") "#impulseFile";
inline constexpr const char* kCabIrImpulseFile = VORN_PLUGIN_URI("vorn-cab-ir") "#impulseFile";
inline constexpr const char* kCabIrImpulseFile2 = VORN_PLUGIN_URI("vorn-cab-ir") "#impulseFile2";
inline constexpr const char* kCabIrImpulseFile3 = VORN_PLUGIN_URI("vorn-cab-ir") "#impulseFile3";

// The file player's own properties.
inline constexpr const char* kPlayerAudioFile = VORN_PLUGIN_URI("vorn-player") "#audioFile";
inline constexpr const char* kPlayerSeek = VORN_PLUGIN_URI("vorn-player") "#seek";
inline constexpr const char* kPlayerLoop = VORN_PLUGIN_URI("vorn-player") "#loop";

// The recorders' property (both URIs share it).
inline constexpr const char* kRecordAudioFile = VORN_PLUGIN_URI("vorn-record") "#audioFile";

// The tremolo's own property.
inline constexpr const char* kTremoloLfoShape = VORN_PLUGIN_URI("vorn-tremolo") "#lfoShape";

// Host extensions that no packaged host offers; our test host provides them.
inline constexpr const char* kFileBrowserFeature = VORN_URI_BASE "/ns/ext/fileBrowser#files";
inline constexpr const char* kFileMetadataFeature = VORN_URI_BASE "/tarvenix/marlune/ext/#fileMetadata";
// Test seam (test builds only): the host's clock, which tests advance by hand.
inline constexpr const char* kTestClockFeature = VORN_URI_BASE "/ns/ext/testClock#clock";
// Where the convolution engine's warning sends a user whose system refuses
// real-time priority.
inline constexpr const char* kRtThreadPriorityHelp = VORN_URI_BASE "/marlune/RTThreadPriority.html";

// Plug-in URIs in the library's index order: lv2_descriptor(i) hands out the
// registered plug-in whose URI is entry i here, whatever order the linker
// happened to run the registration objects' constructors in.
inline constexpr const char* kPluginOrder[] = {
    VORN_PLUGIN_URI("vorn-noise-gate"),
    VORN_PLUGIN_URI("vorn-mix"),
    VORN_PLUGIN_URI("vorn-multi-echo"),
    VORN_PLUGIN_URI("vorn-multi-echo-stereo"),
    VORN_PLUGIN_URI("vorn-tremolo"),
    VORN_PLUGIN_URI("vorn-tremolo-mono"),
    VORN_PLUGIN_URI("vorn-graphiceq"),
    VORN_PLUGIN_URI("vorn-volume"),
    VORN_PLUGIN_URI("vorn-tone"),
    VORN_PLUGIN_URI("vorn-tone-stereo"),
    VORN_PLUGIN_URI("vorn-looper-four"),
    VORN_PLUGIN_URI("vorn-looper-one"),
    VORN_PLUGIN_URI("vorn-record-mono"),
    VORN_PLUGIN_URI("vorn-record-stereo"),
    VORN_PLUGIN_URI("vorn-player"),
    VORN_PLUGIN_URI("vorn-phaser"),
    VORN_PLUGIN_URI("vorn-input_stage"),
    VORN_PLUGIN_URI("vorn-power-stage-2"),
    VORN_PLUGIN_URI("vorn-cab-sim"),
    VORN_PLUGIN_URI("vorn-tone-stack"),
    VORN_PLUGIN_URI("vorn-spectrum"),
    VORN_PLUGIN_URI("vorn-ml"),
    VORN_PLUGIN_URI("vorn-tuner"),
    VORN_PLUGIN_URI("vorn-freeverb"),
    VORN_PLUGIN_URI("vorn-delay"),
    VORN_PLUGIN_URI("vorn-chorus"),
    VORN_PLUGIN_URI("vorn-convolution-reverb"),
    VORN_PLUGIN_URI("vorn-convolution-reverb-stereo"),
    VORN_PLUGIN_URI("vorn-cab-ir"),
    VORN_PLUGIN_URI("vorn-nam"),
    VORN_PLUGIN_URI("vorn-flanger"),
    VORN_PLUGIN_URI("vorn-flanger-stereo"),
    VORN_PLUGIN_URI("vorn-three-band-eq"),
    VORN_PLUGIN_URI("vorn-three-band-eq-stereo"),
    VORN_PLUGIN_URI("vorn-parametric-eq"),
    VORN_PLUGIN_URI("vorn-parametric-eq-stereo"),
};
inline constexpr std::size_t kPluginCount = sizeof(kPluginOrder) / sizeof(kPluginOrder[0]);
static_assert(kPluginCount == 36);

}  // namespace vorn::uris
