// Every recursive filter the plug-ins run, in the floating-point mode the
// framework gives each run: an impulse, then 10 s of exact silence at 48 kHz
// (a note ending in front of a closed gate). No value the filter carries from
// sample to sample may be subnormal: those cost a dozen times the normal CPU
// per sample for as long as the silence lasts (the power stage and the
// Baxandall tone stack did, before every run flushed denormals). The caller's
// control word comes back unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp/BaxandallToneStack.h"
#include "dsp/ChebyshevDownsamplingFilter.h"
#include "dsp/DcBlocker.h"
#include "dsp/DownsamplingLowPassFilter.h"
#include "dsp/Freeverb.h"
#include "dsp/HighPassFilter.h"
#include "dsp/LowPassFilter.h"
#include "dsp/ShelvingLowCutFilter2.h"
#include "dsp/ToneStackFilter.h"
#include "dsp/chebyshev/ChebyshevI.h"
#include "framework/util/FloatingPointMode.h"
#include "plugins/amp/CabSim.ports.h"
#include "plugins/amp/CombFilter2.h"
#include "plugins/amp/NoiseGate.h"

namespace vorn {
namespace {

// Sends one impulse and a long silence through each filter, then inspects the values it still
// holds. Each entry of Cases builds one configured filter and wraps it as a Subject, which hides
// the differing method names and sample types behind two functions: one to advance by a sample,
// one to walk the state. The single test runs every Subject inside a ScopedFlushDenormals block,
// walks its state before leaving that block, and compares the control word afterwards. A new
// recursive filter is covered by adding an entry to Cases.
constexpr double kRate = 48000.0;
// 480000 samples. The silence must outlast slow decays: a first-order decay with its corner at 30
// Hz needs about 3.8 s to fall from 1 below 2.2e-308, the smallest normal double.
constexpr std::size_t kSilentSamples = 10 * 48000;

// One filter as the test drives it: a step per sample and a walk over its state.
struct Subject
{
    // Works in double whatever the filter uses; entries with float filters convert on the way in
    // and out.
    std::function<double(double)> tick;
    // Calls the given function with each value the filter reports as state, converted to double
    // where needed.
    std::function<void(const std::function<void(double)>&)> visitState;
};

// Fits filters whose methods are called Tick and VisitState and need no conversion written out;
// the other entries build their Subject by hand. Both functions hold the shared pointer, so the
// filter lives as long as the Subject and the walk sees the very state that the ticks changed.
// Copies of a Subject share one filter.
template <class Filter>
Subject Drive(std::shared_ptr<Filter> f)
{
    return {[f](double x) { return f->Tick(x); },
            [f](const std::function<void(double)>& visit) { f->VisitState(visit); }};
}

struct Case
{
    const char* name;
    // A factory rather than a finished filter: each starts fresh when its turn comes and is
    // released before the next is built.
    std::function<Subject()> make;
};

std::vector<Case> Cases()
{
    return {
        {"AudioFilter2 low-pass, 5 kHz",
         [] {
             auto f = std::make_shared<LowPassFilter>();
             f->SetSampleRate(static_cast<float>(kRate));
             f->SetCutoffFrequency(5000.0f);
             return Drive(f);
         }},
        {"AudioFilter2 high-pass, 30 Hz",
         [] {
             auto f = std::make_shared<HighPassFilter>();
             f->SetSampleRate(static_cast<float>(kRate));
             f->SetCutoffFrequency(30.0f);
             return Drive(f);
         }},
        {"shelving low cut, -20 dB at 800 Hz",
         [] {
             auto f = std::make_shared<ShelvingLowCutFilter2>();
             f->SetSampleRate(static_cast<float>(kRate));
             f->Design(-20.0f, 0.0f, 800.0f);
             return Drive(f);
         }},
        {"AudioFilter3 passive tone stack, first model",
         [] {
             auto f = std::make_shared<QmNumerics::ToneStackFilter>(kRate);
             f->UpdateFilter(0, 0.5f, 0.5f, 0.5f);
             return Drive(f);
         }},
        {"AudioFilter3 passive tone stack, second model, bass full",
         [] {
             auto f = std::make_shared<QmNumerics::ToneStackFilter>(kRate);
             // Runs the same class as the entry before with its other model and uneven controls,
             // since different coefficients let the state die away differently.
             f->UpdateFilter(1, 1.0f, 0.0f, 0.2f);
             return Drive(f);
         }},
        {"Baxandall tone stack",
         [] {
             auto f = std::make_shared<QmNumerics::BaxandallToneStack>(kRate);
             f->Design(0.5, 0.5, 0.5);
             return Drive(f);
         }},
        {"Chebyshev low-pass cascade, power-stage oversampler",
         [] {
             auto f = std::make_shared<ChebyshevDownsamplingFilter>();
             // Designed for four times the rate, 192 kHz. The last argument is 48000 - 18000 =
             // 30000 Hz, the frequency that folds back onto 18 kHz once the rate drops to 48 kHz.
             f->Design(4 * kRate, 0.5, 18000.0, -80.0, kRate - 18000.0);
             return Subject{[f](double x) { return f->filter(x); },
                            [f](const std::function<void(double)>& visit) { f->visitState(visit); }};
         }},
        {"Chebyshev high-pass cascade, order 8",
         [] {
             auto f = std::make_shared<Iir::ChebyshevI::HighPass<8>>();
             // The frequency is given as a fraction of the sample rate, 20 / 48000, about 0.0004.
             // A corner this low puts the poles very close to the unit circle, so the state fades
             // slowly. The order passed here equals the template's 8.
             f->setup(8, 20.0 / kRate, 1.0);
             return Subject{[f](double x) { return f->filter(x); },
                            [f](const std::function<void(double)>& visit) { f->visitState(visit); }};
         }},
        {"AudioFilter N-th order, gain-stage decimator",
         [] {
             auto f = std::make_shared<DownsamplingLowPassFilter>();
             // The decimator works on the oversampled signal, hence 192 kHz.
             f->SetSampleRate(static_cast<float>(4 * kRate));
             return Drive(f);
         }},
        {"DC blocker ending the power stage",
         [] {
             auto f = std::make_shared<DcBlocker>();
             f->SetSampleRate(kRate);
             return Drive(f);
         }},
        {"comb filter, full depth",
         [] {
             constexpr const portgen::Port& depth =
                 cab_sim_ports::kPorts[PortIndex(cab_sim_ports::kTable, "comb_depth")];
             constexpr const portgen::Port& frequency =
                 cab_sim_ports::kPorts[PortIndex(cab_sim_ports::kTable, "comb_frequency")];
             // Depth comes before frequency here, but UpdateFilter below takes the frequency
             // first.
             auto f = std::make_shared<CombFilter>(depth, frequency);
             f->SetSampleRate(kRate);
             f->UpdateFilter(3000.0f, 1.0f);
             f->Reset();
             return Subject{[f](double x) { return static_cast<double>(f->Tick(static_cast<float>(x))); },
                            [f](const std::function<void(double)>& visit) { f->VisitState(visit); }};
         }},
        {"noise gate",
         [] {
             auto f = std::make_shared<NoiseGate>();
             f->SetSampleRate(kRate);
             // The impulse of 1 is far above this threshold and the silence after it below, so the
             // gate's state goes through both situations.
             f->SetGateThreshold(-60.0f);
             return Subject{[f](double x) { return static_cast<double>(f->Tick(static_cast<float>(x))); },
                            [f](const std::function<void(double)>& visit) { f->VisitState(visit); }};
         }},
        {"reverb core, large room",
         [] {
             auto f = std::make_shared<QmNumerics::Freeverb>(static_cast<float>(kRate));
             // A large room with little damping gives a long tail, the hard case for a decaying
             // state.
             f->setRoomSize(0.95f);
             f->setDamping(0.1f);
             f->setBypass(true, true);
             f->update();
             return Subject{[f](double x) {
                                float l = 0.0f, r = 0.0f;
                                f->process(static_cast<float>(x), static_cast<float>(x), l, r);
                                // Only the left output is handed back, so the check on the last
                                // output covers that channel; the state is checked through
                                // VisitState.
                                return static_cast<double>(l);
                            },
                            [f](const std::function<void(double)>& visit) { f->VisitState(visit); }};
         }},
    };
}

TEST(DenormalState, EveryRecursionStaysZeroOrNormalThroughSilence)
{
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.name);
        Subject s = c.make();
        // Read before the mode is switched, to be compared once the inner block has ended and the
        // mode object is destroyed.
        const unsigned before = FloatingPointControlWord();
        std::size_t subnormal = 0, states = 0;
        double lastOutput = 0.0;
        {
            // Affects only this block. Both the ticks and the state walk must stay inside it, so
            // that the filter runs as it does in a plug-in's run.
            const ScopedFlushDenormals mode;
            s.tick(1.0);
            for (std::size_t i = 0; i < kSilentSamples; ++i)
                lastOutput = s.tick(0.0);
            s.visitState([&](double v) {
                ++states;
                // Adds 1 for a subnormal value and 0 otherwise. Exact zero is fine: that is where
                // flushing takes a decaying value.
                subnormal += std::fpclassify(v) == FP_SUBNORMAL;
            });
        }
        EXPECT_EQ(FloatingPointControlWord(), before);
        // Guards against an empty pass: a walk that reported nothing would also count no subnormal
        // values.
        EXPECT_GT(states, 0u);
        EXPECT_EQ(subnormal, 0u) << "of " << states << " state values";
        EXPECT_TRUE(std::isfinite(lastOutput));
        // The output matters as well as the state, because the next stage in a chain would have to
        // calculate with it.
        EXPECT_NE(std::fpclassify(lastOutput), FP_SUBNORMAL);
    }
}

}  // namespace
}  // namespace vorn
