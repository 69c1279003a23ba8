// The background model processor on its own: output one frame late and equal
// to the model's own output, no sample of a replaced or stopped model ever
// read, the model given back whole with its state up to the stop, the audio
// side never waiting for a thread that is late or stuck, the thread running
// with subnormals flushed, a model that throws on the thread reported and
// answered with silence, the thread's name, and a thousand model changes while
// audio runs (also under the address and thread sanitizers). Where a test
// needs the thread's output it waits for it (a condition under a watchdog),
// as a host that gives the thread its time would.
#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <xmmintrin.h>

#include "neural/NeuralModel.h"
#include "plugins/neural/nam/NamBackgroundProcessor.h"
#include "plugins/neural/nam/NeuralAudioDsp.h"

namespace vorn::test {
namespace {

using nam_impl::NamBackgroundProcessor;
using nam_impl::NamCalibrationSettings;

// What a test model does on the thread besides its sum: throws, holds the
// thread until the test lets it go, or notes the floating-point mode it runs in.
struct ModelHooks
{
    bool throws = false;
    std::atomic<bool>* hold = nullptr;  // Process waits while it is true
    std::atomic<unsigned>* controlWord = nullptr;
};

// y[t] = scale * x[t] + scale * x[t - 1] / 2: a model whose output names it
// (its scale) and whose state carries over between calls.
class ScaleModel : public NeuralAudio::NeuralModel
{
public:
    explicit ScaleModel(float scale, bool throws = false) : scale_(scale) { hooks_.throws = throws; }
    ScaleModel(float scale, ModelHooks hooks) : scale_(scale), hooks_(hooks) {}
    NeuralAudio::EModelLoadMode GetLoadMode() const override { return NeuralAudio::Internal; }
    bool IsStatic() const override { return false; }
    bool HasQualityScaling() const override { return false; }
    float GetQualityScaleFactor() const override { return 1.0f; }
    void SetQualityScaleFactor(float) override {}
    void SetMaxAudioBufferSize(int) override {}
    float GetRecommendedInputDBAdjustment() const override { return 0.0f; }
    float GetRecommendedOutputDBAdjustment() const override { return 0.0f; }
    float GetSampleRate() const override { return 48000.0f; }
    int GetReceptiveFieldSize() const override { return 2; }
    std::string GetModelVersion() const override { return "0.5.4"; }
    std::string GetMetadata(const std::string&) const override { return {}; }
    void Process(const float* input, float* output, size_t n) override
    {
        if (hooks_.throws)
            throw std::runtime_error("the model broke");
        if (hooks_.controlWord)
            hooks_.controlWord->store(_mm_getcsr());
        while (hooks_.hold && hooks_.hold->load())
            std::this_thread::yield();
        for (size_t i = 0; i < n; ++i)
        {
            output[i] = scale_ * input[i] + scale_ * previous_ / 2;
            previous_ = input[i];
        }
    }
    void Prewarm() override { previous_ = 0.0f; }

private:
    float scale_;
    ModelHooks hooks_;
    float previous_ = 0.0f;
};

std::unique_ptr<NeuralAudioDsp> Model(float scale, bool throws = false)
{
    return std::make_unique<NeuralAudioDsp>(std::make_unique<ScaleModel>(scale, throws), "scale");
}

std::unique_ptr<NeuralAudioDsp> Model(float scale, ModelHooks hooks)
{
    return std::make_unique<NeuralAudioDsp>(std::make_unique<ScaleModel>(scale, hooks), "scale");
}

// Waits for `done` under a generous watchdog: true when it came.
template <typename Condition>
bool WaitFor(Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

using Output = NamBackgroundProcessor::Output;

// The output for the next `n` samples once the thread has it (the audio side
// itself never waits: this is the test giving the thread its time).
Output ReadWhenReady(NamBackgroundProcessor& p, float* out, std::size_t n)
{
    Output result = Output::Late;
    EXPECT_TRUE(WaitFor([&] { return (result = p.fgRead(out, n)) != Output::Late; })) << "the output never came";
    return result;
}

// No calibration from metadata: both gains are 1 for a model without levels.
const NamCalibrationSettings kPlain{false, -6.0f, 0};

struct Listener : nam_impl::NamBackgroundProcessorListener
{
    void onStopBackgroundProcessingReply(NeuralAudioDsp* model) override { returned.emplace_back(model); }
    void onBackgroundProcessingComplete() override { ++completions; }
    void onSamplesOut(unsigned long, float*, unsigned long count) override { samplesOut += count; }
    std::vector<std::unique_ptr<NeuralAudioDsp>> returned;
    int completions = 0;
    unsigned long samplesOut = 0;
};

std::vector<float> Ramp(std::size_t n, float step = 0.001f)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::sin(static_cast<float>(i) * step * 7.0f) * 0.5f;
    return x;
}

// The model's output with the calibration gains the thread applies around it.
std::vector<float> Reference(float scale, const std::vector<float>& x)
{
    const auto model = Model(scale);
    const auto gains = nam_impl::CalculateNamVolumeAdjustments(model.get(), kPlain);
    std::vector<float> in(x.size()), y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        in[i] = x[i] * gains.inputGain;
    model->Process(in.data(), y.data(), y.size());
    for (float& v : y)
        v *= gains.outputGain;
    return y;
}

// The audio side as the plug-in drives it: the first frame is only sent, then
// each frame reads the output of the one before and sends its own.
std::vector<float> RunFrames(NamBackgroundProcessor& p, const std::vector<float>& in, std::size_t frame)
{
    std::vector<float> out(in.size(), -1.0f);
    for (std::size_t k = 0; k + frame <= in.size(); k += frame)
    {
        if (k > 0)
        {
            EXPECT_EQ(ReadWhenReady(p, out.data() + k, frame), Output::Ready);
        }
        p.fgWrite(in.data() + k, frame);
    }
    return out;
}

TEST(NamBackgroundProcessor, OutputIsTheModelsOwnOneFrameLate)
{
    for (std::size_t frame : {64, 128, 300, 4096, 6000})
    {
        SCOPED_TRACE(frame);
        Listener listener;
        NamBackgroundProcessor p(&listener, 48000);
        p.Prepare(frame);
        p.Start();
        ASSERT_TRUE(p.fgSetModel(Model(0.5f).release(), kPlain));
        const std::vector<float> in = Ramp(frame * 6);
        const std::vector<float> out = RunFrames(p, in, frame);
        const std::vector<float> expected = Reference(0.5f, in);
        for (std::size_t i = frame; i < in.size(); ++i)
            ASSERT_EQ(out[i], expected[i - frame]) << i;
        EXPECT_EQ(listener.samplesOut, in.size() - frame) << "every sample read is told";
        p.fgClose();
        EXPECT_EQ(listener.completions, 1);
    }
}

// Pieces shorter than the frame, of changing lengths, as a host's blocks
// come: each piece's output is the input one frame before it.
TEST(NamBackgroundProcessor, PiecesOfAnyLengthLagByTheFrame)
{
    Listener listener;
    NamBackgroundProcessor p(&listener, 48000);
    const std::size_t frame = 256;
    p.Prepare(frame, 256);
    p.Start();
    ASSERT_TRUE(p.fgSetModel(Model(0.5f).release(), kPlain));
    const std::vector<float> in = Ramp(frame * 20);
    const std::vector<float> expected = Reference(0.5f, in);
    std::vector<float> out(in.size(), -1.0f);
    const std::size_t lengths[] = {1, 17, 64, 200, 256, 3, 100};
    std::size_t k = 0;
    for (std::size_t b = 0; k < in.size(); ++b)
    {
        const std::size_t n = std::min(lengths[b % 7], in.size() - k);
        if (k >= frame)
        {
            ASSERT_EQ(ReadWhenReady(p, out.data() + k, n), Output::Ready);
        }
        else if (k + n > frame)
        {
            // The first frame's end and the output's start in one piece: the
            // caller cuts it at the frame, as the plug-in does.
            const std::size_t head = frame - k;
            p.fgWrite(in.data() + k, head);
            k += head;
            continue;
        }
        p.fgWrite(in.data() + k, n);
        k += n;
    }
    for (std::size_t i = frame; i < in.size(); ++i)
        ASSERT_EQ(out[i], expected[i - frame]) << i;
    p.fgClose();
}

// A thread that does not deliver never holds up the audio side: each read
// answers at once that the output is late, and counts it; input the thread
// has fallen too far behind on is dropped. Let go, the thread serves again.
TEST(NamBackgroundProcessor, AStuckThreadNeverHoldsUpTheAudioSide)
{
    Listener listener;
    NamBackgroundProcessor p(&listener, 48000);
    const std::size_t frame = 64;
    p.Prepare(frame);
    p.Start();
    std::atomic<bool> hold{true};
    std::atomic<unsigned> controlWord{0};
    ASSERT_TRUE(p.fgSetModel(Model(0.5f, ModelHooks{false, &hold, &controlWord}).release(), kPlain));
    const std::vector<float> in = Ramp(frame * 400);
    std::vector<float> out(frame, -1.0f);
    p.fgWrite(in.data(), frame);
    ASSERT_TRUE(WaitFor([&] { return controlWord.load() != 0; })) << "the thread is inside the model";
    for (std::size_t k = frame; k < frame * 200; k += frame)
    {
        ASSERT_EQ(p.fgRead(out.data(), frame), Output::Late);
        ASSERT_EQ(out, std::vector<float>(frame, -1.0f)) << "nothing written";
        p.fgWrite(in.data() + k, frame);
    }
    EXPECT_EQ(p.LateReads(), 199u);

    // Let go, the thread skips what it could not keep and serves again:
    // audio goes on (the same frames round again) until ten frames came back.
    // Each frame waits a while for its output, however slow the machine; a
    // frame whose input was dropped never comes, and the next one is written.
    hold = false;
    const auto gains = nam_impl::CalculateNamVolumeAdjustments(Model(0.5f).get(), kPlain);
    std::size_t ready = 0;
    std::size_t k = frame * 200;
    EXPECT_TRUE(WaitFor([&] {
        p.fgWrite(in.data() + k % in.size(), frame);
        k += frame;
        const std::size_t from = (k - frame) % in.size();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        Output got = Output::Late;
        while ((got = p.fgRead(out.data(), frame)) == Output::Late && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        if (got == Output::Ready)
        {
            ++ready;
            // Past the first sample (whose memory may be of input skipped),
            // the model's own output of the input one frame before.
            for (std::size_t i = 1; i < frame; ++i)
                EXPECT_FLOAT_EQ(out[i], gains.outputGain * (0.5f * gains.inputGain * in[from + i] +
                                                            0.25f * gains.inputGain * in[from + i - 1]))
                    << k + i;
        }
        return ready >= 10;
    })) << "the thread serves again";
    p.fgClose();
}

// The model runs with flush-to-zero and denormals-are-zero on, as every run
// of the audio thread does.
TEST(NamBackgroundProcessor, ModelRunsWithSubnormalsFlushed)
{
    Listener listener;
    NamBackgroundProcessor p(&listener, 48000);
    p.Prepare(64);
    p.Start();
    std::atomic<unsigned> controlWord{0};
    ASSERT_TRUE(p.fgSetModel(Model(1.0f, ModelHooks{false, nullptr, &controlWord}).release(), kPlain));
    // Input that makes subnormal output: flushed, it comes back as zeros.
    const std::vector<float> in(64 * 3, 1e-39f);
    const std::vector<float> out = RunFrames(p, in, 64);
    EXPECT_EQ(controlWord.load() & 0x8040u, 0x8040u);
    for (std::size_t i = 64; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    p.fgClose();
}

TEST(NamBackgroundProcessor, StoppedModelComesBackWholeAndItsSamplesAreDropped)
{
    Listener listener;
    NamBackgroundProcessor p(&listener, 48000);
    p.Prepare(128);
    p.Start();
    auto model = Model(0.5f);
    NeuralAudioDsp* const handed = model.get();
    ASSERT_TRUE(p.fgSetModel(model.release(), kPlain));
    const std::vector<float> in = Ramp(128 * 4);
    RunFrames(p, in, 128);  // the last frame's output is on its way
    p.fgStop();
    ASSERT_TRUE(WaitFor([&] {
        p.fgProcessMessage();
        return !listener.returned.empty();
    }));
    ASSERT_EQ(listener.returned.size(), 1u);
    EXPECT_EQ(listener.returned[0].get(), handed);
    // Its state is that of all the input written before the stop: the next
    // sample remembers the last one.
    float next = 0.0f;
    const float one = 1.0f;
    listener.returned[0]->Process(&one, &next, 1);
    const auto gains = nam_impl::CalculateNamVolumeAdjustments(Model(0.5f).get(), kPlain);
    EXPECT_FLOAT_EQ(next, 0.5f + 0.25f * gains.inputGain * in.back());

    // A new model: what was written for the old one comes back as silence and
    // is dropped; the first output read is the new model's.
    ASSERT_TRUE(p.fgSetModel(Model(2.0f).release(), kPlain));
    const std::vector<float> out = RunFrames(p, in, 128);
    const std::vector<float> expected = Reference(2.0f, in);
    for (std::size_t i = 128; i < in.size(); ++i)
        ASSERT_EQ(out[i], expected[i - 128]) << i;
    p.fgClose();
}

// The thread's name as the kernel shows it.
bool ThreadNamed(const std::string& name)
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (dirent* entry = readdir(tasks))
    {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            found = true;
    }
    closedir(tasks);
    return found;
}

TEST(NamBackgroundProcessor, ThreadCarriesItsOwnName)
{
    Listener listener;
    NamBackgroundProcessor p(&listener, 48000);
    p.Prepare(128);
    p.Start();
    // Named as it starts; a model round trip proves it runs.
    ASSERT_TRUE(p.fgSetModel(Model(1.0f).release(), kPlain));
    RunFrames(p, Ramp(256), 128);
    EXPECT_TRUE(ThreadNamed(NamBackgroundProcessor::kThreadName));
    p.fgClose();
    EXPECT_FALSE(ThreadNamed(NamBackgroundProcessor::kThreadName));
}

// Without the right to real-time scheduling (no capability, no limit, as for
// an ordinary user) the thread says so once, however many threads start, and
// serves at its normal priority. Run in a child process, which drops the rights.
TEST(NamBackgroundProcessor, RefusedPriorityIsSaidOnceAndTheThreadStillServes)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "skipped: threads started after fork are not checked by the thread sanitizer";
#endif
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        dup2(pipeEnds[1], 1);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        syscall(SYS_capset, &header, none);
        const rlimit noRealTime{0, 0};
        setrlimit(RLIMIT_RTPRIO, &noRealTime);
        bool served = true;
        for (int start = 0; start < 3; ++start)
        {
            Listener listener;
            NamBackgroundProcessor p(&listener, 48000);
            p.Prepare(128);
            p.Start();
            served = served && p.fgSetModel(Model(0.5f).release(), kPlain);
            const std::vector<float> out = RunFrames(p, Ramp(512), 128);
            served = served && out[128] == Reference(0.5f, Ramp(512))[0];
            p.fgClose();
        }
        std::fflush(stdout);
        _exit(served ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the threads served";
    const std::string warning = "VornNAM: Failed to set background thread priority. (";
    std::size_t count = 0;
    for (std::size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
}

// A model that throws on the thread: the host keeps running, the audio side
// hears silence and why, and closing still finishes (a liveness watchdog, not
// a timing).
TEST(NamBackgroundProcessor, ModelThrowingOnTheThreadClosesItWithSilence)
{
    Listener listener;
    NamBackgroundProcessor p(&listener, 48000);
    p.Prepare(128);
    p.Start();
    ASSERT_TRUE(p.fgSetModel(Model(1.0f, true).release(), kPlain));
    const std::vector<float> in = Ramp(128);
    p.fgWrite(in.data(), 128);
    std::vector<float> out(128, -1.0f);
    EXPECT_EQ(ReadWhenReady(p, out.data(), 128), Output::Closed);
    EXPECT_EQ(out, std::vector<float>(128, 0.0f));
    EXPECT_EQ(listener.completions, 1);
    EXPECT_STREQ(p.FailureText(), "the model broke");
    EXPECT_FALSE(p.Running());
    EXPECT_FALSE(p.fgSetModel(nullptr, kPlain)) << "a closed thread takes nothing";
    p.fgWrite(in.data(), 128);  // dropped, never waits

    auto closing = std::async(std::launch::async, [&] { p.fgClose(); });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(listener.completions, 1);

    // A fresh thread after closing serves again.
    p.Start();
    ASSERT_TRUE(p.fgSetModel(Model(0.5f).release(), kPlain));
    const std::vector<float> again = RunFrames(p, Ramp(512), 128);
    EXPECT_EQ(again[128], Reference(0.5f, Ramp(512))[0]);
    p.fgClose();
}

// Models changing under running audio, stopped and given again, with frames
// of several lengths: every sample read is finite and every model is either
// given back or deleted on the thread (the address sanitizer sees any leak or
// double free, the thread sanitizer any race).
TEST(NamBackgroundProcessor, AThousandModelChangesWhileAudioRuns)
{
    Listener listener;
    NamBackgroundProcessor p(&listener, 48000);
    p.Prepare(64);
    p.Start();
    const std::vector<float> in = Ramp(64 * 8);
    std::vector<float> out(64);
    for (int change = 0; change < 1000; ++change)
    {
        if (change % 10 == 9)
        {
            p.fgStop();
            ASSERT_TRUE(WaitFor([&] {
                p.fgProcessMessage();
                return !listener.returned.empty();
            }));
            listener.returned.clear();
            continue;
        }
        ASSERT_TRUE(p.fgSetModel(Model(static_cast<float>(change % 7)).release(), kPlain));
        p.fgWrite(in.data(), 64);
        for (int f = 1; f < 1 + change % 4; ++f)
        {
            ASSERT_EQ(ReadWhenReady(p, out.data(), 64), Output::Ready);
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v));
            p.fgWrite(in.data() + 64 * f, 64);
        }
        p.fgProcessMessage();
    }
    p.fgClose();
    EXPECT_EQ(listener.completions, 1);
}

}  // namespace
}  // namespace vorn::test
