// The neural amp modeller's gate at 48 kHz with the plug-in's settings (a
// -60 dB threshold is -120 on the trigger's scale): the limits on opening and
// closing, the hold, and the exact silence of a closed gate.
#include "plugins/neural/nam/NamNoiseGate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "framework/util/FloatingPointMode.h"

namespace vorn::test {
namespace {

constexpr double kRate = 48000.0;
constexpr size_t kOpenSamples = 240;    // 120 dB at 120 dB per 5 ms
constexpr size_t kHoldSamples = 960;    // 20 ms
constexpr size_t kCloseSamples = 2400;  // 120 dB at 120 dB per 50 ms

class NamNoiseGate : public testing::Test
{
protected:
    void SetUp() override
    {
        trigger_.time = 0.01;
        trigger_.threshold = -120.0;
        trigger_.ratio = 0.1;
        trigger_.openTime = 0.005;
        trigger_.holdTime = 0.02;
        trigger_.closeTime = 0.05;
        trigger_.sampleRate = kRate;
        trigger_.PrepareBuffers(1, 1);
        trigger_.Reset();
    }

    // The gains for `input`, run in blocks of 64 in the plug-in's floating-point mode.
    std::vector<float> Gains(const std::vector<float>& input)
    {
        const ScopedFlushDenormals flush;
        std::vector<float> gains;
        std::vector<float> block;
        for (size_t done = 0; done < input.size(); done += 64)
        {
            block.assign(input.begin() + done, input.begin() + std::min(done + 64, input.size()));
            float* p = block.data();
            trigger_.Process(&p, 1, block.size());
            const auto& g = trigger_.GainOutputs()[0];
            gains.insert(gains.end(), g.begin(), g.end());
        }
        return gains;
    }

    static std::vector<float> Tone(size_t frames, double amplitude = 1.0)
    {
        std::vector<float> x(frames);
        for (size_t i = 0; i < frames; ++i)
            x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
        return x;
    }

    dsp::noise_gate::Trigger trigger_;
};

TEST_F(NamNoiseGate, SilenceKeepsAClosedGateExactlyShut)
{
    for (float g : Gains(std::vector<float>(4800, 0.0f)))
        ASSERT_EQ(g, 0.0f);
}

TEST_F(NamNoiseGate, OpensNoFasterThanItsOpenTimeThenHolds)
{
    const auto gains = Gains(Tone(9600));
    size_t firstOpen = gains.size();
    for (size_t i = 0; i < gains.size(); ++i)
        if (gains[i] == 1.0f)
        {
            firstOpen = i;
            break;
        }
    EXPECT_GE(firstOpen, kOpenSamples - 1);
    EXPECT_LE(firstOpen, 400u);
    for (size_t i = firstOpen; i < gains.size(); ++i)
        ASSERT_EQ(gains[i], 1.0f) << "sample " << i;
    // No step opens by more than 120 dB per open time.
    for (size_t i = 1; i < firstOpen; ++i)
    {
        if (gains[i - 1] > 0.0f)
        {
            ASSERT_LE(20.0 * std::log10(gains[i] / gains[i - 1]), 0.5 + 1e-4) << "sample " << i;
        }
    }
    EXPECT_TRUE(trigger_.Holding(0));
}

TEST_F(NamNoiseGate, AfterTheSignalStopsItHoldsThenClosesNoFasterThanItsCloseTime)
{
    std::vector<float> input = Tone(9600);
    const size_t stop = input.size();
    input.resize(stop + 48000, 0.0f);
    const auto gains = Gains(input);

    size_t lastOpen = stop;
    while (lastOpen + 1 < gains.size() && gains[lastOpen + 1] == 1.0f)
        ++lastOpen;
    size_t closed = lastOpen;
    while (closed < gains.size() && gains[closed] != 0.0f)
        ++closed;
    ASSERT_LT(closed, gains.size()) << "the gate never closed";

    EXPECT_GE(lastOpen - stop, kHoldSamples);
    for (size_t i = lastOpen + 2; i < closed; ++i)
        ASSERT_GE(20.0 * std::log10(gains[i] / gains[i - 1]), -0.05 - 1e-4) << "sample " << i;
    EXPECT_GE(closed - lastOpen, kCloseSamples);
}

TEST_F(NamNoiseGate, HoldStartsWhenTheLevelDropsBelowTheThreshold)
{
    // A tone, then a level a little under the threshold: exactly the hold time
    // of unity gain after the smoothed level has crossed it, then closing.
    std::vector<float> input = Tone(9600);
    const size_t stop = input.size();
    input.resize(stop + 24000, 0.0f);
    const auto gains = Gains(input);

    // Replay the level detector to find the crossing.
    const double alpha = std::pow(0.5, 1.0 / (0.01 * kRate));
    double level = 1e-12;
    size_t crossing = 0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        level = std::clamp(alpha * level + (1.0 - alpha) * input[i] * input[i], 1e-12, 1000.0);
        if (i >= stop && crossing == 0 && 20.0 * std::log10(level) < -120.0)
            crossing = i;
    }
    ASSERT_GT(crossing, stop);
    const size_t holdEnd = crossing + kHoldSamples - 1;
    for (size_t i = stop; i < holdEnd; ++i)
        ASSERT_EQ(gains[i], 1.0f) << "sample " << i << " (crossing at " << crossing << ")";
    EXPECT_LT(gains[holdEnd + 2], 1.0f);
}

// A level settled exactly on the threshold counts as not below it: the gate
// opens and holds. A hair above it, the gate is left moving.
TEST_F(NamNoiseGate, LevelExactlyAtTheThresholdCountsAsNotBelow)
{
    const std::vector<float> input(96000, 0.01f);
    const double alpha = std::pow(0.5, 1.0 / (0.01 * kRate));
    double level = 1e-12;
    for (float x : input)
        level = std::clamp(alpha * level + (1.0 - alpha) * x * x, 1e-12, 1000.0);
    const double settled = 20.0 * std::log10(level);

    trigger_.threshold = settled;
    trigger_.Reset();
    EXPECT_EQ(Gains(input).back(), 1.0f);
    EXPECT_TRUE(trigger_.Holding(0));

    trigger_.threshold = std::nextafter(settled, 0.0);
    trigger_.Reset();
    (void)Gains(input);
    EXPECT_FALSE(trigger_.Holding(0));
}

// The trigger takes the level's logarithm only where it decides something; on
// a signal that crosses the threshold and the shut level again and again, its
// gains are those of the plain per-sample formula, bit for bit.
TEST_F(NamNoiseGate, GainsAreThoseOfThePlainFormula)
{
    std::vector<float> input(96000);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        const double envelope = std::pow(10.0, -5.0 * (0.5 + 0.5 * std::sin(static_cast<double>(i) * 0.0009)));
        input[i] = static_cast<float>(envelope * (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
    }
    const std::vector<float> gains = Gains(input);

    const ScopedFlushDenormals flush;
    const double dt = 1.0 / kRate, alpha = std::pow(0.5, 1.0 / (0.01 * kRate));
    double level = 1e-12, reduction = -120.0, held = 0.0;
    bool holding = false;
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        level = std::clamp(alpha * level + (1.0 - alpha) * input[i] * input[i], 1e-12, 1000.0);
        const double db = 20.0 * std::log10(level);
        float gain = 0.0f;
        if (holding)
        {
            gain = 1.0f;
            reduction = 0.0;
            held = db < -120.0 ? held + dt : 0.0;
            holding = !(db < -120.0 && held >= 0.02);
        }
        else
        {
            const double target = db < -120.0 ? -0.1 * (db + 120.0) * (db + 120.0) : 0.0;
            const double step = (target - reduction) / 2.0;
            const bool opening = target > reduction;
            if (opening)
                reduction += std::clamp(step, 0.0, 120.0 / 0.005 * dt);
            else if (target < reduction)
                reduction = std::max(reduction + std::clamp(step, -120.0 / 0.05 * dt, 0.0), -120.0);
            if (opening && reduction >= -1e-7)
            {
                reduction = 0.0;
                holding = true;
                held = 0.0;
                gain = 1.0f;
            }
            else
            {
                gain = reduction <= -120.0 ? 0.0f : std::exp(static_cast<float>(reduction) * 0.05f * 2.3025851f);
            }
        }
        ASSERT_EQ(gains[i], gain) << "sample " << i;
    }
}

TEST_F(NamNoiseGate, ChangingTheChannelCountStartsEveryChannelMoving)
{
    (void)Gains(Tone(4800));
    ASSERT_TRUE(trigger_.Holding(0));
    trigger_.PrepareBuffers(2, 64);
    EXPECT_FALSE(trigger_.Holding(0));
    EXPECT_FALSE(trigger_.Holding(1));
    EXPECT_EQ(trigger_.LastGainReductionDb(1), -120.0);
}

TEST_F(NamNoiseGate, GainBlockAppliesTheTriggersGainsAndRefusesOtherShapes)
{
    dsp::noise_gate::Gain gain;
    trigger_.AddListener(&gain);
    std::vector<float> x = Tone(64);
    float* p = x.data();
    trigger_.Process(&p, 1, 64);
    float** out = gain.Process(&p, 1, 64);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(out[0][i], x[i] * trigger_.GainOutputs()[0][i]);

    std::vector<float> y(64);
    float* two[2] = {x.data(), y.data()};
    try
    {
        gain.Process(two, 2, 64);
        FAIL() << "two channels against a one-channel trigger";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Gain module expected to operate on 1channels, but 2 were provided.");
    }
    try
    {
        gain.Process(&p, 1, 32);
        FAIL() << "32 frames against a 64-frame trigger block";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Gain module expected to operate on 64frames, but 32 were provided.");
    }
}

}  // namespace
}  // namespace vorn::test
