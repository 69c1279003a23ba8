// The tuner's analysis without a host: plucked strings through the decimating
// capture and the pitch job read at their true octave within 0.05 semitone,
// at 44.1, 48 and 96 kHz; the threshold gate; the six-in-a-row history; the
// decimated rates and factors; frames taken across the ring's end; and a
// filter design at every host rate.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugins/effects/analysis/DecimatingCapture.h"
#include "plugins/effects/analysis/PitchHistory.h"
#include "plugins/effects/analysis/PitchJob.h"
#include "testsupport/Signals.h"

namespace vorn::analysis::test {
namespace {

using vorn::test::PluckedNote;
using vorn::test::Sine;

constexpr std::uint32_t kBlock = 64;

double Note(double hz)
{
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

// The pitches the job reports, one per 1/15 s of `input` (as the tuner asks),
// the frame taken before each block like the plug-in does.
std::vector<float> Analyse(const std::vector<float>& input, double rate, float threshold = 0.00316f)
{
    DecimatingCapture capture(rate);
    PitchJob job(capture.DecimatedRate(), DecimatingCapture::kFrameSize);
    job.SetThreshold(threshold);
    const auto interval = static_cast<std::int64_t>(rate / 15.0);
    std::int64_t countdown = 0;
    std::vector<float> pitches;
    for (std::size_t at = 0; at < input.size(); at += kBlock)
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, input.size() - at));
        if (countdown <= 0)
        {
            capture.CopyFrame(job.Frame());
            pitches.push_back(job.Analyse());
            countdown = interval;
        }
        else
            countdown -= n;
        capture.Push(input.data() + at, n);
    }
    return pitches;
}

struct StringCase
{
    const char* name;
    double hz;
};

TEST(PitchJob, EveryOpenStringAndThreeFrettedNotesReadAtTheirTrueOctave)
{
    const StringCase cases[] = {
        {"E2", 82.41},  {"A2", 110.0}, {"D3", 146.83}, {"G3", 196.0},  {"B3", 246.94},
        {"E4", 329.63}, {"A3", 220.0}, {"C4", 261.63}, {"E5", 659.26},
    };
    for (const double rate : {48000.0, 44100.0, 96000.0})
        for (const StringCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " Hz");
            // Two seconds of one pluck at the lowest threshold (-60 dB): the
            // reading stands from the eighth analysis to the fifteenth (1 s)
            // at least, and whatever is reported is the string's own note.
            const std::vector<float> pitches =
                Analyse(PluckedNote(c.hz, rate, static_cast<std::size_t>(2 * rate)), rate, 0.001f);
            ASSERT_GE(pitches.size(), 29u);
            for (std::size_t j = 0; j < pitches.size(); ++j)
            {
                if (j >= 8 && j <= 15)
                {
                    ASSERT_GT(pitches[j], 0.0f) << "analysis " << j;
                }
                if (pitches[j] > 0.0f)
                {
                    ASSERT_NEAR(Note(pitches[j]), Note(c.hz), 0.05) << "analysis " << j << ": " << pitches[j] << " Hz";
                }
            }
        }
}

TEST(PitchJob, FramesAtOrBelowTheThresholdAreNotAnalysed)
{
    DecimatingCapture capture(48000);
    PitchJob job(capture.DecimatedRate(), DecimatingCapture::kFrameSize);
    const std::vector<float> tone = Sine(440.0, 24000.0, DecimatingCapture::kFrameSize, 0.25);
    // Peak exactly at the threshold: never analysed, however often.
    float peak = 0.0f;
    for (const float x : tone)
        peak = std::max(peak, std::fabs(x));
    job.SetThreshold(peak);
    for (int i = 0; i < 8; ++i)
    {
        std::copy(tone.begin(), tone.end(), job.Frame());
        EXPECT_EQ(job.Analyse(), 0.0f);
    }
    // Just above it, the sixth analysis in a row reports.
    job.SetThreshold(std::nextafter(peak, 0.0f));
    std::vector<float> got;
    for (int i = 0; i < 6; ++i)
    {
        std::copy(tone.begin(), tone.end(), job.Frame());
        got.push_back(job.Analyse());
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(got[i], 0.0f) << i;
    EXPECT_NEAR(Note(got[5]), 69.0, 0.05);
}

TEST(PitchJob, ANoteThatStopsLeavesNoWrongReadingBehind)
{
    // A steady A4 that stops: frames holding only the tone's last stretch
    // (which the detector reads as 20 to 45 Hz) are not analysed once their
    // newest samples are silent, so no wrong note follows the right one.
    DecimatingCapture capture(48000);
    PitchJob job(capture.DecimatedRate(), DecimatingCapture::kFrameSize);
    job.SetThreshold(0.001f);
    const std::vector<float> tone = Sine(440.0, 48000.0, 48000, 0.5);
    capture.Push(tone.data(), static_cast<std::uint32_t>(tone.size()));
    const std::vector<float> silence(kBlock, 0.0f);
    for (int b = 0; b < 200; ++b)
    {
        capture.Push(silence.data(), kBlock);
        capture.CopyFrame(job.Frame());
        const float pitch = job.Analyse();
        if (pitch != 0.0f)
        {
            ASSERT_NEAR(Note(pitch), 69.0, 0.05) << "block " << b;
        }
    }
}

TEST(PitchJob, APitchIsReportedOnlyAfterSixInARow)
{
    PitchHistory history;
    const float in[] = {0, 100, 100, 100, 100, 100, 100, 100, 0, 100, 100, 100, 100, 100, 100};
    const float out[] = {0, 0, 0, 0, 0, 0, 100, 100, 0, 0, 0, 0, 0, 0, 100};
    for (std::size_t i = 0; i < std::size(in); ++i)
        EXPECT_EQ(history.Filter(in[i]), out[i]) << i;
}

TEST(DecimatingCapture, RatesFactorsAndFilterDesignsAtEveryHostRate)
{
    struct Case
    {
        double rate, decimated;
        int factor;
    };
    const Case cases[] = {{44100, 22050, 2}, {48000, 24000, 2}, {96000, 24000, 4},  {88200, 22050, 4},
                          {22050, 22050, 1}, {16000, 16000, 1}, {192000, 24000, 8}, {384000, 24000, 16}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        DecimatingCapture capture(c.rate);
        EXPECT_EQ(capture.DecimatedRate(), c.decimated);
        EXPECT_EQ(capture.Factor(), c.factor);
    }
    // The design never fails at a rate a host may use.
    for (const double rate : {8000.0, 11025.0, 22050.0, 32000.0, 44100.0, 48000.0, 64000.0, 88200.0, 96000.0, 176400.0,
                              192000.0, 352800.0, 384000.0})
    {
        SCOPED_TRACE(rate);
        EXPECT_NO_THROW(DecimatingCapture{rate});
    }
}

TEST(DecimatingCapture, AFrameIsTheNewestSamplesInTimeOrderAcrossTheRingsEnd)
{
    // Factor 1 and a ramp: the frame is the ramp's last 4096 values, whether
    // the write index is past 4096 or just after the ring wrapped.
    for (const std::size_t total : {std::size_t(10000), DecimatingCapture::kRingSize + 1000})
    {
        SCOPED_TRACE(total);
        DecimatingCapture capture(16000);
        std::vector<float> dc(total, 1.0f);
        capture.Push(dc.data(), static_cast<std::uint32_t>(dc.size()));
        std::vector<float> frame(DecimatingCapture::kFrameSize);
        capture.CopyFrame(frame.data());
        // A step into the low-pass: the filter has settled at 1 by then.
        for (const float x : frame)
            ASSERT_NEAR(x, 1.0f, 0.02f);
        // Now silence for part of a frame: the newest samples are the quiet ones.
        std::vector<float> quiet(1000, 0.0f);
        capture.Push(quiet.data(), 1000);
        capture.CopyFrame(frame.data());
        EXPECT_NEAR(frame[0], 1.0f, 0.02f);
        EXPECT_NEAR(frame[DecimatingCapture::kFrameSize - 1], 0.0f, 0.02f);
        EXPECT_GT(frame[3000], 0.5f);  // a whole frame of ones then less than one of zeros
    }
}

}  // namespace
}  // namespace vorn::analysis::test
