// Speed of the numerics that run per audio sample.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include <cmath>
#include <complex>
#include <numbers>

#include "dsp/Fft.h"
#include "dsp/PitchDetector.h"
#include "dsp/TubeStageApproximation.h"

namespace {

// One table lookup per call, over inputs that sweep the whole table and
// beyond it (the gain stage feeds it every oversampled sample).
void BM_TubeStageAt(benchmark::State& state)
{
    std::vector<double> inputs(4096);
    for (size_t i = 0; i < inputs.size(); ++i)
        inputs[i] = -12.0 + 24.0 * static_cast<double>(i) / static_cast<double>(inputs.size());
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(QmNumerics::gTubeStageApproximation.At(inputs[i]));
        i = (i + 1) & (inputs.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TubeStageAt);

// One analysis as the tuner runs it: 4096 samples at 24000 Hz (two
// transforms of 8192 points and the lag search), here a plucked low E.
void BM_PitchDetectorTunerFrame(benchmark::State& state)
{
    QmNumerics::PitchDetector detector(24000, 4096);
    std::vector<float> frame(4096);
    for (size_t i = 0; i < frame.size(); ++i)
    {
        const double t = static_cast<double>(i) / 24000.0;
        double x = 0.0;
        for (int h = 1; h <= 12; ++h)
            x += std::exp(-0.3 * h) / h * std::sin(2.0 * std::numbers::pi * 82.41 * h * t);
        frame[i] = static_cast<float>(0.3 * x);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(detector.detectPitch(frame));
}
BENCHMARK(BM_PitchDetectorTunerFrame)->Unit(benchmark::kMicrosecond);

void BM_Fft8192(benchmark::State& state)
{
    QmNumerics::Fft fft;
    fft.SetSize(8192);
    std::vector<std::complex<double>> in(8192), out(8192);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = {std::sin(0.01 * static_cast<double>(i)), 0.0};
    for (auto _ : state)
    {
        fft.Compute(in, out, QmNumerics::Fft::forward);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Fft8192)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
