// The convolution plug-ins on an audio thread the host cancels in the middle
// of a block, as JACK cancels its process thread (asynchronously, wherever it
// is) when a client deactivates: jalv's, when its console input ends.
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>

#include <cstdlib>
#include <string>

#include "framework/Uris.h"
#include "plugins/effects/convolution/VornConvolutionCabIr.ports.h"
#include "plugins/effects/convolution/tests/ConvolutionReverbHost.h"

namespace vorn::test {
namespace {

using host::PatchValue;
using host::PluginInstance;
using host::WorkerMode;

// Where the audio thread is stopped: inside the plug-in's block, in the
// host's schedule_work, until the test has asked for its cancellation.
struct CancelPoint
{
    sem_t inside;
    sem_t cancelRequested;
};

void StopUntilCancelled(void* context)
{
    auto* point = static_cast<CancelPoint*>(context);
    sem_post(&point->inside);
    while (sem_wait(&point->cancelRequested) != 0)
    {}
    pthread_testcancel();
}

void* AudioThread(void* instance)
{
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    auto* p = static_cast<PluginInstance*>(instance);
    while (true)
        p->Run(64);
    return nullptr;
}

// The process's exit code: 0 when the thread ended once the block had gone
// on past the point it was stopped at, the load settled on the next audio
// thread, and deactivation and clean-up returned; 2 or 3 for the first of
// these that did not happen.
int CancelInsideFirstBlock(const char* uri, const char* fileKey, const std::string& file)
{
    {
        PluginInstance p(MainHost(), uri, ReverbOptions(WorkerMode::Threaded));
        p.Activate();
        if (fileKey != nullptr)
            p.PatchSet(fileKey, PatchValue::Path(file));
        CancelPoint point;
        sem_init(&point.inside, 0, 0);
        sem_init(&point.cancelRequested, 0, 0);
        p.GetWorker().SetScheduleHook(&StopUntilCancelled, &point);

        pthread_t audio;
        pthread_create(&audio, nullptr, &AudioThread, &p);
        while (sem_wait(&point.inside) != 0)
        {}
        pthread_cancel(audio);
        sem_post(&point.cancelRequested);
        pthread_join(audio, nullptr);
        // The thread has ended (it has no way out but cancellation), and only
        // after the request it was stopped in went through.
        if (p.GetWorker().Scheduled() != 1)
            return 2;

        p.GetWorker().SetScheduleHook(nullptr, nullptr);
        if (RunUntilSettled(p) != 1.0f)
            return 3;
        p.Deactivate();
    }
    return 0;
}

// Each plug-in hands its first load to the host's worker inside its first
// block; the audio thread is cancelled there. It must end as the block ends,
// with the plug-in whole, not take the host down (an abort ends the process
// with SIGABRT).
TEST(ConvolutionHostCancel, AudioThreadCancelledInsideABlockEndsAfterIt)
{
    VORN_REQUIRE_BUNDLE(MainBundle());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string cabinet = WriteImpulse(dir, "cabinet.wav", ImpulseChannels(1, 2400, 3));
    struct Case
    {
        const char* name;
        const char* uri;
        const char* fileKey;  // the file set before the first block; null: the default room
    };
    const Case cases[] = {
        {"mono reverb", kMonoReverb, nullptr},
        {"stereo reverb", kStereoReverb, nullptr},
        {"cabinet", cab_ir_ports::kPlugin.uri, uris::kCabIrImpulseFile},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(std::exit(CancelInsideFirstBlock(c.uri, c.fileKey, cabinet)), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace vorn::test
