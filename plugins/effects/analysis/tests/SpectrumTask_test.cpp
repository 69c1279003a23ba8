// The analyser's job on its own: a full-scale sine centred on a bin reads 0 dB
// there (the offset added), silence reads the floor, a peak holds for two
// seconds of jobs and then falls 2 dB per job, a reset clears the hold, a
// frame across the ring's end is the same frame, and non-finite samples read
// as the floor with no "nan" or "inf" in the texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "plugins/effects/analysis/SpectrumTask.h"

namespace vorn::analysis::test {
namespace {

constexpr double kRate = 48000;
constexpr std::size_t kN = 16384;
constexpr std::uint64_t kInterval = 3200;
constexpr std::size_t kRing = 24000 + kN;

// A ring holding a sine of `amplitude` at bin k's centre, its newest sample just
// before `writeIndex`.
std::vector<float> SineRing(double k, double amplitude, std::size_t writeIndex = 0)
{
    std::vector<float> ring(kRing);
    for (std::size_t t = 0; t < kRing; ++t)
    {
        const std::size_t at = (writeIndex + t) % kRing;  // t = 0 is the oldest sample
        ring[at] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * k * static_cast<double>(t) / kN));
    }
    return ring;
}

TEST(SpectrumTask, AFullScaleSineOnABinReadsZeroDecibelsPlusTheOffset)
{
    const std::vector<float> ring = SineRing(341, 1.0);  // 999.02 Hz
    for (const float offset : {0.0f, 10.0f, -30.0f})
    {
        SCOPED_TRACE(offset);
        SpectrumTask task(kRate, kN, kInterval);
        task.Capture(ring.data(), ring.size(), 0, true, 10.0f, 22000.0f);
        task.Calculate(offset);
        EXPECT_NEAR(task.Levels()[341], offset, 0.01);
        EXPECT_LT(task.Levels()[330], offset - 100.0f);
        EXPECT_NEAR(task.Peaks()[341], offset, 0.01);
    }
    // Half scale: -6.02 dB.
    const std::vector<float> half = SineRing(341, 0.5);
    SpectrumTask task(kRate, kN, kInterval);
    task.Capture(half.data(), half.size(), 0, true, 10.0f, 22000.0f);
    task.Calculate(0.0f);
    EXPECT_NEAR(task.Levels()[341], -6.02, 0.01);
}

TEST(SpectrumTask, SilenceReadsTheFloorAndTheHoldStartsThere)
{
    const std::vector<float> ring(kRing, 0.0f);
    SpectrumTask task(kRate, kN, kInterval);
    task.Capture(ring.data(), ring.size(), 5000, true, 10.0f, 22000.0f);
    task.Calculate(10.0f);
    for (std::size_t i = 0; i < kN / 2; ++i)
    {
        ASSERT_EQ(task.Levels()[i], 10.0f + SpectrumTask::kSilentDb) << i;
        ASSERT_EQ(task.Peaks()[i], 10.0f + SpectrumTask::kSilentDb) << i;
    }
}

TEST(SpectrumTask, HoldAndFallFollowTheHostRate)
{
    // Fifteen jobs a second at every rate: two seconds of hold, 30 dB a second of fall.
    struct Case
    {
        double rate;
        std::uint64_t interval;
        std::int64_t hold;
    };
    const Case cases[] = {{44100, 2940, 88200}, {48000, 3200, 96000}, {96000, 6400, 192000}, {8000, 533, 16384}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        SpectrumTask task(c.rate, kN, c.interval);
        EXPECT_EQ(task.HoldSamples(), c.hold);
        EXPECT_NEAR(task.DecayPerJob(), -60.0 * 0.5 * static_cast<double>(c.interval) / c.rate, 1e-6);
    }
}

TEST(SpectrumTask, APeakHoldsForThirtyJobsThenFallsTwoDecibelsPerJob)
{
    EXPECT_EQ(SpectrumTask(kRate, kN, kInterval).HoldSamples(), 96000);
    EXPECT_FLOAT_EQ(SpectrumTask(kRate, kN, kInterval).DecayPerJob(), -2.0f);

    const std::vector<float> loud = SineRing(341, 1.0);
    const std::vector<float> silent(kRing, 0.0f);
    SpectrumTask task(kRate, kN, kInterval);
    task.Capture(loud.data(), loud.size(), 0, true, 10.0f, 22000.0f);
    task.Calculate(0.0f);
    std::vector<float> peaks;
    for (int job = 1; job <= 40; ++job)
    {
        task.Capture(silent.data(), silent.size(), 0, false, 10.0f, 22000.0f);
        task.Calculate(0.0f);
        peaks.push_back(task.Peaks()[341]);
    }
    for (int job = 1; job <= 29; ++job)
        EXPECT_NEAR(peaks[job - 1], 0.0f, 0.01f) << "silent job " << job;
    for (int job = 30; job <= 40; ++job)
        EXPECT_NEAR(peaks[job - 1], -2.0f * static_cast<float>(job - 29), 0.01f) << "silent job " << job;

    // A reset clears the hold: the next peak-hold curve is the spectrum itself.
    task.Capture(silent.data(), silent.size(), 0, true, 10.0f, 22000.0f);
    task.Calculate(0.0f);
    EXPECT_EQ(task.Peaks(), task.Levels());
    EXPECT_EQ(task.PeakText(), task.SpectrumText());
}

TEST(SpectrumTask, AFrameAcrossTheRingsEndIsTheSameFrame)
{
    const std::vector<float> straight = SineRing(100.5, 0.3, 0);
    const std::vector<float> wrapped = SineRing(100.5, 0.3, 700);  // the frame's oldest samples at the ring's end
    SpectrumTask a(kRate, kN, kInterval), b(kRate, kN, kInterval);
    a.Capture(straight.data(), straight.size(), 0, true, 10.0f, 22000.0f);
    b.Capture(wrapped.data(), wrapped.size(), 700, true, 10.0f, 22000.0f);
    a.Calculate(0.0f);
    b.Calculate(0.0f);
    EXPECT_EQ(a.Levels(), b.Levels());
    EXPECT_EQ(a.SpectrumText(), b.SpectrumText());
}

TEST(SpectrumTask, NonFiniteSamplesReadAsTheFloor)
{
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(bad);
        std::vector<float> ring = SineRing(341, 0.5);
        ring[9000] = bad;
        SpectrumTask task(kRate, kN, kInterval);
        task.Capture(ring.data(), ring.size(), 0, true, 10.0f, 22000.0f);
        task.Calculate(0.0f);
        for (const float db : task.Levels())
            ASSERT_TRUE(std::isfinite(db));
        for (const std::string* text : {&task.SpectrumText(), &task.PeakText()})
        {
            EXPECT_EQ(text->find("nan"), std::string::npos);
            EXPECT_EQ(text->find("inf"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace vorn::analysis::test
