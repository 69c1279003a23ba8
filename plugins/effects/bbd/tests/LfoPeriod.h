// The bucket-brigade models' tests measure their triangle LFO the same way:
// the period from its rising zero crossings while the model runs on silence.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace vorn::bbd::test {

// The mean distance in samples between rising zero crossings of
// model.LfoOutput() over `samples` ticks of silence; a failure, and NaN, when
// the output leaves -1 to 1 or fewer than three crossings come.
template <class Model>
double LfoPeriodInSamples(Model& model, std::size_t samples)
{
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> crossings;
    float previous = model.LfoOutput();
    for (std::size_t n = 0; n < samples; ++n)
    {
        model.Tick(0.0f);
        const float now = model.LfoOutput();
        if (std::abs(now) > 1.0f)
        {
            ADD_FAILURE() << "LFO output " << now << " at sample " << n;
            return kNone;
        }
        if (previous < 0.0f && now >= 0.0f)
            crossings.push_back(static_cast<double>(n));
        previous = now;
    }
    if (crossings.size() < 3)
    {
        ADD_FAILURE() << crossings.size() << " rising zero crossings";
        return kNone;
    }
    return (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
}

}  // namespace vorn::bbd::test
