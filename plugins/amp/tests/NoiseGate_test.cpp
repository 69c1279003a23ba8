// The noise gate's state machine at 48 kHz with a -40 dB threshold (0.01, the
// hysteresis level 0.0025): ramp, hold and release timing, hysteresis and
// re-triggering, from the transitions it goes through sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugins/amp/NoiseGate.h"

namespace vorn {
namespace {

// Feeds a gate stretches of constant level and checks what each Tick leaves behind: state, gain
// and output sample. MakeGate builds an enabled gate; RunPieces expands the pieces into samples,
// ticks them through and logs the state changes by sample index. The gate goes in by reference, so
// a later run carries on from the state and gain of the one before, while its indexes start again
// at 0. The expected numbers rest on three figures at this rate: 1/48 of gain per sample up, a
// hold of 9600 samples and 1/14400 per sample down.
constexpr double kRate = 48000;

struct Transition
{
    std::size_t sample;
    NoiseGate::State state;
};

struct Piece
{
    std::size_t length;
    float level;  // constant level of this piece
};

// Input, output and gain share one index; gain[n] is read after the Tick for sample n, so it is
// the gain that shaped output[n].
struct GateRun
{
    std::vector<Transition> transitions;
    std::vector<float> input;
    std::vector<float> output;
    std::vector<double> gain;
};

NoiseGate MakeGate(double rate = kRate)
{
    NoiseGate gate;
    gate.SetSampleRate(rate);
    gate.SetGateThreshold(-40.0f);
    gate.SetEnabled(true);
    return gate;
}

GateRun RunPieces(NoiseGate& gate, const std::vector<Piece>& pieces)
{
    GateRun r;
    // Read before the first Tick, so a change made by sample 0 is logged too, and a run on a used
    // gate logs changes only.
    NoiseGate::State state = gate.GetState();
    for (const Piece& p : pieces)
        for (std::size_t i = 0; i < p.length; ++i)
            r.input.push_back(p.level);
    for (std::size_t n = 0; n < r.input.size(); ++n)
    {
        r.output.push_back(gate.Tick(r.input[n]));
        r.gain.push_back(gate.Gain());
        if (gate.GetState() != state)
        {
            state = gate.GetState();
            r.transitions.push_back({n, state});
        }
    }
    return r;
}

TEST(NoiseGate, TimingConstantsFollowTheRate)
{
    struct Case
    {
        double rate;
        // 0.2 s in whole samples, e.g. 0.2 * 44100 = 8820.
        std::int32_t hold;
    };
    for (const Case c : {Case{48000, 9600}, Case{44100, 8820}, Case{96000, 19200}, Case{22050, 4410}})
    {
        SCOPED_TRACE(c.rate);
        NoiseGate gate = MakeGate(c.rate);
        EXPECT_DOUBLE_EQ(gate.AttackStep(), 1.0 / (0.001 * c.rate));
        EXPECT_DOUBLE_EQ(gate.ReleaseStep(), 1.0 / (0.3 * c.rate));
        EXPECT_DOUBLE_EQ(gate.AttackStep(), gate.SecondsToRate(NoiseGate::kAttackSeconds));
        // The two ways of computing the step may round differently; 1e-18 is tiny beside a step of
        // about 7e-5.
        EXPECT_NEAR(gate.ReleaseStep(), gate.SecondsToRate(NoiseGate::kReleaseSeconds), 1e-18);
        EXPECT_EQ(gate.HoldLength(), c.hold);
        EXPECT_EQ(gate.HoldLength(), gate.SecondsToSamples(NoiseGate::kHoldSeconds));
    }
    NoiseGate gate = MakeGate();
    EXPECT_DOUBLE_EQ(gate.AttackStep(), 1.0 / 48);
    EXPECT_DOUBLE_EQ(gate.ReleaseStep(), 1.0 / 14400);
}

TEST(NoiseGate, ThresholdAndHysteresisLevels)
{
    NoiseGate gate = MakeGate();
    struct Case
    {
        float dB;
        double threshold;
    };
    for (const Case c : {Case{-40, 0.01}, Case{-20, 0.1}, Case{-80, 1e-4}, Case{0, 1.0}})
    {
        gate.SetGateThreshold(c.dB);
        EXPECT_NEAR(gate.Threshold(), c.threshold, 1e-6 * c.threshold);
        // Exact, because multiplying by 0.25 only shifts the binary exponent.
        EXPECT_EQ(gate.Hysteresis(), 0.25 * gate.Threshold());
    }
    // -200 dB would be 1e-10 by the formula, yet exactly 0 is expected: very low settings count as
    // no threshold, while -80 dB still converts normally.
    gate.SetGateThreshold(-200.0f);
    EXPECT_EQ(gate.Threshold(), 0.0);
    EXPECT_EQ(gate.Hysteresis(), 0.0);
}

// Ramp ends may move by a sample with the rounding of the summed steps; the
// hold counter is exact.
TEST(NoiseGate, StateMachineCases)
{
    using S = NoiseGate::State;
    struct Case
    {
        const char* name;
        std::vector<Piece> pieces;
        std::vector<Transition> expected;
    };
    // The hold count includes the sample that reloads it: loud at 0, release at 0 + 9600 - 1 =
    // 9599. With 0.005 up to sample 100 the reload moves to 100, so release comes at 9699. In the
    // re-attack case the loud sample has index 1 + 9599 + 7200 = 16800; the gain is then about
    // 0.5, so opening takes about 24 steps, not 48. That input ends at sample 36800, before the
    // second release could finish near 40799, hence no final kClosed.
    const Case cases[] = {
        {"one sample above the threshold, then silence",
         {{1, 0.5f}, {40000, 0.0f}},
         {{0, S::kAttacking}, {48, S::kOpen}, {9599, S::kReleasing}, {9599 + 14400, S::kClosed}}},
        {"between hysteresis and threshold never opens a closed gate", {{50000, 0.005f}}, {}},
        {"at the threshold itself does not open", {{1000, 0.0099999f}}, {}},
        {"between hysteresis and threshold keeps an open gate open",
         {{1, 0.5f}, {200000, 0.005f}},
         {{0, S::kAttacking}, {48, S::kOpen}}},
        {"below the hysteresis level lets it go after the hold",
         {{1, 0.5f}, {100, 0.005f}, {30000, 0.002f}},
         {{0, S::kAttacking}, {48, S::kOpen}, {100 + 9599, S::kReleasing}, {100 + 9599 + 14400, S::kClosed}}},
        {"a loud sample during the release re-attacks from the current gain",
         {{1, 0.5f}, {9599 + 7200, 0.0f}, {1, 0.5f}, {20000, 0.0f}},
         {{0, S::kAttacking},
          {48, S::kOpen},
          {9599, S::kReleasing},
          {16800, S::kAttacking},
          {16800 + 24, S::kOpen},
          {16800 + 9599, S::kReleasing}}},
        {"a short attack released before it is complete", {{1, 0.5f}, {5, 0.0f}}, {{0, S::kAttacking}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NoiseGate gate = MakeGate();
        const GateRun r = RunPieces(gate, c.pieces);
        // The list must be complete, so an extra transition fails as well; stopping here also
        // keeps the indexing below in range.
        ASSERT_EQ(r.transitions.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ(r.transitions[i].state, c.expected[i].state) << "transition " << i;
            const bool rampEnd = c.expected[i].state == S::kOpen || c.expected[i].state == S::kClosed;
            EXPECT_NEAR(static_cast<double>(r.transitions[i].sample), static_cast<double>(c.expected[i].sample),
                        rampEnd ? 1.0 : 0.0)
                << "transition " << i;
        }
        // Whole when open, silent when closed, scaled by the ramp in between.
        for (std::size_t n = 0; n < r.input.size(); ++n)
        {
            // Exact comparison on purpose: both ramps must land on 1.0 and 0.0 themselves for the
            // output to be bit-exact there.
            if (r.gain[n] == 1.0)
                ASSERT_EQ(r.output[n], r.input[n]) << n;
            else if (r.gain[n] == 0.0)
                ASSERT_EQ(r.output[n], 0.0f) << n;
            else
                ASSERT_FLOAT_EQ(r.output[n], static_cast<float>(r.input[n] * r.gain[n])) << n;
        }
    }
}

TEST(NoiseGate, RampsAreLinear)
{
    NoiseGate gate = MakeGate();
    const GateRun r = RunPieces(gate, {{1, 0.5f}, {30000, 0.0f}});
    for (std::size_t n = 0; n < 47; ++n)
        EXPECT_NEAR(r.gain[n], (n + 1) / 48.0, 1e-12) << n;
    // Sample 9599 already takes the first release step, hence k + 1.
    for (std::size_t k = 0; k < 14399; k += 100)
        EXPECT_NEAR(r.gain[9599 + k], 1.0 - (k + 1) / 14400.0, 1e-12) << k;
}

TEST(NoiseGate, RetriggerKeepsTheGainReached)
{
    NoiseGate gate = MakeGate();
    const GateRun r = RunPieces(gate, {{1, 0.5f}, {9599 + 7200, 0.0f}, {1, 0.5f}, {100, 0.0f}});
    const std::size_t retrigger = 9600 + 7200;
    // Samples 9599 to 16799 make 7201 release steps, leaving about 0.49993.
    EXPECT_NEAR(r.gain[retrigger - 1], 1.0 - 7201.0 / 14400, 1e-9);
    EXPECT_NEAR(r.gain[retrigger], r.gain[retrigger - 1] + 1.0 / 48, 1e-9);
}

TEST(NoiseGate, ResetAndEnable)
{
    NoiseGate gate = MakeGate();
    // 100 loud samples are more than the 48 or so the attack needs.
    RunPieces(gate, {{100, 0.5f}});
    EXPECT_EQ(gate.GetState(), NoiseGate::kOpen);
    gate.Reset();
    EXPECT_EQ(gate.GetState(), NoiseGate::kClosed);
    EXPECT_EQ(gate.Gain(), 0.0);
    gate.SetEnabled(false);
    EXPECT_EQ(gate.GetState(), NoiseGate::kOff);
    gate.Reset();
    EXPECT_EQ(gate.GetState(), NoiseGate::kOff);
    // Switched on, it fades closed from open instead of cutting the signal.
    gate.SetEnabled(true);
    EXPECT_EQ(gate.GetState(), NoiseGate::kReleasing);
    EXPECT_EQ(gate.Gain(), 1.0);
    // The 10 extra samples cover truncation in the cast and rounding in the summed release steps.
    RunPieces(gate, {{static_cast<std::size_t>(NoiseGate::kReleaseSeconds * kRate) + 10, 0.0f}});
    EXPECT_EQ(gate.GetState(), NoiseGate::kClosed);
    EXPECT_EQ(gate.Gain(), 0.0);
    // A threshold change alone leaves state and gain as they are.
    RunPieces(gate, {{100, 0.5f}});
    // No Tick follows, so the checks see the effect of the setter alone.
    gate.SetGateThreshold(-30.0f);
    EXPECT_EQ(gate.GetState(), NoiseGate::kOpen);
    EXPECT_EQ(gate.Gain(), 1.0);
}

}  // namespace
}  // namespace vorn
