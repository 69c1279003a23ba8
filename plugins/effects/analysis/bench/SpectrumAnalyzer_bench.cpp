// Cost of the spectrum analyser at 48 kHz in blocks of 64: the audio thread's
// share per sample with a subscriber and without (a threaded host's worker
// does the jobs: here they are left undone, as a host that never answers
// would), the whole per-sample cost with no host worker (every job inside
// Run, as in lv2file), and one job's time (16384-point transform, levels,
// peak hold and both texts).
#include <lv2/atom/atom.h>
#include <lv2/worker/worker.h>

#include "framework/util/FloatingPointMode.h"
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/analysis/SpectrumAnalyzer.h"
#include "plugins/effects/analysis/SpectrumTask.h"

namespace {

using namespace vorn::plugin_bench;

void Subscribe(vorn::SpectrumAnalyzer& plugin)
{
    const LV2_Atom_Bool on{{sizeof(int32_t), plugin.MapURI(LV2_ATOM__Bool)}, 1};
    plugin.OnPatchSet(plugin.MapURI(vorn::uris::kSpectrumEnable), &on.atom);
}

// A host worker that takes every request and never runs it: what is left in
// Run is the audio thread's own share (copy, capture, the job cycle).
LV2_Worker_Status AcceptAndForget(LV2_Worker_Schedule_Handle, uint32_t, const void*)
{
    return LV2_WORKER_SUCCESS;
}

void RunAnalyser(benchmark::State& state, bool subscribed, bool hostWorker)
{
    Urids urids;
    LV2_Worker_Schedule schedule{nullptr, AcceptAndForget};
    const LV2_Feature worker{LV2_WORKER__schedule, &schedule};
    const LV2_Feature* features[] = {urids.Features()[0], hostWorker ? &worker : nullptr, nullptr};
    vorn::SpectrumAnalyzer plugin(kRate, "/tmp", features);
    if (subscribed)
        Subscribe(plugin);
    Rig rig(vorn::spectrum_ports::kPorts, 48000, Plucks);
    const vorn::ScopedFlushDenormals flushDenormals;
    rig.Run(state, plugin);
}

void BM_SpectrumAudioThread(benchmark::State& state)
{
    RunAnalyser(state, state.range(0) != 0, true);
}
BENCHMARK(BM_SpectrumAudioThread)->ArgName("subscribed")->Arg(0)->Arg(1);

// Without a host worker every job runs inside Run (the response is not sent:
// no notify buffer).
void BM_SpectrumWithJobsInRun(benchmark::State& state)
{
    RunAnalyser(state, true, false);
}
BENCHMARK(BM_SpectrumWithJobsInRun);

void BM_SpectrumJob(benchmark::State& state)
{
    const std::size_t n = vorn::SpectrumAnalyzer::kFftSize;
    std::vector<float> ring(24000 + n);
    for (std::size_t i = 0; i < ring.size(); ++i)
        ring[i] = Plucks(0, i);
    vorn::analysis::SpectrumTask task(kRate, n, 3200);
    for (auto _ : state)
    {
        task.Capture(ring.data(), ring.size(), 5000, false, 20.0f, 20000.0f);
        task.Calculate(0.0f);
        benchmark::DoNotOptimize(task.SpectrumText().data());
    }
}
BENCHMARK(BM_SpectrumJob)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
