#include "dsp/ShelvingLowCutFilter2.h"

#include <cmath>

#include "dsp/DbToGain.h"

namespace vorn {

void ShelvingLowCutFilter2::SetCutoffFrequency(float frequency)
{
    shelfFrequency_ = frequency;
    if (!off_)
        AudioFilter2::SetCutoffFrequency(frequency);
}

void ShelvingLowCutFilter2::SetLowCutDb(float dB)
{
    lowCutDb_ = dB;
    if (!(dB < 0.0f) && !(dB > 0.0f))
    {
        off_ = true;
        Disable();
        return;
    }
    off_ = false;
    const float g = DbToGainOrZero(dB);
    // b1 takes the root of half the gain; this gives the shelf its slight rise above
    // unity before it settles at the top.
    prototype_ = FilterCoefficients2{1.0, 1.4142135623730951, 1.0, g, std::sqrt(0.5f * g), 1.0};
    AudioFilter2::SetCutoffFrequency(shelfFrequency_);
}

void ShelvingLowCutFilter2::Design(float lowDb, float highDb, float frequency)
{
    // A zero gain would make the level ratio infinite; -200 dB is silence in practice.
    const double gL = DbToGain(std::fmax(lowDb, kSilenceDb));
    const double gH = DbToGain(std::fmax(highDb, kSilenceDb));
    const bool cut = lowDb > highDb;
    const double r = cut ? gL / gH : gH / gL;  // >= 1

    // Bisection for the x in [0, 1] at which |(1 + r x s) / (1 + x s)| at s = j, that is
    // sqrt((1 + r^2 x^2) / (1 + x^2)), equals (r - 1) / 2. f rises from 1 - (r - 1) / 2,
    // so for r <= 3 there is no root and x stays 0 (a flat filter at the lower level).
    auto f = [r](double x) { return std::sqrt((1.0 + r * r * x * x) / (1.0 + x * x)) - (r - 1.0) * 0.5; };
    double lo = 0.0;
    double hi = 1.0;
    for (;;)
    {
        const double mid = (lo + hi) * 0.5;
        if (f(mid) < 0.0)
        {
            const bool done = hi - mid < 1e-12;
            lo = mid;
            if (done)
                break;
        }
        else
        {
            if (mid - lo < 1e-12)
                break;
            hi = mid;
        }
    }
    const double x = lo;

    if (cut)
        prototype_ = FilterCoefficients2{x, 1.0, 0.0, r * gH * x, gH, 0.0};
    else
        prototype_ = FilterCoefficients2{1.0, x, 0.0, gL, r * gL * x, 0.0};
    shelfFrequency_ = frequency;
    AudioFilter2::SetCutoffFrequency(frequency);
}

}  // namespace vorn
