// The parametric equaliser's filter chain, free of LV2: a low cut (high-pass),
// a high cut (low-pass), a low and a high shelf, and two peaking bands, each
// with separate left and right histories under one set of coefficients. A
// sample passes band 2, band 1, the high shelf, the low shelf, the high cut
// and the low cut, in double precision. Designs run when a control changes;
// nothing allocates.
#pragma once

#include "dsp/HighPassFilter.h"
#include "dsp/LowPassFilter.h"
#include "dsp/ShelvingFilter.h"

namespace vorn {

// A second-order peaking section in double precision: gain G dB at the centre
// frequency, unity far from it, the width set by Q. Coefficients are already
// divided by a0. A new section passes the signal unchanged.
class PeakingSection
{
public:
    static constexpr int kChannels = 2;

    // [instantiation] The rate for later designs and for Magnitude.
    void SetSampleRate(double sampleRate) { sampleRate_ = sampleRate; }
    // [audio] Designs the section. The centre is kept below Nyquist, so the
    // section is stable at every rate.
    void Design(double sampleRate, double frequency, double gainDb, double q);

    // [audio] One sample of `channel` (0 or 1).
    double Tick(int channel, double x)
    {
        History& h = history_[channel];
        const double y = b0_ * x + b1_ * h.x1 + b2_ * h.x2 - a1_ * h.y1 - a2_ * h.y2;
        h.x2 = h.x1;
        h.x1 = x;
        h.y2 = h.y1;
        h.y1 = y;
        return y;
    }

    // [any] |H(e^jw)| at w = 2 pi f / rate.
    double Magnitude(double frequency) const;
    // [audio] Clears both channels' histories; the design stays.
    void Reset();

    double Frequency() const { return frequency_; }
    double GainDb() const { return gainDb_; }
    double Bandwidth() const { return bandwidth_; }

private:
    struct History
    {
        double x1 = 0.0;
        double x2 = 0.0;
        double y1 = 0.0;
        double y2 = 0.0;
    };

    double b0_ = 1.0;
    double b1_ = 0.0;
    double b2_ = 0.0;
    double a1_ = 0.0;
    double a2_ = 0.0;
    History history_[kChannels];
    double sampleRate_ = 44100.0;
    double frequency_ = 1000.0;  // Hz
    double gainDb_ = 0.0;
    double bandwidth_ = 1.0;  // Hz: frequency / Q
};

class ParametricEq
{
public:
    // Starts with every section at unity.
    ParametricEq();

    // [instantiation] The rate, for the four bilinear sections (as a float
    // period) and the two peaking bands.
    void SetSampleRate(double rate);
    double SampleRate() const { return sampleRate_; }

    // [audio] One sample of `channel` through the whole chain.
    double Tick(int channel, double x)
    {
        double y = band2.Tick(channel, x);
        y = band1.Tick(channel, y);
        y = highShelf.Tick(channel, y);
        y = lowShelf.Tick(channel, y);
        y = highCut.Tick(channel, y);
        return lowCut.Tick(channel, y);
    }

    // [any] The product of the six sections' magnitudes at `frequency` (Hz).
    double GetFrequencyResponse(double frequency) const;
    // [audio] Clears every section's histories; the designs stay.
    void Reset();

    HighPassFilter lowCut;
    LowPassFilter highCut;
    ShelvingFilter lowShelf;
    ShelvingFilter highShelf;
    PeakingSection band1;
    PeakingSection band2;

private:
    double sampleRate_ = 44100.0;
};

}  // namespace vorn
