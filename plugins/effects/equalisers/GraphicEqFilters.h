// The graphic equaliser's filter bank: octave bands of sixth-order shelving
// band filters. Each band boosts or cuts its octave by its gain, has half the
// gain in dB at its two edges and unity well outside them. A band is a
// Butterworth-type low shelf turned into a band filter by a low-pass to
// band-pass transform, run as three cascaded second-order sections in double
// precision; its gain enters only through two band parameters (C and K) and
// one normalisation per section, so a gain change costs two pow calls and
// three divisions. Built on the instantiation thread; everything else on the
// audio thread, allocating nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn::holters_graphic_eq {

class ShelvingBandFilter;

// One second-order section of a band: the prototype section with each delay
// element replaced by a unit delay and a first-order all-pass at the band's
// centre (the second with its sign inverted).
class Section
{
public:
    // [instantiation] Section m (1 .. N/2) of a band of order N.
    Section(const ShelvingBandFilter& band, std::uint64_t m, std::uint64_t order, double cosCentre);

    // [audio] Recomputes the normalisation from the band's current C.
    void updateGainParams(double gain);
    // [audio] One sample.
    double Process(double x);
    // [audio] Clears the six state values.
    void Clear();

    // The state and coefficients as ProcessBlock lays them out, and back.
    struct Lane
    {
        double p, P, q, Q, s1, s2;  // state
        double C, K, cosAlpha, n, c0;
    };
    Lane Export() const;
    void Import(const Lane& lane);

private:
    const ShelvingBandFilter* band_;
    std::uint64_t m_;
    std::uint64_t order_;
    double p_ = 0.0, P_ = 0.0, q_ = 0.0, Q_ = 0.0, s1_ = 0.0, s2_ = 0.0;
    double c0_;     // cos of the band's warped centre
    double alpha_;  // section angle
    double cosAlpha_;
    double n_ = 1.0;  // normalisation
};

class ShelvingBandFilter
{
public:
    static constexpr std::uint64_t kOrder = 6;

    // [instantiation] A band from `lowerHz` to `upperHz` at `sampleRate`,
    // designed at unity gain. Edges at or above just below Nyquist are brought
    // inside it; a band whose lower edge lies there is inert (unity, no work).
    ShelvingBandFilter(double sampleRate, double lowerHz, double upperHz);
    ShelvingBandFilter(const ShelvingBandFilter&) = delete;
    ShelvingBandFilter& operator=(const ShelvingBandFilter&) = delete;

    // [audio] Designs the band for linear gain `g`; nothing when g is the gain
    // it is designed for.
    void SetGain(double g);
    // [audio] One sample through the three sections.
    double Process(double x)
    {
        if (inert_)
            return x;
        for (Section& s : sections_)
            x = s.Process(x);
        return x;
    }
    // [audio]
    void Clear();

    double C() const { return C_; }
    double K() const { return K_; }
    double Gain() const { return g_; }
    bool Inert() const { return inert_; }
    // Band edges and warped centre in radians per sample, t = tan(bandwidth / 2).
    double LowerEdge() const { return omegaLower_; }
    double UpperEdge() const { return omegaUpper_; }
    double Centre() const { return omega0_; }
    double T() const { return t_; }
    // The three sections, in signal order.
    std::vector<Section>& Sections() { return sections_; }

private:
    std::uint64_t order_ = kOrder;
    std::uint64_t sectionCount_ = kOrder / 2;
    double sampleRate_;
    double omegaLower_;
    double omegaUpper_;
    double omega0_;
    double deltaOmega_;
    double g_ = -1.0;  // no design yet
    double t_;
    double C_ = 0.0;
    double K_ = 0.0;
    bool inert_ = false;
    std::vector<Section> sections_;
};

class GraphicEq
{
public:
    // [instantiation] `bands` bands centred on first, first x ratio, ...; each
    // spans its centre / sqrt(ratio) to centre x sqrt(ratio), the last one up
    // to 20 kHz (when there is more than one). All at unity gain.
    GraphicEq(double sampleRate, std::uint64_t bands, double firstCentreHz, double ratio);

    std::uint64_t BandCount() const { return bandCount_; }
    ShelvingBandFilter& Band(std::uint64_t i) { return *bands_[i]; }
    const ShelvingBandFilter& Band(std::uint64_t i) const { return *bands_[i]; }

    // [audio] One sample through every band in rising order.
    double Process(double x)
    {
        for (const std::unique_ptr<ShelvingBandFilter>& b : bands_)
            x = b->Process(x);
        return x;
    }
    // [audio] `frames` samples in place, each exactly as Process gives it, with
    // every band at its current design. The sections run skewed by one sample
    // each, so that the work of one step is independent and the processor
    // overlaps it (one sample alone is a chain through every section).
    void ProcessBlock(double* samples, std::size_t frames);
    // [audio]
    void Clear();

    // Upper edge of the last band.
    static constexpr double kTopEdgeHz = 20000.0;

private:
    std::uint64_t bandCount_;
    double firstCentreHz_;
    double ratio_;
    double sampleRate_;
    std::vector<std::unique_ptr<ShelvingBandFilter>> bands_;
    // Every section of the bands that are not inert, in signal order, and the
    // value each is handed in the next step of ProcessBlock.
    std::vector<Section*> chain_;
    // ProcessBlock's working copy, one array per field with a lane per
    // section, and the values handed between sections (two steps).
    std::vector<double> p_, P_, q_, Q_, s1_, s2_, C_, K_, cosAlpha_, n_, c0_;
    std::vector<double> carryIn_, carryOut_;
};

}  // namespace vorn::holters_graphic_eq
