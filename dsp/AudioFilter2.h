// Second-order IIR filter designed from an analogue prototype by a bilinear
// transform prewarped at the cutoff, run in direct form I in double precision.
// Owners embed it by value; designs run when a control changes, the step per sample.
#pragma once

#include <cstdint>

namespace vorn {

// a0, a1, a2, b0, b1, b2. As an analogue prototype:
//   H(s) = (b0 + b1 s + b2 s^2) / (a0 + a1 s + a2 s^2), s = j at the cutoff;
// as digital coefficients the same in powers of z^-1, with a0 = 1.
struct FilterCoefficients2
{
    double a0 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
};

class AudioFilter2
{
protected:
    // One channel's history: the last two inputs and outputs.
    struct History
    {
        double x1 = 0.0;
        double x2 = 0.0;
        double y1 = 0.0;
        double y2 = 0.0;
    };

public:
    // Channels with histories of their own under the one set of coefficients.
    static constexpr int kChannels = 2;
    // Added to every output against denormal numbers.
    static constexpr double kDenormalOffset = 2e-18;

    AudioFilter2() = default;
    // With a prototype and a control binding (frequencies in Hz).
    AudioFilter2(const FilterCoefficients2& prototype, float minimumFrequency, float maximumFrequency,
                 float disableFrequency)
        : prototype_(prototype), disableFrequency_(disableFrequency), minimumFrequency_(minimumFrequency),
          maximumFrequency_(maximumFrequency)
    {}

    // [instantiation/audio] T = 1 / rate, in double from the float rate. Owners set the
    // cutoff afterwards; the coefficients are not recomputed here.
    void SetSampleRate(float rate) { samplePeriod_ = 1.0 / static_cast<double>(rate); }

    // [audio] Records the cutoff and designs the digital coefficients from the prototype.
    virtual void SetCutoffFrequency(float frequency);

    // [audio] Prewarped bilinear transform of `prototype` (normalised to s = j at the
    // cutoff) for this filter's sample period, written to *result. A frequency outside
    // (0, Nyquist) is brought just inside it, so the result is always a stable filter.
    void BilinearTransform(float frequency, const FilterCoefficients2& prototype, FilterCoefficients2* result) const;

    // [audio] Unity coefficients: the output is the input plus the denormal offset.
    void Disable();
    // [audio] Clears the histories of both channels; the design stays.
    void Reset();
    // [any] Calls visit(value) for each value the recursion carries from sample to
    // sample, for checks that it never holds a subnormal number.
    template <class Visit>
    void VisitState(Visit&& visit) const
    {
        for (const History& h : history_)
        {
            visit(h.x1);
            visit(h.x2);
            visit(h.y1);
            visit(h.y2);
        }
    }

    // [any] |H(e^jw)| of the digital coefficients at w = 2 pi f T.
    double GetFrequencyResponse(float frequency) const;

    // [audio] One sample of channel 0.
    double Tick(double x) { return Tick(0, x); }

    // [audio] One sample of `channel` (0 or 1).
    double Tick(int channel, double x)
    {
        History& h = history_[channel];
        const FilterCoefficients2& c = coefficients_;
        const double y = c.b0 * x + c.b1 * h.x1 + c.b2 * h.x2 - c.a1 * h.y1 - c.a2 * h.y2 + kDenormalOffset;
        h.x2 = h.x1;
        h.x1 = x;
        h.y2 = h.y1;
        h.y1 = y;
        return y;
    }

    // Channel 0's recursion as a value, for a caller's loop to run Tick on
    // (holding it in registers there, where a member could have to be
    // reloaded after every store the loop makes), and to hand back with Keep.
    class Recursion
    {
    public:
        // [audio] As AudioFilter2::Tick: the same numbers.
        double Tick(double x)
        {
            const double y =
                c_.b0 * x + c_.b1 * h_.x1 + c_.b2 * h_.x2 - c_.a1 * h_.y1 - c_.a2 * h_.y2 + kDenormalOffset;
            h_.x2 = h_.x1;
            h_.x1 = x;
            h_.y2 = h_.y1;
            h_.y1 = y;
            return y;
        }

    private:
        friend class AudioFilter2;
        Recursion(const FilterCoefficients2& c, const History& h) : c_(c), h_(h) {}
        FilterCoefficients2 c_;
        History h_;
    };
    // [audio]
    Recursion Take() const { return Recursion(coefficients_, history_[0]); }
    // [audio] Channel 0's history from `r`, taken from this filter.
    void Keep(const Recursion& r) { history_[0] = r.h_; }

    // [audio] Tick of channel 0 for `count` samples in place: the same numbers.
    void Run(double* samples, std::uint32_t count)
    {
        Recursion r = Take();
        for (std::uint32_t i = 0; i < count; ++i)
            samples[i] = r.Tick(samples[i]);
        Keep(r);
    }
    // [audio] Run of two filters side by side, each on its own samples: their
    // recursions wait on nothing of each other, so the processor overlaps them.
    static void Run(AudioFilter2& a, double* aSamples, AudioFilter2& b, double* bSamples, std::uint32_t count)
    {
        Recursion ra = a.Take();
        Recursion rb = b.Take();
        for (std::uint32_t i = 0; i < count; ++i)
        {
            aSamples[i] = ra.Tick(aSamples[i]);
            bSamples[i] = rb.Tick(bSamples[i]);
        }
        a.Keep(ra);
        b.Keep(rb);
    }

    const FilterCoefficients2& Prototype() const { return prototype_; }
    void SetPrototype(const FilterCoefficients2& prototype) { prototype_ = prototype; }
    const FilterCoefficients2& Coefficients() const { return coefficients_; }
    void SetCoefficients(const FilterCoefficients2& coefficients) { coefficients_ = coefficients; }
    float CutoffFrequency() const { return cutoffFrequency_; }
    double SamplePeriod() const { return samplePeriod_; }

    // [audio] Applies a cut control's setting: at the disable frequency the
    // filter is disabled, elsewhere the cutoff is set.
    void ApplyControl(float frequency)
    {
        if (frequency == disableFrequency_)
            Disable();
        else
            SetCutoffFrequency(frequency);
    }

protected:
    FilterCoefficients2 prototype_;
    FilterCoefficients2 coefficients_;
    float cutoffFrequency_ = 0.0f;
    double samplePeriod_ = 1.0;  // seconds
    History history_[kChannels];

    float disableFrequency_ = -1.0f;
    float minimumFrequency_ = 0.0f;
    float maximumFrequency_ = 0.0f;
};

}  // namespace vorn
