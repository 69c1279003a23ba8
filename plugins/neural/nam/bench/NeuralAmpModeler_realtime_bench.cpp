// The neural amp modeller in a real-time loop, as a host's audio thread runs
// it: 48 kHz, one Run per period, each started at its deadline (a late one
// starts at once; the loop never bursts to catch up), with the standard
// WaveNet model, blocks of 64 and 128, the host's maximum block 64, 2048 or
// not given (no nominal length, as jalv), the model on the audio thread
// (foreground) or on the plug-in's own thread (background). Per case:
//   overruns        Runs that took longer than the period
//   longest_run_us  the longest Run
//   mean_run_us     the mean Run
//   late_blocks     background blocks whose output was not ready (the model
//                   stage passed its input instead)
//   late_after_1s   of those, the ones after the first second (the model's
//                   first runs on its thread are slow: cold caches and pages)
//   latency         samples background processing adds
//   load1           the machine's load average over the last minute, at the end
//
// Start it with two CPUs, e.g. `taskset -c 6,7`: the loop runs on the first,
// the model's thread on the second. The loop asks for SCHED_FIFO 80 (above the
// model thread's round-robin 75, as a host's audio thread would be) and runs
// without it when refused (counter rt_priority 0). VORN_RT_SECONDS sets the
// seconds of audio per case (default 6).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "framework/util/FloatingPointMode.h"
#include "plugins/neural/nam/NamBackgroundProcessor.h"
#include "plugins/neural/nam/NeuralAmpModeler.h"

namespace {

constexpr double kRate = 48000;
constexpr const char* kModel = "nam/wavenet_a1_standard.nam";

std::filesystem::path SharedModel(const char* file)
{
    if (const char* env = std::getenv("VORN_SHARED_DIR"); env && *env)
        return std::filesystem::path(env) / "models" / file;
    return std::filesystem::path(VORN_SHARED_DIR_DEFAULT) / "models" / file;
}

// urid:map and the options: the maximum block when given (0: none), never a
// nominal length.
class Features
{
public:
    explicit Features(std::int32_t maxBlock) : maxBlock_(maxBlock), map_{this, &Features::Map}
    {
        std::size_t n = 0;
        if (maxBlock_ > 0)
        {
            options_[n++] = {
                LV2_OPTIONS_INSTANCE,     0,         Map(this, LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t),
                Map(this, LV2_ATOM__Int), &maxBlock_};
            options_[n++] = {
                LV2_OPTIONS_INSTANCE,     0,         Map(this, LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t),
                Map(this, LV2_ATOM__Int), &minBlock_};
        }
        options_[n] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        mapFeature_ = {LV2_URID__map, &map_};
        optionsFeature_ = {LV2_OPTIONS__options, options_};
        features_[0] = &mapFeature_;
        features_[1] = &optionsFeature_;
        features_[2] = nullptr;
    }
    const LV2_Feature* const* Get() const { return features_; }

private:
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto* self = static_cast<Features*>(handle);
        return self->ids_.emplace(uri, static_cast<LV2_URID>(self->ids_.size() + 1)).first->second;
    }
    std::int32_t maxBlock_;
    std::int32_t minBlock_ = 1;
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_;
    LV2_Options_Option options_[3]{};
    LV2_Feature mapFeature_{};
    LV2_Feature optionsFeature_{};
    const LV2_Feature* features_[3]{};
};

// A plucked low E every second.
std::vector<float> Guitar(std::size_t frames)
{
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i % 48000) / kRate;
        x[i] = static_cast<float>(0.5 * std::exp(-3.0 * t) * std::sin(2.0 * M_PI * 82.41 * t));
    }
    return x;
}

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void SleepUntil(double when)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(when);
    t.tv_nsec = static_cast<long>((when - static_cast<double>(t.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0)
    {}
}

// The CPUs the program was started on, in order.
const std::vector<int>& StartCpus()
{
    static const std::vector<int> cpus = [] {
        std::vector<int> list;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &set))
                    list.push_back(c);
        return list;
    }();
    return cpus;
}

void PinTask(pid_t task, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(task, sizeof set, &set);
}

// Pins every model thread of the process to `cpu`.
void PinModelThreads(int cpu)
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return;
    while (dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::string comm;
        std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), comm);
        if (comm == vorn::nam_impl::NamBackgroundProcessor::kThreadName)
            PinTask(static_cast<pid_t>(std::atoi(entry->d_name)), cpu);
    }
    closedir(tasks);
}

// Arguments: block, the host's maximum block (0: none given), background (0/1).
void BM_RealTimeLoop(benchmark::State& state)
{
    const auto path = SharedModel(kModel);
    if (!std::filesystem::exists(path))
    {
        state.SkipWithError(("model file not found: " + path.string()).c_str());
        return;
    }
    const auto block = static_cast<std::uint32_t>(state.range(0));
    const auto maxBlock = static_cast<std::int32_t>(state.range(1));
    const bool background = state.range(2) != 0;
    double seconds = 6.0;
    if (const char* env = std::getenv("VORN_RT_SECONDS"); env && std::atof(env) > 0.0)
        seconds = std::atof(env);

    const std::vector<int>& cpus = StartCpus();
    if (!cpus.empty())
        PinTask(0, cpus.front());
    sched_param fifo{};
    fifo.sched_priority = 80;
    const bool realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;

    Features features(maxBlock);
    auto plugin = std::make_unique<vorn::NeuralAmpModeler>(kRate, "/tmp", features.Get());
    // Controls in port order (0 to 16): neutral, the model at full size; then
    // audio and atom ports.
    std::vector<float> controls = {0.0f, -35.0f, 1.0f, 0.0f,  -120.0f, 0.0f, 0.0f, 3.0f, 5.0f,
                                   5.0f, 5.0f,   0.0f, -6.0f, 0.0f,    0.0f, 0.0f, 0.0f};
    controls[6] = background ? 1.0f : 0.0f;
    std::vector<float> in(block), out(block);
    std::vector<std::uint64_t> control(64, 0), notify(1024, 0);
    reinterpret_cast<LV2_Atom_Sequence*>(control.data())->atom.size = sizeof(LV2_Atom_Sequence_Body);
    for (std::uint32_t i = 0; i < controls.size(); ++i)
        plugin->ConnectPort(i, &controls[i]);
    plugin->ConnectPort(17, in.data());
    plugin->ConnectPort(18, out.data());
    plugin->ConnectPort(19, control.data());
    plugin->ConnectPort(20, notify.data());
    plugin->RequestLoad(path.c_str(), 1.0f);  // recorded; Activate loads it
    plugin->Activate();
    if (cpus.size() > 1)
        PinModelThreads(cpus[1]);

    const auto runs = static_cast<std::size_t>(seconds * kRate / block);
    const std::vector<float> guitar = Guitar(runs * block);
    const double period = block / kRate;
    auto* notifySequence = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());
    std::size_t overruns = 0;
    std::uint64_t lateAfterFirstSecond = 0;
    const auto firstSecond = static_cast<std::size_t>(kRate / block);
    double longest = 0.0, total = 0.0;
    const std::uint64_t lateBefore = plugin->LateBlocks();
    {
        const vorn::ScopedFlushDenormals flushDenormals;  // as the framework runs every plug-in
        for (auto _ : state)
        {
            double deadline = Now() + period;
            for (std::size_t r = 0; r < runs; ++r)
            {
                SleepUntil(deadline);
                std::copy(guitar.begin() + static_cast<std::ptrdiff_t>(r * block),
                          guitar.begin() + static_cast<std::ptrdiff_t>((r + 1) * block), in.begin());
                notifySequence->atom.size = static_cast<std::uint32_t>(notify.size() * 8 - sizeof(LV2_Atom));
                const std::uint64_t lateSoFar = plugin->LateBlocks();
                const double start = Now();
                plugin->Run(block);
                const double end = Now();
                if (r >= firstSecond)
                    lateAfterFirstSecond += plugin->LateBlocks() - lateSoFar;
                benchmark::DoNotOptimize(out.data());
                const double took = end - start;
                total += took;
                longest = std::max(longest, took);
                if (took > period)
                    ++overruns;
                deadline = std::max(deadline + period, end);
            }
            state.SetIterationTime(static_cast<double>(runs) * period);
        }
    }
    const std::uint64_t late = plugin->LateBlocks() - lateBefore;
    const std::uint32_t latency = background ? plugin->BackgroundLatency() : 0;
    plugin->Deactivate();
    plugin.reset();
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);

    double load[1] = {0.0};
    getloadavg(load, 1);
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["overruns"] = static_cast<double>(overruns);
    state.counters["longest_run_us"] = 1e6 * longest;
    state.counters["mean_run_us"] = runs ? 1e6 * total / static_cast<double>(runs) : 0.0;
    state.counters["period_us"] = 1e6 * period;
    state.counters["late_blocks"] = static_cast<double>(late);
    state.counters["late_after_1s"] = static_cast<double>(lateAfterFirstSecond);
    state.counters["latency"] = latency;
    state.counters["rt_priority"] = realTime ? 1.0 : 0.0;
    state.counters["load1"] = load[0];
}

// Foreground then background for each host, so the two run side by side.
void Cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"block", "max", "bg"});
    const std::int64_t hosts[][2] = {{64, 64}, {64, 2048}, {64, 0}, {128, 2048}, {128, 0}};
    for (const auto& host : hosts)
        for (std::int64_t background : {0, 1})
            b->Args({host[0], host[1], background});
}

BENCHMARK(BM_RealTimeLoop)->Apply(Cases)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
