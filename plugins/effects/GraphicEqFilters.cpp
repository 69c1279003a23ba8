/*
 * Lays out a row of adjoining frequency bands and builds each one from recursive sections that
 * share its gain. A band turns its edges and gain into C and K, and its sections read both through
 * a pointer back to it, caching only n_. A gain change therefore has to go through the band's
 * SetGain, which renews C and K first and then n_ in every section.
 */
#include "plugins/effects/GraphicEqFilters.h"

#include <cmath>
#include <numbers>

#include "dsp/FilterFrequency.h"

namespace vorn::holters_graphic_eq {

// The angle depends only on m and the order: with order 4, m = 1 gives 0.375 pi and m = 2 gives
// 0.125 pi.
Section::Section(const ShelvingBandFilter& band, std::uint64_t m, std::uint64_t order, double cosCentre)
    : band_(&band), m_(m), order_(order), c0_(cosCentre),
      alpha_((0.5 - (static_cast<double>(m) - 0.5) / static_cast<double>(order)) * std::numbers::pi),
      cosAlpha_(std::cos(alpha_))
{}

void Section::updateGainParams(double /*gain*/)
{
    const double C = band_->C();
    n_ = 1.0 / (1.0 + C * (2.0 * cosAlpha_ + C));
}

double Section::Process(double x)
{
    const double C = band_->C();
    const double K = band_->K();
    const double D = 2.0 * s1_ + s2_;
    const double F = s2_ - 2.0 * s1_;
    const double E = ((C * D - 2.0 * cosAlpha_ * s2_ - x) * C + F) * n_;
    // At unity gain K is 0 and y is simply x, yet the state below still advances, so a later gain
    // change finds it current.
    const double y = x + K * ((K + 2.0) * C * (D - E) - 2.0 * cosAlpha_ * (s2_ + E));
    const double nextP = c0_ * P_ + p_;
    const double nextQ = c0_ * Q_ + q_;
    const double oldS1 = s1_;
    p_ = -E;
    P_ = nextP;
    q_ = oldS1;
    Q_ = nextQ;
    // The next s1_ and s2_ depend on the state alone, not on the next input, so they are prepared
    // here. s2_ needs the previous s1_, hence the copy taken above.
    s1_ = c0_ * (c0_ * nextP - E) - nextP;
    s2_ = c0_ * (c0_ * nextQ + oldS1) - nextQ;
    return y;
}

void Section::Clear()
{
    p_ = P_ = q_ = Q_ = s1_ = s2_ = 0.0;
}

ShelvingBandFilter::ShelvingBandFilter(double sampleRate, double lowerHz, double upperHz) : sampleRate_(sampleRate)
{
    // Edges past Nyquist would make tan() below blow up or change sign.
    const double period = 1.0 / sampleRate;
    const double top = detail::kMaxDesignFraction * sampleRate;
    inert_ = lowerHz >= top;
    const double lower = detail::InsideNyquist(lowerHz, period);
    const double upper = detail::InsideNyquist(upperHz, period);
    const double radiansPerHz = 2.0 * std::numbers::pi / sampleRate;
    omegaLower_ = radiansPerHz * lower;
    omegaUpper_ = radiansPerHz * upper;
    deltaOmega_ = omegaUpper_ - omegaLower_;
    t_ = std::tan(deltaOmega_ / 2.0);
    // Geometric mean of the edges after tangent warping: half-angle tangents of 0.1 and 0.4 give
    // 0.2, so the centre is 2 atan(0.2).
    omega0_ = 2.0 * std::atan(std::sqrt(std::tan(omegaLower_ / 2.0) * std::tan(omegaUpper_ / 2.0)));
    const double c0 = std::cos(omega0_);
    sections_.reserve(sectionCount_);
    for (std::uint64_t m = 1; m <= sectionCount_; ++m)
        sections_.emplace_back(*this, m, order_, c0);
    // Needs t_ and the sections, so it comes last.
    SetGain(1.0);
}

void ShelvingBandFilter::SetGain(double g)
{
    if (g == g_)
        return;
    g_ = g;
    const double n = static_cast<double>(order_);
    // g is a linear factor and must be above zero. For n = 4 and g = 16, K_ becomes 1 and C_ about
    // 0.707 t_.
    C_ = std::pow(1.0 / g, 0.5 / n) * t_;
    K_ = std::pow(g, 1.0 / n) - 1.0;
    for (Section& s : sections_)
        s.updateGainParams(g);
}

void ShelvingBandFilter::Clear()
{
    for (Section& s : sections_)
        s.Clear();
}

GraphicEq::GraphicEq(double sampleRate, std::uint64_t bands, double firstCentreHz, double ratio)
    : bandCount_(bands), firstCentreHz_(firstCentreHz), ratio_(ratio), sampleRate_(sampleRate)
{
    const double halfStep = std::sqrt(ratio);
    double centre = firstCentreHz;
    bands_.reserve(bands);
    for (std::uint64_t i = 0; i < bands; ++i)
    {
        // Neighbours meet at the same edge: with ratio 2, a centre of 1000 Hz spans about 707 to
        // 1414, and the next starts at 1414.
        const double lower = centre / halfStep;
        const double upper = (i + 1 == bands && bands > 1) ? kTopEdgeHz : centre * halfStep;
        // Held by pointer because the sections keep their band's address, which must not change.
        bands_.push_back(std::make_unique<ShelvingBandFilter>(sampleRate, lower, upper));
        centre *= ratio;
    }
}

void GraphicEq::Clear()
{
    for (const std::unique_ptr<ShelvingBandFilter>& b : bands_)
        b->Clear();
}

}  // namespace vorn::holters_graphic_eq
