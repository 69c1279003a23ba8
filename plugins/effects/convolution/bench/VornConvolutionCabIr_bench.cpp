// Cost of the cabinet impulse loader per sample at 48 kHz in blocks of 64,
// with the bundle's 200 ms cabinet in one, two or three slots (each slot adds
// to one mixed impulse, so the cost should not grow with the slots), loaded
// without a host worker before timing starts. ns_per_sample is the audio
// thread's Run; process_cpu_ns_per_sample adds the engine's section and
// assembly threads (the whole process's CPU time over the timed blocks).
#include <lv2/atom/atom.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugins/bench/PluginBench.h"
#include "plugins/effects/convolution/VornConvolutionCabIr.h"

namespace {

using namespace vorn::plugin_bench;

double ProcessCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void SetImpulse(vorn::VornConvolutionCabIr& plugin, const char* key, const std::string& path)
{
    std::vector<std::uint8_t> atom(sizeof(LV2_Atom) + path.size() + 1);
    auto* header = reinterpret_cast<LV2_Atom*>(atom.data());
    header->size = static_cast<std::uint32_t>(path.size() + 1);
    header->type = plugin.MapURI(LV2_ATOM__Path);
    std::copy(path.begin(), path.end(), atom.begin() + sizeof(LV2_Atom));
    plugin.OnPatchSet(plugin.MapURI(key), header);
}

void BM_CabIr(benchmark::State& state)
{
    const std::string cabinet =
        (std::filesystem::path(VORN_IMPULSE_SOURCE_DIR) / "CabIR" / "Vorn 4x12 Closed Back.wav").string();
    const char* keys[] = {vorn::uris::kCabIrImpulseFile, vorn::uris::kCabIrImpulseFile2,
                          vorn::uris::kCabIrImpulseFile3};
    const char* levels[] = {"level1", "level2", "level3"};
    const auto slots = static_cast<int>(state.range(0));

    Urids urids;
    vorn::VornConvolutionCabIr plugin(kRate, "/nonexistent", urids.Features());
    Rig rig(vorn::cab_ir_ports::kPorts, 48000, Plucks);
    for (int k = 0; k < slots; ++k)
        rig.Set(levels[k], -6.0f);
    rig.Connect(plugin);
    plugin.Activate();
    for (int k = 0; k < slots; ++k)
        SetImpulse(plugin, keys[k], cabinet);
    plugin.Run(kBlock);  // no host worker: the load runs here
    if (plugin.LoadState() != 1.0f)
    {
        state.SkipWithError("the impulse did not load");
        return;
    }
    const double cpuStart = ProcessCpuNs();
    for (auto _ : state)
    {
        plugin.Run(kBlock);
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations() * kBlock);
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["process_cpu_ns_per_sample"] = (ProcessCpuNs() - cpuStart) / samples;
}
BENCHMARK(BM_CabIr)->Arg(1)->Arg(2)->Arg(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
