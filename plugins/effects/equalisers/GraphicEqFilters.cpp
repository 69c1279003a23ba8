/*
 * Runs a signal through cascaded band filters, one sample or one block at a time. Setting a band's
 * gain gives it new C and K values, from which its sections refresh their normalisation. The block
 * path copies the active sections' state and coefficients into per-field arrays, advances several
 * sections per step and writes the state back. The sections therefore own the state between calls,
 * and the two paths can be mixed.
 */
#include "plugins/effects/equalisers/GraphicEqFilters.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/FilterFrequency.h"

namespace vorn::holters_graphic_eq {

// The angle depends on m and order alone: for order 6, m = 1, 2, 3 give 75, 45 and 15 degrees. The
// band is still being constructed here, so only its address is taken; n_ waits for the band's
// first SetGain.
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

// s1_ and s2_ were prepared by the previous call, so E has no dependence on itself. With K = 0 the
// output is x, yet the state still advances, so a later gain change meets a running filter.
double Section::Process(double x)
{
    const double C = band_->C();
    const double K = band_->K();
    const double D = 2.0 * s1_ + s2_;
    const double F = s2_ - 2.0 * s1_;
    const double E = ((C * D - 2.0 * cosAlpha_ * s2_ - x) * C + F) * n_;
    const double y = x + K * ((K + 2.0) * C * (D - E) - 2.0 * cosAlpha_ * (s2_ + E));
    const double nextP = c0_ * P_ + p_;
    const double nextQ = c0_ * Q_ + q_;
    // s1_ is overwritten before s2_ is computed, and both q_ and s2_ need the previous value.
    const double oldS1 = s1_;
    p_ = -E;
    P_ = nextP;
    q_ = oldS1;
    Q_ = nextQ;
    s1_ = c0_ * (c0_ * nextP - E) - nextP;
    s2_ = c0_ * (c0_ * nextQ + oldS1) - nextQ;
    return y;
}

void Section::Clear()
{
    p_ = P_ = q_ = Q_ = s1_ = s2_ = 0.0;
}

Section::Lane Section::Export() const
{
    return Lane{p_, P_, q_, Q_, s1_, s2_, band_->C(), band_->K(), cosAlpha_, n_, c0_};
}

// Takes the state only; the coefficients in the lane are ignored.
void Section::Import(const Lane& lane)
{
    p_ = lane.p;
    P_ = lane.P;
    q_ = lane.q;
    Q_ = lane.Q;
    s1_ = lane.s1;
    s2_ = lane.s2;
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
    // Geometric mean of the edges in the tan domain: at 48 kHz, edges of 707 and 1414 Hz give a
    // centre of about 1000 Hz.
    omega0_ = 2.0 * std::atan(std::sqrt(std::tan(omegaLower_ / 2.0) * std::tan(omegaUpper_ / 2.0)));
    const double c0 = std::cos(omega0_);
    sections_.reserve(sectionCount_);
    for (std::uint64_t m = 1; m <= sectionCount_; ++m)
        sections_.emplace_back(*this, m, order_, c0);
    // g_ starts at -1, so this passes SetGain's equality test and yields C_ = t_ and K_ = 0.
    SetGain(1.0);
}

void ShelvingBandFilter::SetGain(double g)
{
    if (g == g_)
        return;
    g_ = g;
    const double n = static_cast<double>(order_);
    // Needs g above zero. Each section contributes (1 + K)^2 at the centre, so three of them make
    // g: for g = 4, K is about 0.26 and C about 0.89 t. Both are set before the loop because the
    // sections read C back.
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
        const double lower = centre / halfStep;
        const double upper = (i + 1 == bands && bands > 1) ? kTopEdgeHz : centre * halfStep;
        bands_.push_back(std::make_unique<ShelvingBandFilter>(sampleRate, lower, upper));
        centre *= ratio;
    }
    // The raw pointers stay valid because each band sits behind a unique_ptr; its section vector
    // must not be resized afterwards.
    for (const std::unique_ptr<ShelvingBandFilter>& b : bands_)
        if (!b->Inert())
            for (Section& s : b->Sections())
                chain_.push_back(&s);
    const std::size_t lanes = chain_.size();
    for (std::vector<double>* v : {&p_, &P_, &q_, &Q_, &s1_, &s2_, &C_, &K_, &cosAlpha_, &n_, &c0_})
        v->assign(lanes, 0.0);
    carryIn_.assign(lanes + 1, 0.0);
    carryOut_.assign(lanes + 1, 0.0);
}

void GraphicEq::Clear()
{
    for (const std::unique_ptr<ShelvingBandFilter>& b : bands_)
        b->Clear();
}

namespace {

// Four lanes in one register (two SSE registers in the baseline build). Each
// lane is computed with the scalar operations, in the same order. These
// helpers are inlined into this file only, so the vector ABI never matters.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double Four __attribute__((vector_size(32)));

template <class T>
inline T Load(const double* p);
template <>
inline double Load<double>(const double* p)
{
    return *p;
}
template <>
inline Four Load<Four>(const double* p)
{
    Four v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store(double* p, double v)
{
    *p = v;
}
inline void Store(double* p, Four v)
{
    std::memcpy(p, &v, sizeof v);
}

// The section recursion on lanes [first, last] of the arrays; each lane is
// one section, independent of the others within a step. The arithmetic is
// Section::Process's, term for term.
struct Lanes
{
    double* p;
    double* P;
    double* q;
    double* Q;
    double* s1;
    double* s2;
    const double* C;
    const double* K;
    const double* cosAlpha;
    const double* n;
    const double* c0;

    template <class T>
    void Lane(const double* in, double* out, std::size_t k) const
    {
        const T x = Load<T>(in + k);
        const T S1 = Load<T>(s1 + k), S2 = Load<T>(s2 + k);
        const T c = Load<T>(C + k), kk = Load<T>(K + k), ca = Load<T>(cosAlpha + k), c0k = Load<T>(c0 + k);
        const T D = 2.0 * S1 + S2;
        const T F = S2 - 2.0 * S1;
        const T E = ((c * D - 2.0 * ca * S2 - x) * c + F) * Load<T>(n + k);
        // Slot k + 1 is the next section's input in the next step. in and out must be separate
        // buffers, or this would overwrite an input not yet read.
        Store(out + k + 1, x + kk * ((kk + 2.0) * c * (D - E) - 2.0 * ca * (S2 + E)));
        const T nextP = c0k * Load<T>(P + k) + Load<T>(p + k);
        const T nextQ = c0k * Load<T>(Q + k) + Load<T>(q + k);
        Store(p + k, -E);
        Store(P + k, nextP);
        Store(q + k, S1);
        Store(Q + k, nextQ);
        Store(s1 + k, c0k * (c0k * nextP - E) - nextP);
        Store(s2 + k, c0k * (c0k * nextQ + S1) - nextQ);
    }

    void Step(const double* in, double* out, std::size_t first, std::size_t last) const
    {
        std::size_t k = first;
        while (k <= last)
        {
            // Groups start at multiples of four, and the rest run singly: for lanes 2 to 9, that
            // is 2 and 3 alone, 4 to 7 together, then 8 and 9 alone.
            if (k % 4 == 0 && k + 3 <= last)
            {
                Lane<Four>(in, out, k);
                k += 4;
            }
            else
            {
                Lane<double>(in, out, k);
                ++k;
            }
        }
    }
};

}  // namespace

void GraphicEq::ProcessBlock(double* samples, std::size_t frames)
{
    const std::size_t sections = chain_.size();
    // With no active section the samples stay as they are, and sections - 1 below cannot wrap.
    if (frames == 0 || sections == 0)
        return;
    // Coefficients are fetched on each call, so a gain set between blocks takes effect from the
    // next one.
    for (std::size_t k = 0; k < sections; ++k)
    {
        const Section::Lane l = chain_[k]->Export();
        p_[k] = l.p;
        P_[k] = l.P;
        q_[k] = l.q;
        Q_[k] = l.Q;
        s1_[k] = l.s1;
        s2_[k] = l.s2;
        C_[k] = l.C;
        K_[k] = l.K;
        cosAlpha_[k] = l.cosAlpha;
        n_[k] = l.n;
        c0_[k] = l.c0;
    }
    const Lanes lanes{p_.data(), P_.data(), q_.data(),        Q_.data(), s1_.data(), s2_.data(),
                      C_.data(), K_.data(), cosAlpha_.data(), n_.data(), c0_.data()};
    double* in = carryIn_.data();
    double* out = carryOut_.data();
    // Step t: section k takes sample t - k, which section k - 1 gave in the
    // step before.
    const std::size_t steps = frames + sections - 1;
    // For 2 frames and 3 sections there are 4 steps, running sections 0, 0-1, 1-2 and 2; the last
    // two steps yield samples 0 and 1. An output index never exceeds t, so no unread input is
    // overwritten.
    for (std::size_t t = 0; t < steps; ++t)
    {
        if (t < frames)
            in[0] = samples[t];
        const std::size_t first = t < frames ? 0 : t - frames + 1;  // lowest k with a sample
        const std::size_t last = t < sections ? t : sections - 1;   // highest k with a sample
        lanes.Step(in, out, first, last);
        if (t + 1 >= sections)
            samples[t + 1 - sections] = out[sections];
        std::swap(in, out);
    }
    for (std::size_t k = 0; k < sections; ++k)
        chain_[k]->Import(Section::Lane{p_[k], P_[k], q_[k], Q_[k], s1_[k], s2_[k], 0, 0, 0, 0, 0});
}

}  // namespace vorn::holters_graphic_eq
