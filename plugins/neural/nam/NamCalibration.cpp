#include "plugins/neural/nam/NamCalibration.h"

#include <cmath>

#include "dsp/DbToGain.h"
#include "plugins/neural/nam/NeuralAudioDsp.h"

namespace vorn::nam_impl {

namespace {

// What a model without a stated level, or the fixed mode, gets: -6 dB.
constexpr float kFixedOutputGain = 0.501187264919281f;
// The applied levels d + 6 and y - 6 reach -200 dB here.
constexpr float kInputSilenceDb = -206.0f;
constexpr float kOutputSilenceDb = -194.0f;
// Output level of a loudness-normalised model.
constexpr float kLoudnessTargetDb = -12.0f;

}  // namespace

NamVolumeAdjustments CalculateNamVolumeAdjustments(const NeuralAudioDsp* model, const NamCalibrationSettings& settings)
{
    if (!model)
        return {1.0f, 1.0f};

    float inputGain = 1.0f;
    if (settings.calibrateInput && model->HasModelInputLevelDBu())
    {
        const float d = settings.inputLevelDbu - model->GetModelInputLevelDBu();
        inputGain = d <= kInputSilenceDb ? 0.0f : DbToGain(d + 6.0f);
    }

    float y;
    if (settings.outputMode == 1 && model->HasModelOutputLevelDBu() && model->HasModelInputLevelDBu())
        y = settings.inputLevelDbu - model->GetModelOutputLevelDBu();
    else if ((settings.outputMode == 0 || settings.outputMode == 1) && model->HasModelLoudnessDB())
        y = kLoudnessTargetDb - model->GetModelLoudnessDB();
    else
        return {inputGain, kFixedOutputGain};
    return {inputGain, y <= kOutputSilenceDb ? 0.0f : DbToGain(y - 6.0f)};
}

}  // namespace vorn::nam_impl
