/*
 * Feeds the samples to SineFitSums and divides the fitted amplitude by the reference one.
 */
#include "testsupport/SineFit.h"

#include <numbers>

namespace vorn::test {

double FittedSineGain(const std::vector<float>& output, double frequencyHz, double sampleRate, std::size_t from,
                      double amplitude)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    SineFitSums fit;
    // The phase counts from sample 0 even when `from` skips a start-up stretch; with `from` past
    // the end the result is NaN.
    for (std::size_t n = from; n < output.size(); ++n)
        fit.Add(std::sin(w * static_cast<double>(n)), std::cos(w * static_cast<double>(n)), output[n]);
    return fit.Amplitude() / amplitude;
}

}  // namespace vorn::test
