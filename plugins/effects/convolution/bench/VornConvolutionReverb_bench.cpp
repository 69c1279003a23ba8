// Cost of the convolution reverbs per sample at 48 kHz in blocks of 64: a
// 1.5 s impulse of decaying noise (stereo on the stereo reverb), loaded
// without a host worker before timing starts. The blocks are paced in real
// time, as a host's audio thread runs them, because the engine's section
// threads work beside it: "audio" is the CPU time of the thread calling Run,
// "process" that of every thread of the process (the engine's included).
#include <lv2/atom/atom.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/WavWriter.h"
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/convolution/VornConvolutionReverb.h"

namespace {

using namespace vorn::plugin_bench;

std::string WriteImpulse(int channels)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vorn-bench-impulse-" + std::to_string(channels) + ".wav")).string();
    vorn::AudioData clip(48000, static_cast<std::size_t>(channels), 72000);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (int c = 0; c < channels; ++c)
    {
        for (std::size_t i = 0; i < clip.GetFrameCount(); ++i)
            clip.Channel(static_cast<std::size_t>(c))[i] =
                noise(random) * std::exp(-5.75f * static_cast<float>(i) / 48000.0f);
    }
    vorn::WavWriter writer;
    writer.Open(path);
    writer.Write(clip, false);
    writer.Close();
    return path;
}

// patch:Set of the impulse file, handed to the plug-in as the framework would.
template <class Plugin>
void SetImpulse(Plugin& plugin, const std::string& path, LV2_URID pathType)
{
    std::vector<std::uint8_t> atom(sizeof(LV2_Atom) + path.size() + 1);
    auto* header = reinterpret_cast<LV2_Atom*>(atom.data());
    header->size = static_cast<std::uint32_t>(path.size() + 1);
    header->type = pathType;
    std::copy(path.begin(), path.end(), atom.begin() + sizeof(LV2_Atom));
    plugin.OnPatchSet(plugin.MapURI(vorn::uris::kImpulseFile), header);
}

template <class Plugin>
void RunReverb(benchmark::State& state, std::span<const vorn::portgen::Port> ports, int channels)
{
    Urids urids;
    Plugin plugin(kRate, "/nonexistent", urids.Features());
    Rig rig(ports, 48000, Plucks);
    rig.Connect(plugin);
    plugin.Activate();
    SetImpulse(plugin, WriteImpulse(channels), plugin.MapURI(LV2_ATOM__Path));
    plugin.Run(kBlock);  // no host worker: the load runs here
    if (plugin.LoadState() != 1.0f)
    {
        state.SkipWithError("the impulse did not load");
        return;
    }
    // One block every 64 / 48000 s, as a host's audio thread.
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::nanoseconds(static_cast<long>(1e9 * kBlock / kRate));
    rig.Run(state, plugin,
            [&](std::uint64_t block) { std::this_thread::sleep_until(start + period * static_cast<long>(block)); });
}

void BM_ConvolutionReverbMono(benchmark::State& state)
{
    RunReverb<vorn::VornConvolutionReverbMono>(state, vorn::convolution_reverb_ports::kMonoPorts, 1);
}
BENCHMARK(BM_ConvolutionReverbMono)->Name("ConvolutionReverbMono/audio");
BENCHMARK(BM_ConvolutionReverbMono)->Name("ConvolutionReverbMono/process")->MeasureProcessCPUTime();

void BM_ConvolutionReverbStereo(benchmark::State& state)
{
    RunReverb<vorn::VornConvolutionReverbStereo>(state, vorn::convolution_reverb_ports::kStereoPorts, 2);
}
BENCHMARK(BM_ConvolutionReverbStereo)->Name("ConvolutionReverbStereo/audio");
BENCHMARK(BM_ConvolutionReverbStereo)->Name("ConvolutionReverbStereo/process")->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
