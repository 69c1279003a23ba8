/*
 * Searches upwards for the lowest filter order whose stop-band level is low enough, redesigning
 * the inherited filter at each try.
 */
#include "dsp/ChebyshevDownsamplingFilter.h"

#include <cmath>
#include <complex>
#include <stdexcept>

namespace vorn {

namespace {

[[noreturn]] void Fail()
{
    throw std::invalid_argument("Downsampling filter design failed.");
}

}  // namespace

double ChebyshevDownsamplingFilter::Design(double sampleRate, double rippleDb, double cutoffHz, double stopDb,
                                           double stopHz)
{
    // The negated comparisons also reject NaN, and the check precedes setup, so refused arguments
    // leave the previous design intact.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || !(cutoffHz > 0.0) || !(rippleDb > 0.0) ||
        !std::isfinite(rippleDb) || !(stopHz >= 0.0))
        Fail();
    double cutoff = cutoffHz / sampleRate;
    if (!(cutoff < kMaxCutoffFraction))
        cutoff = kMaxCutoffFraction;
    double stop = stopHz / sampleRate;
    if (stop > 0.5)
        stop = 0.5;

    for (int order = 2; order <= 19; ++order)
    {
        setup(order, cutoff, rippleDb);
        // std::norm is already |H|^2, hence the factor 10 rather than 20.
        const double level = 10.0 * std::log10(std::norm(response(stop)));
        if (level < stopDb)
            return level;
    }
    Fail();
}

}  // namespace vorn
