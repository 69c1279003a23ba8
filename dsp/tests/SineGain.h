// Measures what a running filter does to a sine: the steady-state linear gain,
// from a least-squares fit of A sin + B cos + C to the output after the start-up
// transient has died away (ToDb comes with the fit). Header-only, for the DSP
// tests.
#pragma once

#include <cmath>
#include <numbers>

#include "testsupport/SineFit.h"

namespace vorn::test {

// `step` maps one input sample (double) to one output sample (double).
template <typename Step>
double MeasureSineGain(Step&& step, double frequencyHz, double sampleRate, double settleSeconds = 1.0,
                       double measureSeconds = 0.5)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const long settle = static_cast<long>(settleSeconds * sampleRate);
    const long measure = static_cast<long>(measureSeconds * sampleRate);
    SineFitSums fit;
    for (long n = 0; n < settle + measure; ++n)
    {
        const double s = std::sin(w * static_cast<double>(n));
        const double y = step(s);
        if (n >= settle)
            fit.Add(s, std::cos(w * static_cast<double>(n)), y);
    }
    return fit.Amplitude();
}

}  // namespace vorn::test
