// What the engine's hot paths may call (testhost/RtCheck.h): the audio
// thread's writes into the input ring count nothing and a publish one
// lock/unlock pair and at most one notification; the FFT and the section queues,
// which run on the engine's real-time threads, count nothing at all; the
// reverb's Tick takes two lock/unlock pairs and makes at most two
// notifications per piece of at most 64 frames, and waits only in a piece that found no
// assembled output.
#include "convolution/AudioThreadToBackgroundQueue.h"
#include "convolution/ConvolutionReverb.h"
#include "convolution/LocklessQueue.h"
#include "dsp/StagedFftPlan.h"
#include "testhost/RtCheckExpect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <thread>
#include <vector>

#include "convolution/tests/EngineTestSupport.h"

namespace {

namespace rt = vorn::host::rt;
using QmNumerics::AudioThreadToBackgroundQueue;
using QmNumerics::LocklessQueue;
using QmNumerics::SchedulerPolicy;
using QmNumerics::Implementation::StagedFftPlan;
using Complex = std::complex<double>;

TEST(RealTime, FftComputeCountsNothing)
{
    for (size_t n : {size_t{256}, size_t{4096}, size_t{65536}})
    {
        StagedFftPlan* plan = StagedFftPlan::GetCachedInstance(n);  // built outside the scope
        StagedFftPlan::InstanceData data;
        std::vector<Complex> x(n), y(n);
        std::vector<float> real(n);
        for (size_t i = 0; i < n; ++i)
        {
            x[i] = {std::sin(0.1 * static_cast<double>(i)), 0.5};
            real[i] = static_cast<float>(x[i].real());
        }
        rt::Scope scope;
        plan->Compute(data, x, y, StagedFftPlan::Forward);
        plan->Compute(data, y, y, StagedFftPlan::Backward);
        plan->Compute(data, real, y, StagedFftPlan::Forward);
        EXPECT_TRUE(rt::Passes(scope.Close())) << "n = " << n;
    }
}

// A publish notifies only when a reader waits for what it completes; with
// none waiting, as here, it takes its lock and notifies nobody.
TEST(RealTime, RingWritesCountNothingAndAPublishOneLockPairAndAtMostOneNotification)
{
    for (bool stereo : {false, true})
    {
        AudioThreadToBackgroundQueue ring;
        ring.SetSize(100000, 256, SchedulerPolicy::Realtime, stereo);
        rt::Scope writes;
        for (int i = 0; i < 4096; ++i)
        {
            if (stereo)
                ring.Write(0.25f, -0.25f);
            else
                ring.Write(0.25f);
        }
        EXPECT_TRUE(rt::Passes(writes.Close()));

        rt::Scope publish;
        ring.PublishWrites();
        const rt::Report report = publish.Close();
        EXPECT_TRUE(rt::Passes(report, {rt::Kind::Mutex, rt::Kind::CondVar}));
        if (rt::Available())
        {
            EXPECT_EQ(report.Count(rt::Kind::Mutex), 2u) << report.Text();
            EXPECT_EQ(report.Count(rt::Kind::CondVar), 0u) << report.Text();
        }
    }
}

TEST(RealTime, SectionQueueWritesAndReadsCountNothing)
{
    LocklessQueue queue;
    queue.SetSize(4096 + 272);
    const std::vector<Complex> left(1024, Complex(0.5, 1.0)), right(1024, Complex(-0.5, 1.0));
    float l = 0.0f, r = 0.0f;
    rt::Scope scope;
    for (int block = 0; block < 8; ++block)
    {
        ASSERT_TRUE(queue.WriterHasRoom(1024));
        queue.Write(1024, 0, left, right);
        for (int i = 0; i < 1024; ++i)
            queue.Read(l, r);
    }
    EXPECT_TRUE(rt::Passes(scope.Close()));
    EXPECT_EQ(l, 0.5f);
    EXPECT_EQ(r, -0.5f);
}

TEST(RealTime, TickLocksTwicePerPieceAndWaitsOnlyForMissingOutput)
{
    VORN_REQUIRE_RT_CHECK();
    using QmNumerics::ConvolutionReverb;
    for (bool stereo : {false, true})
    {
        const std::vector<float> h = vorn::test::DecayingNoise(48000, 1);
        auto reverb = stereo ? std::make_unique<ConvolutionReverb>(SchedulerPolicy::Nice, h.size(), h, h, 48000, 64)
                             : std::make_unique<ConvolutionReverb>(SchedulerPolicy::Nice, h.size(), h, 48000, 64);
        vorn::test::SetWetOnly(*reverb);
        QmNumerics::BalancedConvolution& engine = reverb->Engine();
        const std::vector<float> x = vorn::test::TestInput(64, false, 2);
        std::vector<float> left(64), right(64);
        uint64_t waitingBlocks = 0;
        for (int block = 0; block < 10000; ++block)
        {
            // The first blocks find a full assembly queue: one piece each.
            const bool paced = block < 200;
            while (paced && engine.AssembledAvailable() < 64)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const uint64_t waitsBefore = engine.AudioWaitCount();
            rt::Scope scope;
            if (stereo)
                reverb->Tick(64, x.data(), x.data(), left.data(), right.data());
            else
                reverb->Tick(64, x.data(), left.data());
            const rt::Report report = scope.Close();
            const bool waited = engine.AudioWaitCount() != waitsBefore;
            waitingBlocks += waited;

            ASSERT_TRUE(rt::Passes(report, {rt::Kind::Mutex, rt::Kind::CondVar})) << "block " << block;
            const uint64_t locks = report.Count(rt::Kind::Mutex);
            ASSERT_EQ(locks % 4, 0u) << report.Text();
            const uint64_t pieces = locks / 4;
            ASSERT_GE(pieces, 1u);
            if (paced)
            {
                ASSERT_EQ(pieces, 1u) << "block " << block;
            }
            // Waits count with the notifications: without one, at most two per piece.
            if (!waited)
            {
                ASSERT_LE(report.Count(rt::Kind::CondVar), 2 * pieces) << "block " << block << ": " << report.Text();
            }
            else
            {
                ASSERT_GE(report.Count(rt::Kind::CondVar), 1u) << "block " << block;
            }
        }
        RecordProperty(stereo ? "stereoBlocksThatWaited" : "monoBlocksThatWaited", static_cast<int>(waitingBlocks));
    }
}

}  // namespace
