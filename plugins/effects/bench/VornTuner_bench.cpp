// Cost of the tuner's Run per sample at 48 kHz in blocks of 64, with no host
// worker, so each job (a pitch detection on 4096 decimated samples, about
// fifteen a second) runs inside Run and counts, as in lv2file: the whole cost.
// With detecting 0 the frames stay under the threshold (0 dB), so only the
// anti-alias filter, the decimation and the frame copies are left.
#include "framework/util/FloatingPointMode.h"
#include "plugins/effects/VornTuner.h"
#include "plugins/effects/bench/EffectBench.h"

namespace {

using namespace vorn::effects::bench;

void BM_Tuner(benchmark::State& state)
{
    const bool detecting = state.range(0) != 0;
    Urids urids;
    vorn::VornTuner plugin(kRate, "/tmp", urids.Features());
    Rig rig(vorn::tuner_ports::kPorts, 48000, Plucks);
    rig.Set("threshold", detecting ? -60.0f : 0.0f);
    // As the host runs it.
    const vorn::ScopedFlushDenormals flushDenormals;
    rig.Run(state, plugin);
}
BENCHMARK(BM_Tuner)->ArgName("detecting")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
