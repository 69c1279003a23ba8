// The neural amp modeller's calibration gains: from the user's calibration
// settings and the levels a model file states (its input level and output
// level in dBu, its loudness in dB), one linear gain before the model and one
// after it. A pure function: the audio thread and the background model thread
// each call it with their own settings and model.
#pragma once

namespace vorn {
class NeuralAudioDsp;
}

namespace vorn::nam_impl {

struct NamCalibrationSettings
{
    // Whether the input gain follows the model's input level.
    bool calibrateInput = true;
    // The level (dBu) the input gain, and the output gain of mode 1, are computed against.
    float inputLevelDbu = -6.0f;
    // 0 normalises by the model's loudness, 1 calibrates by its output level,
    // any other value applies a fixed -6 dB.
    int outputMode = 0;
};

struct NamVolumeAdjustments
{
    float inputGain;
    float outputGain;
};

// [any] Both gains 1 without a model. Levels become gains in single precision,
// exp(dB x ln(10)/20); an applied level at or below -200 dB is silence.
NamVolumeAdjustments CalculateNamVolumeAdjustments(const NeuralAudioDsp* model, const NamCalibrationSettings& settings);

}  // namespace vorn::nam_impl
