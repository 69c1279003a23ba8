// The LSTM amplifier's bundled tones: the committed files are what the
// generator makes from their description, each is a model the amplifier
// loads, none can drive past full scale, no two sound alike, and all give
// one level.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/neural/ml/VornMlModel.h"
#include "plugins/neural/ml/tools/LstmTones.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

const fs::path kTones = fs::path(VORN_ML_TONES_DIR);

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<tools::ToneDesign> Designs()
{
    return tools::ReadToneDesigns((kTones / "tones.txt").string());
}

TEST(MlTones, CommittedFilesAreTheGeneratorsOutput)
{
    const auto tones = Designs();
    ASSERT_GE(tones.size(), 5u);
    for (const auto& tone : tones)
        EXPECT_EQ(ReadFile(kTones / "models" / tone.file), tools::ToneFileText(tone)) << tone.file;
    EXPECT_EQ(ReadFile(kTones / "models" / "model.index"), tools::ToneIndexText(tones));
    EXPECT_EQ(ReadFile(kTones / "VornMlTones.inc"), tools::ToneNamesInclude(tones, "tones.txt"));
}

// A full-scale 1 kHz sine at 48 kHz after the amplifier's warm-up, at the
// given gain (the parameter input is 0 in playing).
std::vector<float> SineThrough(VornMlModel& model, float gain)
{
    std::vector<float> zeros(64, 0.0f), scratch(64);
    for (int b = 0; b < 173; ++b)
        model.Process(64, zeros.data(), scratch.data(), 0.5f, 0.5f);
    std::vector<float> out(9600);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = model.Process(static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0)), gain,
                               0.0f);
    return out;
}

double Rms(const std::vector<float>& x, std::size_t from)
{
    double sum = 0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

TEST(MlTones, FullScaleSineStaysWithinFullScaleAndTonesDiffer)
{
    const auto tones = Designs();
    std::vector<std::vector<float>> outputs;
    for (const auto& tone : tones)
    {
        SCOPED_TRACE(tone.file);
        std::unique_ptr<VornMlModel> probe(VornMlModel::Load((kTones / "models" / tone.file).string()));
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->IsGainEnabled(), tone.inputs >= 2);
        for (float gain : {0.0f, 0.5f, 1.0f})
        {
            std::unique_ptr<VornMlModel> model(VornMlModel::Load((kTones / "models" / tone.file).string()));
            const std::vector<float> out = SineThrough(*model, gain);
            float peak = 0;
            for (float y : out)
            {
                ASSERT_TRUE(std::isfinite(y));
                peak = std::max(peak, std::fabs(y));
            }
            EXPECT_LE(peak, 1.0f) << "gain " << gain;
            if (gain == 0.5f)
            {
                // Audible at the default gain: not far below the input's level.
                EXPECT_GT(Rms(out, 4800), 0.05) << "gain " << gain;
                outputs.push_back(out);
            }
        }
    }
    for (std::size_t a = 0; a < outputs.size(); ++a)
    {
        for (std::size_t b = a + 1; b < outputs.size(); ++b)
        {
            std::vector<float> d(outputs[a].size());
            for (std::size_t i = 0; i < d.size(); ++i)
                d[i] = outputs[a][i] - outputs[b][i];
            EXPECT_GT(20 * std::log10(Rms(d, 4800)), -40.0) << tones[a].file << " vs " << tones[b].file;
        }
    }
}

// The tones sit at one level: a string's note and three harmonics peaking at
// -6 dBFS (110, 220, 440 and 880 Hz, each half the one before) at the default
// gain come out of every tone within 0.5 dB of -16.5 dBFS RMS, where the
// designs alone lie 12 dB apart.
TEST(MlTones, EveryToneGivesTheSameLevel)
{
    for (const auto& tone : Designs())
    {
        SCOPED_TRACE(tone.file);
        std::unique_ptr<VornMlModel> model(VornMlModel::Load((kTones / "models" / tone.file).string()));
        ASSERT_TRUE(model);
        std::vector<float> out(48000);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const double t = static_cast<double>(i) / 48000.0;
            double x = 0, amplitude = 0.5 / 1.875;
            for (double hz = 110.0; hz < 900.0; hz *= 2.0, amplitude *= 0.5)
                x += amplitude * std::sin(2 * M_PI * hz * t);
            out[i] = model->Process(static_cast<float>(x), 0.5f, 0.0f);
        }
        double mean = 0;
        for (std::size_t i = 9600; i < out.size(); ++i)
            mean += out[i];
        mean /= static_cast<double>(out.size() - 9600);
        double sum = 0;
        for (std::size_t i = 9600; i < out.size(); ++i)
            sum += (out[i] - mean) * (out[i] - mean);
        const double db = 10 * std::log10(sum / static_cast<double>(out.size() - 9600));
        EXPECT_NEAR(db, 20 * std::log10(0.15), 0.5);
    }
}

}  // namespace
}  // namespace vorn::test
