// The convolution engine's cost as a plug-in host would see it: the reverb is
// ticked in real time (one block per block period, from a SCHED_FIFO thread
// when the system allows it), and the program reports
//  - CPU time per sample of the whole process (every engine thread plus Tick)
//    and of Tick alone, beside an estimate of the floating-point operations
//    per sample (5 n log2 n per transform, 6 per complex product, 2 per head tap);
//  - the longest Tick, the blocks in which Tick waited and the section underruns;
//  - the process's CPU time in the 2 s after Tick stops;
//  - each thread's CPU time per sample and how often it went to sleep (the
//    thread figures include the engine's start-up).
// (VORN_SHOW_SECTION_PLANS set: the schedule is printed first.)
// Usage: vorn-convolution-speed [SECONDS_OF_IMPULSE [stereo|mono [BLOCK [RUN_SECONDS [RATE]]]]]
//        vorn-convolution-speed memory   (resident memory of 2, 10 and 20 s stereo engines at 48 kHz, 20 s at 192 kHz)
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "convolution/ConvolutionReverb.h"

namespace {

using QmNumerics::ConvolutionReverb;
using QmNumerics::SchedulerPolicy;

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct ThreadUse
{
    std::string name;
    double seconds;  // on a CPU so far (the scheduler's own count, in ns)
    long wakeups;    // voluntary context switches: times it went to sleep
};

// CPU time and sleeps of each thread of the process so far, by name.
std::vector<ThreadUse> ThreadCpu()
{
    std::vector<ThreadUse> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    {
        ThreadUse use{};
        std::getline(std::ifstream(entry.path() / "comm"), use.name);
        double ns = 0.0;
        std::ifstream(entry.path() / "schedstat") >> ns;
        use.seconds = 1e-9 * ns;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
        {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                use.wakeups = std::stol(line.substr(line.find(':') + 1));
        }
        threads.push_back(use);
    }
    std::sort(threads.begin(), threads.end(), [](const ThreadUse& a, const ThreadUse& b) { return a.name < b.name; });
    return threads;
}

double ResidentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

std::vector<float> Impulse(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> h(n);
    for (size_t i = 0; i < n; ++i)
        h[i] = u(rng) * std::exp(-6.9f * static_cast<float>(i) / static_cast<float>(n));
    return h;
}

double FlopsPerSample(const QmNumerics::BalancedConvolution& engine)
{
    const double channels = engine.IsStereo() ? 2.0 : 1.0;
    double flops = 2.0 * static_cast<double>(engine.HeadLength());
    for (const QmNumerics::SectionPlan& plan : engine.Schedule().sections)
    {
        const double points = 2.0 * static_cast<double>(plan.size);
        flops += (2.0 * 5.0 * points * std::log2(points) + 6.0 * points) / static_cast<double>(plan.size);
    }
    return flops * channels;
}

void Memory()
{
    for (const auto& [seconds, rate] : {std::pair<size_t, size_t>{2, 48000}, {10, 48000}, {20, 48000}, {20, 192000}})
    {
        const size_t n = seconds * rate;
        const std::vector<float> left = Impulse(n, 1), right = Impulse(n, 2);
        const double before = ResidentMegabytes();
        ConvolutionReverb reverb(SchedulerPolicy::Nice, n, left, right, rate, 256);
        // The impulse itself as floats, for scale: its spectra take about twice that.
        const double impulseMegabytes = 2.0 * static_cast<double>(n) * sizeof(float) / 1e6;
        std::printf("%2zu s stereo at %6zu Hz (B 256): %2zu sections, %6.1f MB resident (impulse %5.1f MB)\n", seconds,
                    rate, reverb.Engine().Schedule().sections.size(), ResidentMegabytes() - before, impulseMegabytes);
    }
}

int Run(double impulseSeconds, bool stereo, size_t block, double runSeconds, size_t rate)
{
    sched_param param{};
    param.sched_priority = 70;
    const bool fifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;

    const size_t n = static_cast<size_t>(impulseSeconds * static_cast<double>(rate));
    const std::vector<float> left = Impulse(n, 1), right = Impulse(n, 2);
    QmNumerics::SetDisplaySectionPlans(std::getenv("VORN_SHOW_SECTION_PLANS") != nullptr);
    auto reverb = stereo ? std::make_unique<ConvolutionReverb>(SchedulerPolicy::Realtime, n, left, right, rate, block)
                         : std::make_unique<ConvolutionReverb>(SchedulerPolicy::Realtime, n, left, rate, block);
    reverb->SetBypass(true, true);
    reverb->SetDirectMix(0.0f);
    reverb->SetReverbMix(1.0f);
    QmNumerics::BalancedConvolution& engine = reverb->Engine();

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> inLeft(block), inRight(block), outLeft(block), outRight(block);
    const size_t blocks = static_cast<size_t>(runSeconds * static_cast<double>(rate)) / block;
    const auto period =
        std::chrono::nanoseconds(static_cast<int64_t>(1e9 * static_cast<double>(block) / static_cast<double>(rate)));
    double worstTick = 0.0, tickCpu = 0.0;
    uint64_t blocksThatWaited = 0;
    const double cpuStart = ProcessCpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (size_t b = 0; b < blocks; ++b)
    {
        for (size_t i = 0; i < block; ++i)
        {
            inLeft[i] = u(rng);
            inRight[i] = u(rng);
        }
        const uint64_t waits = engine.AudioWaitCount();
        const double cpu0 = ThreadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        if (stereo)
            reverb->Tick(block, inLeft.data(), inRight.data(), outLeft.data(), outRight.data());
        else
            reverb->Tick(block, inLeft.data(), outLeft.data());
        const auto t1 = std::chrono::steady_clock::now();
        tickCpu += ThreadCpuSeconds() - cpu0;
        if (b >= blocks / 60)  // after the first second or so
            worstTick = std::max(worstTick, std::chrono::duration<double>(t1 - t0).count());
        blocksThatWaited += engine.AudioWaitCount() != waits;
        next += period;
        std::this_thread::sleep_until(next);
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const auto threadCpu = ThreadCpu();
    const double samples = static_cast<double>(blocks * block);
    const double idleStart = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double idle = ProcessCpuSeconds() - idleStart;

    std::printf("%.1f s %s impulse (%zu taps) at %zu Hz, block %zu, %.0f s%s: D %zu, %zu sections on %zu threads\n",
                impulseSeconds, stereo ? "stereo" : "mono", n, rate, block, runSeconds, fifo ? " from SCHED_FIFO" : "",
                engine.HeadLength(), engine.Schedule().sections.size(), engine.SectionThreadCount());
    std::printf("  CPU per sample: %.0f ns all threads, %.0f ns in Tick; estimate %.0f flop/sample (%.2f GFlop/s)\n",
                1e9 * cpu / samples, 1e9 * tickCpu / samples, FlopsPerSample(engine),
                FlopsPerSample(engine) * samples / cpu / 1e9);
    std::printf("  longest Tick %.3f ms (period %.3f ms), blocks that waited %llu of %zu, underruns %llu\n",
                1e3 * worstTick, 1e3 * std::chrono::duration<double>(period).count(),
                static_cast<unsigned long long>(blocksThatWaited), blocks,
                static_cast<unsigned long long>(engine.UnderrunCount()));
    std::printf("  CPU in the 2 s after Tick stops: %.3f s\n", idle);
    std::printf("  CPU per sample by thread (ns), and sleeps per second:");
    for (const ThreadUse& thread : threadCpu)
        std::printf(" %s %.0f (%.0f/s)", thread.name.c_str(), 1e9 * thread.seconds / samples,
                    static_cast<double>(thread.wakeups) / runSeconds);
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "memory") == 0)
    {
        Memory();
        return 0;
    }
    const double impulseSeconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const bool stereo = argc > 2 && std::strcmp(argv[2], "stereo") == 0;
    const size_t block = argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : 64;
    const double runSeconds = argc > 4 ? std::atof(argv[4]) : 10.0;
    const size_t rate = argc > 5 ? static_cast<size_t>(std::atoi(argv[5])) : 48000;
    return Run(impulseSeconds, stereo, block, runSeconds, rate);
}
