// The waveshaper of one power-stage gain section: a memoryless, normalised
// transfer curve applied to every oversampled sample. The input is amplified
// by g and shifted by the bias, passed through the curve of the chosen shape,
// then offset and scaled so that
//   GainFn(0) == 0 exactly, GainFn rises with x, and
//   max(|GainFn(1)|, |GainFn(-1)|) == 1.
// g, offset and scale depend only on gain, bias and shape and are computed in
// the setters; GainFn only reads them.
//
// Shapes:
//   0  arctangent (a polynomial arctangent, never the maths library),
//      g = 10^((70 G - 20) / 20), 0.1 ... 316.2 for G in 0 ... 1;
//   1  tube: the inverting tube-stage table turned the right way up,
//      g = 10^((40 G - 20) / 20), 0.1 ... 10; asymmetric, so only the
//      larger side reaches magnitude 1. Biased into cut-off (bias above
//      about 1.1 with a small gain) the table is flat over the window and
//      cannot be normalised; the scale is then capped at 1000 / g, so the
//      stage passes next to nothing instead of dividing by 0;
//   2  hard knee: S(u) = u / (1 + u^4)^(1/4), an odd curve that stays
//      nearly straight up to |u| ~ 0.7 and then bends sharply onto its
//      bound of 1 (harder than the arctangent, so more upper harmonics);
//      same gain law and normalisation as shape 0.
//
// TickSupersampled is a self-contained 4x oversampled path with its own
// filters; the gain section does not use it (the power stage oversamples the
// whole chain itself).
//
// Audio thread only after SetSampleRate; nothing here allocates after
// construction.
#pragma once

#include <cstdint>
#include <numbers>

#include "dsp/DownsamplingLowPassFilter.h"
#include "dsp/LowPassFilter.h"

namespace vorn {

class GainStage
{
public:
    enum EShape : std::int32_t
    {
        kArctangent = 0,
        kTube = 1,
        kHardKnee = 2,
    };

    // Gain control values at or below these give the floor gain 1e-7 (where
    // the dB law reaches -200 dB).
    static constexpr float kArctangentGainFloorControl = -2.5714285f;
    static constexpr float kTubeGainFloorControl = -4.5f;
    static constexpr double kMinimumGain = static_cast<double>(1e-7f);

    GainStage();

    // [instantiation] Both filters at 4 x rate; the up-sampling low-pass at 16 kHz.
    void SetSampleRate(double rate);

    // [audio] Each stores its value and recomputes g, offset and scale.
    void SetShape(EShape shape);
    void SetGain(float gain);
    void SetBias(float bias);
    // [audio] Takes another stage's curve (shape, gain, bias and what follows from
    // them); its filters stay its own.
    void CopyShapeFrom(const GainStage& other)
    {
        gain_ = other.gain_;
        g_ = other.g_;
        bias_ = other.bias_;
        offset_ = other.offset_;
        scale_ = other.scale_;
        shape_ = other.shape_;
    }
    // [audio] Recomputes from the stored gain, bias and shape.
    void UpdateShape();
    // [audio] The tube shape's parameters for gain control `gain` (not stored).
    void SetTubeGain(float gain);

    // [audio] The transfer curve.
    double GainFn(double x) const
    {
        const double u = __builtin_fma(x, g_, -bias_);
        switch (shape_)
        {
        case kArctangent: return (Atan(u) + offset_) * scale_;
        case kHardKnee: return (HardKnee(u) + offset_) * scale_;
        default: return (offset_ - Tube(u)) * scale_;
        }
    }

    // [audio] One host sample through the stage's own 4x oversampled path.
    float TickSupersampled(float x);
    // [audio] Clears the states of the two oversampling filters.
    void ResetFilters();

    // The polynomial arctangent (shortened Abramowitz-Stegun 4.4.49
    // coefficients); exactly odd, within 1.4e-6 of atan. Inline: it runs once per
    // oversampled sample in every section, where a sample's whole path through
    // the oversampler, the sections and the decimator is one long chain of
    // dependent operations, so its latency is what it costs.
    static double Atan(double u)
    {
        constexpr double kHalfPi = std::numbers::pi / 2.0;
        if (u > 1.0)
        {
            const double a = 1.0 / u;
            return kHalfPi - a * AtanSeries(a * a);
        }
        if (u < -1.0)
        {
            const double a = 1.0 / u;
            return -kHalfPi - a * AtanSeries(a * a);
        }
        return u * AtanSeries(u * u);
    }
    // 1 + c1 y + ... + c8 y^8 (y = z^2), by Estrin's scheme: the pairs and powers
    // are independent, so the chain is four multiplications deep instead of eight
    // multiply-adds (the rounding differs from Horner's by a few units in 1e-16).
    static double AtanSeries(double y)
    {
        const double y2 = y * y;
        const double y4 = y2 * y2;
        const double y8 = y4 * y4;
        const double p01 = 1.0 + -0.333331 * y;
        const double p23 = 0.199936 + -0.142089 * y;
        const double p45 = 0.106563 + -0.0752896 * y;
        const double p67 = 0.0429096 + -0.0161657 * y;
        return (p01 + y2 * p23) + y4 * (p45 + y2 * p67) + y8 * 0.00286623;
    }
    // Shape 2's curve; exactly odd, rising, bounded by 1.
    static double HardKnee(double u);
    // The tube-stage table (falls as u rises).
    static double Tube(double u);

    EShape Shape() const { return shape_; }
    double Gain() const { return gain_; }
    double Bias() const { return bias_; }
    double LinearGain() const { return g_; }
    double Offset() const { return offset_; }
    double Scale() const { return scale_; }

private:
    // Shapes 0 and 2 share the gain law and the normalisation of an odd curve.
    template <double (*Curve)(double)>
    void SetOddCurveParameters();

    LowPassFilter upsamplingFilter_;
    DownsamplingLowPassFilter downsamplingFilter_;
    double gain_ = 1.0;    // the gain control value
    double g_ = 1.0;       // linear input gain
    double bias_ = 0.0;    // subtracted after the gain
    double offset_ = 0.0;  // puts GainFn(0) at 0
    double scale_ = 1.0;   // normalises the larger side to 1
    EShape shape_ = kArctangent;
};

}  // namespace vorn
