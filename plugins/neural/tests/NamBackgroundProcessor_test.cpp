// The background model processor on its own: output one frame late and equal
// to the model's own output, packets of at most 256 samples, no sample of a
// replaced or stopped model ever read, the model given back whole, a model
// that throws on the thread reported and answered with silence, the thread's
// name, and a thousand model changes while audio runs (also under the address
// and thread sanitizers).
#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/NeuralModel.h"
#include "plugins/neural/NamBackgroundProcessor.h"
#include "plugins/neural/NeuralAudioDsp.h"

namespace vorn::test {
namespace {

using nam_impl::NamBackgroundProcessor;
using nam_impl::NamCalibrationSettings;

// y[t] = scale * x[t] + scale * x[t - 1] / 2: a model whose output names it
// (its scale) and whose state carries over between calls.
class ScaleModel : public NeuralAudio::NeuralModel
{
public:
    explicit ScaleModel(float scale, bool throws = false) : scale_(scale), throws_(throws) {}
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
        if (throws_)
            throw std::runtime_error("the model broke");
        for (size_t i = 0; i < n; ++i)
        {
            output[i] = scale_ * input[i] + scale_ * previous_ / 2;
            previous_ = input[i];
        }
    }
    void Prewarm() override { previous_ = 0.0f; }

private:
    float scale_;
    bool throws_;
    float previous_ = 0.0f;
};

std::unique_ptr<NeuralAudioDsp> Model(float scale, bool throws = false)
{
    return std::make_unique<NeuralAudioDsp>(std::make_unique<ScaleModel>(scale, throws), "scale");
}

// No calibration from metadata: both gains are 1 for a model without levels.
const NamCalibrationSettings kPlain{false, -6.0f, 0};

struct Listener : nam_impl::NamBackgroundProcessorListener
{
    void onStopBackgroundProcessingReply(NeuralAudioDsp* model) override { returned.emplace_back(model); }
    void onBackgroundProcessingComplete() override { ++completions; }
    void onSamplesOut(unsigned long, float*, unsigned long count) override { packets.push_back(count); }
    std::vector<std::unique_ptr<NeuralAudioDsp>> returned;
    int completions = 0;
    std::vector<unsigned long> packets;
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
            EXPECT_TRUE(p.fgRead(out.data() + k, frame));
        }
        p.fgWrite(in.data() + k, frame);
    }
    return out;
}

TEST(NamBackgroundProcessor, OutputIsTheModelsOwnOneFrameLateInPacketsOf256)
{
    for (std::size_t frame : {64, 128, 300, 4096})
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
        for (unsigned long n : listener.packets)
            EXPECT_LE(n, 256u);
        if (frame == 300)
        {
            EXPECT_EQ(std::vector<unsigned long>(listener.packets.begin(), listener.packets.begin() + 2),
                      (std::vector<unsigned long>{256, 44}));
        }
        p.fgClose();
        EXPECT_EQ(listener.completions, 1);
    }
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
    while (listener.returned.empty())
        p.fgProcessMessage(true);
    ASSERT_EQ(listener.returned.size(), 1u);
    EXPECT_EQ(listener.returned[0].get(), handed);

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
    // The name is set by the thread itself, first thing: a model round trip
    // proves it has started.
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
    EXPECT_FALSE(p.fgRead(out.data(), 128));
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
            while (listener.returned.empty())
                p.fgProcessMessage(true);
            listener.returned.clear();
            continue;
        }
        ASSERT_TRUE(p.fgSetModel(Model(static_cast<float>(change % 7)).release(), kPlain));
        p.fgWrite(in.data(), 64);
        for (int f = 1; f < 1 + change % 4; ++f)
        {
            ASSERT_TRUE(p.fgRead(out.data(), 64));
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v));
            p.fgWrite(in.data() + 64 * f, 64);
        }
        p.fgProcessMessage(false);
    }
    p.fgClose();
    EXPECT_EQ(listener.completions, 1);
}

}  // namespace
}  // namespace vorn::test
