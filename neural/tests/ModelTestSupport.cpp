/*
 * Loads models and reference signals, runs them in blocks and measures how far two outputs differ.
 * A typical test reads the input, gets a prewarmed model from LoadLikePlugin, passes both to
 * RunBlocks and hands the result to Compare. The model keeps its history between calls, so a
 * second run continues from the first. Loading also sets the process-wide input level to 0, which
 * a test that needs another level must set afterwards.
 */
#include "neural/tests/ModelTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vorn::test {

std::vector<float> ReadF32(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole floats only: 10 bytes give 2 values and the odd 2 bytes are dropped.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

std::vector<float> ReferenceInput()
{
    return ReadF32(SharedModel("reference/input_48k_2s.f32"));
}

std::unique_ptr<NeuralAudio::NeuralModel> LoadLikePlugin(const std::filesystem::path& path, int maxBlock, float size)
{
    NeuralAudio::ModelLoadSettings settings;
    settings.maxAudioBufferSize = maxBlock;
    settings.qualityScaleFactor = -1.0f;
    std::unique_ptr<NeuralAudio::NeuralModel> model(NeuralAudio::NeuralModel::CreateFromFile(path, settings));
    // Throwing here lets callers use the model without a null check.
    if (!model)
        throw std::runtime_error("no model for " + path.string());
    NeuralAudio::NeuralModel::audioInputLevelDBu = 0.0f;
    // The size is set before the prewarm, so that the state settles for the variant that will run.
    if (model->HasQualityScaling())
        model->SetQualityScaleFactor(size);
    model->Prewarm();
    return model;
}

std::vector<float> RunBlocks(NeuralAudio::NeuralModel& model, const std::vector<float>& input, size_t block)
{
    std::vector<float> out(input.size());
    // The last block is shortened to what remains, so nothing is read or written past the end.
    // block must not be 0, or the loop would never advance.
    for (size_t done = 0; done < input.size(); done += block)
        model.Process(input.data() + done, out.data() + done, std::min(block, input.size() - done));
    return out;
}

Difference Compare(const std::vector<float>& actual, const std::vector<float>& expected)
{
    Difference d;
    if (actual.size() != expected.size() || expected.empty())
    {
        // Infinity fails any upper limit, so unequal lengths cannot pass. Refusing an empty
        // reference also avoids dividing by zero below.
        d.maxAbs = d.rms = INFINITY;
        return d;
    }
    double sum = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const double e = static_cast<double>(actual[i]) - static_cast<double>(expected[i]);
        // Needed because std::max(d.maxAbs, NaN) returns its first argument, so a NaN would leave
        // maxAbs unchanged.
        if (!std::isfinite(e))
        {
            d.maxAbs = d.rms = INFINITY;
            return d;
        }
        d.maxAbs = std::max(d.maxAbs, std::fabs(e));
        d.peak = std::max(d.peak, std::fabs(static_cast<double>(expected[i])));
        sum += e * e;
    }
    d.rms = std::sqrt(sum / static_cast<double>(expected.size()));
    return d;
}

}  // namespace vorn::test
