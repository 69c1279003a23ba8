// The DC blocker against its design: a second-order Butterworth high-pass,
// -3 dB at its cutoff, 12 dB per octave below, flat across the audio band, and
// no DC at all in the steady state.
#include "dsp/DcBlocker.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/tests/SineGain.h"

namespace vorn {
namespace {

double Db(double gain)
{
    return 20.0 * std::log10(gain);
}

TEST(DcBlocker, MeasuredGainFollowsTheButterworthDesign)
{
    struct Case
    {
        double rate, frequency, expectedDb, toleranceDb;
    } cases[] = {
        {48000, 10.0, -3.0103, 0.01},    // the cutoff
        {48000, 2.5, -24.09, 0.05},      // two octaves below: 10 log10(1 + 4^4)
        {48000, 110.0, -0.0001, 0.001},  // a guitar's low A: untouched
        {48000, 1000.0, 0.0, 1e-6},     {44100, 10.0, -3.0103, 0.01},
        {192000, 10.0, -3.0103, 0.01},  {8000, 10.0, -3.0103, 0.01},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz rate, " << c.frequency << " Hz");
        DcBlocker f;
        f.SetSampleRate(c.rate);
        // 2 s: over a hundred time constants of the poles near 10 Hz.
        const double measured =
            test::MeasureSineGain([&](double x) { return f.Tick(x); }, c.frequency, c.rate, 2.0, 4.0 / c.frequency);
        EXPECT_NEAR(Db(measured), c.expectedDb, c.toleranceDb);
        EXPECT_NEAR(Db(f.GetFrequencyResponse(c.frequency, c.rate)), c.expectedDb, c.toleranceDb);
    }
}

TEST(DcBlocker, AStepSettlesToZero)
{
    DcBlocker f;
    f.SetSampleRate(48000);
    double y = 0.0;
    for (int i = 0; i < 48000; ++i)
        y = f.Tick(0.5);
    EXPECT_LT(std::fabs(y), 1e-6);
    f.Reset();
    DcBlocker fresh;
    fresh.SetSampleRate(48000);
    EXPECT_EQ(f.Tick(0.5), fresh.Tick(0.5));
}

}  // namespace
}  // namespace vorn
