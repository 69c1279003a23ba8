// Third-order IIR filter: analogue prototype, prewarped bilinear transform, direct
// form I in double precision. The tone stacks run on it.
#pragma once

namespace vorn {

// a0, a1, a2, a3, b0, b1, b2, b3: H(s) = (b0 + b1 s + b2 s^2 + b3 s^3) / (a0 + ... + a3 s^3)
// as a prototype, the same in powers of z^-1 (a0 = 1) as digital coefficients.
struct FilterCoefficients3
{
    double a0 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double a3 = 0.0;
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double b3 = 0.0;
};

class AudioFilter3
{
public:
    static constexpr double kDenormalOffset = 2e-18;

    AudioFilter3() = default;

    // [instantiation] T = 1 / rate, in double from the float rate.
    void SetSampleRate(float rate) { samplePeriod_ = 1.0 / static_cast<double>(rate); }

    // [audio] Records the cutoff and transforms the prototype at it.
    virtual void SetCutoffFrequency(float frequency);

    // [audio] Prewarped transform of a prototype normalised to s = j at `frequency`.
    // A frequency outside (0, Nyquist) is brought just inside it.
    void BilinearTransform(float frequency, const FilterCoefficients3& prototype, FilterCoefficients3* result) const;

    // [audio] Unity coefficients (output = input + offset).
    void Disable();
    // [audio] Clears the recursion state; the design stays.
    void Reset();
    // [any] Calls visit(value) for each value the recursion carries from sample to
    // sample, for checks that it never holds a subnormal number.
    template <class Visit>
    void VisitState(Visit&& visit) const
    {
        for (double v : {x1_, x2_, x3_, y1_, y2_, y3_})
            visit(v);
    }

    // [any] |H(e^jw)| of the digital coefficients at w = 2 pi f T.
    double GetFrequencyResponse(float frequency) const;

    // [audio]
    double Tick(double x)
    {
        const FilterCoefficients3& c = coefficients_;
        const double y =
            c.b0 * x + c.b1 * x1_ + c.b2 * x2_ + c.b3 * x3_ - c.a1 * y1_ - c.a2 * y2_ - c.a3 * y3_ + kDenormalOffset;
        x3_ = x2_;
        x2_ = x1_;
        x1_ = x;
        y3_ = y2_;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

    const FilterCoefficients3& Prototype() const { return prototype_; }
    void SetPrototype(const FilterCoefficients3& prototype) { prototype_ = prototype; }
    const FilterCoefficients3& Coefficients() const { return coefficients_; }
    float CutoffFrequency() const { return cutoffFrequency_; }
    double SamplePeriod() const { return samplePeriod_; }

protected:
    // The transform with the warping factor given: s = K (1 - z^-1) / (1 + z^-1).
    static void Transform(double k, const FilterCoefficients3& p, FilterCoefficients3* result);

    FilterCoefficients3 prototype_;
    FilterCoefficients3 coefficients_;
    float cutoffFrequency_ = 0.0f;
    double samplePeriod_ = 1.0;
    double x1_ = 0.0, x2_ = 0.0, x3_ = 0.0;
    double y1_ = 0.0, y2_ = 0.0, y3_ = 0.0;

    float disableFrequency_ = -1.0f;
    float minimumFrequency_ = 0.0f;
    float maximumFrequency_ = 0.0f;
};

}  // namespace vorn
