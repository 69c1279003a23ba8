// The recorders' audio-thread cost per sample while recording and while
// playing the take back (48 kHz, blocks of 64, the plug-in driven directly),
// and the time from stop to the finished file of a 60 s stereo take in each
// format. Takes go to /tmp/ (no file browser) and are removed.
//
// The audio thread runs far faster than real time here, so each timed burst
// is 1.5 s of audio: what the engine's pool holds for a take, and less than
// the two seconds a cue decodes ahead. Between bursts the background thread
// catches up, untimed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plugins/recording/recorder/VornRecord.h"
// After the plug-in's header, which brings the LV2 types it uses.
#include "plugins/bench/PluginBench.h"

namespace {

using namespace vorn::plugin_bench;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBurstBlocks = 1125;  // 1.5 s

// A recorder that says when its take is saved.
template <class Base>
class Watched : public Base
{
public:
    using Base::Base;
    void OnProcessorRecordingComplete(const char* path) override
    {
        take = path;
        Base::OnProcessorRecordingComplete(path);
    }
    bool Playing() const { return this->playLamp.shown != 0.0f || this->time.value > 0.0f; }
    std::string take;
};

template <class Plugin>
void Press(Rig& rig, Plugin& plugin, const char* button)
{
    rig.Set(button, 1.0f);
    plugin.Run(kBlock);
    rig.Set(button, 0.0f);
    plugin.Run(kBlock);
}

template <class Plugin>
void WaitForTake(Rig& rig, Plugin& plugin)
{
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (plugin.take.empty() && Clock::now() < deadline)
    {
        plugin.Run(kBlock);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)rig;
}

// The takes are removed once the plug-in is done with them (it cues each
// take as soon as it is saved).
std::vector<std::string> takes;

template <class Plugin>
void Remove(Plugin& plugin)
{
    if (!plugin.take.empty())
        takes.push_back(plugin.take);
    plugin.take.clear();
}

void RemoveTakes()
{
    for (const std::string& t : takes)
        std::filesystem::remove(t);
    takes.clear();
}

template <class Plugin>
void Recording(benchmark::State& state, const std::span<const vorn::portgen::Port> ports)
{
    Urids urids;
    Watched<Plugin> plugin(kRate, "/tmp", urids.Features());
    Rig rig(ports, 48000, Plucks);
    rig.Set("format", 1.0f);
    rig.Connect(plugin);
    plugin.Activate();
    for (auto _ : state)
    {
        Press(rig, plugin, "record");
        const auto start = Clock::now();
        for (std::uint64_t b = 0; b < kBurstBlocks; ++b)
            plugin.Run(kBlock);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        Press(rig, plugin, "stop");
        WaitForTake(rig, plugin);
        Remove(plugin);
    }
    plugin.Deactivate();
    Remove(plugin);
    RemoveTakes();
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBurstBlocks * kBlock),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Plugin>
void Playing(benchmark::State& state, const std::span<const vorn::portgen::Port> ports)
{
    Urids urids;
    Watched<Plugin> plugin(kRate, "/tmp", urids.Features());
    Rig rig(ports, 48000, Plucks);
    rig.Set("format", 1.0f);
    rig.Connect(plugin);
    plugin.Activate();
    // A 10 s take to play.
    Press(rig, plugin, "record");
    for (std::uint64_t b = 0; b < 7500; ++b)
    {
        plugin.Run(kBlock);
        if (b % 100 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Press(rig, plugin, "stop");
    WaitForTake(rig, plugin);
    for (auto _ : state)
    {
        // From the start, once the cue has its two seconds decoded.
        Press(rig, plugin, "play");
        const auto ready = Clock::now() + std::chrono::seconds(10);
        while (!plugin.Playing() && Clock::now() < ready)
        {
            plugin.Run(kBlock);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto start = Clock::now();
        for (std::uint64_t b = 0; b < kBurstBlocks; ++b)
            plugin.Run(kBlock);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        Press(rig, plugin, "stop");
    }
    plugin.Deactivate();
    Remove(plugin);
    RemoveTakes();
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBurstBlocks * kBlock),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RecordingMono(benchmark::State& s)
{
    Recording<vorn::VornRecordMono>(s, vorn::record_ports::kMonoTable.ports);
}
void BM_RecordingStereo(benchmark::State& s)
{
    Recording<vorn::VornRecordStereo>(s, vorn::record_ports::kPorts);
}
void BM_PlayingMono(benchmark::State& s)
{
    Playing<vorn::VornRecordMono>(s, vorn::record_ports::kMonoTable.ports);
}
void BM_PlayingStereo(benchmark::State& s)
{
    Playing<vorn::VornRecordStereo>(s, vorn::record_ports::kPorts);
}
BENCHMARK(BM_RecordingMono)->UseManualTime()->Iterations(20);
BENCHMARK(BM_RecordingStereo)->UseManualTime()->Iterations(20);
BENCHMARK(BM_PlayingMono)->UseManualTime()->Iterations(20);
BENCHMARK(BM_PlayingStereo)->UseManualTime()->Iterations(20);

// Stop to finished file for a 60 s stereo take, per format (0 16-bit WAV,
// 1 float WAV, 2 FLAC, 3 MP3); the take is fed paced at ten times real time.
void BM_StopToFile(benchmark::State& state)
{
    Urids urids;
    Watched<vorn::VornRecordStereo> plugin(kRate, "/tmp", urids.Features());
    Rig rig(vorn::record_ports::kPorts, 48000, Plucks);
    rig.Set("format", static_cast<float>(state.range(0)));
    rig.Connect(plugin);
    plugin.Activate();
    for (auto _ : state)
    {
        Press(rig, plugin, "record");
        for (std::uint64_t b = 0; b < 45000; ++b)
        {
            plugin.Run(kBlock);
            if (b % 75 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto start = Clock::now();
        Press(rig, plugin, "stop");
        WaitForTake(rig, plugin);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        Remove(plugin);
    }
    plugin.Deactivate();
    RemoveTakes();
}
BENCHMARK(BM_StopToFile)
    ->ArgName("format")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
