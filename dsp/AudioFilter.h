// N-th-order IIR filter with coefficient arrays sized at run time, direct form I in
// double precision. Sized once (Initialize) off the audio thread; the step and the
// designs allocate nothing.
#pragma once

#include <cstddef>
#include <vector>

namespace vorn {

// n coefficients each: a (denominator, a[0] = 1 in a digital design) and b
// (numerator), lowest power first. Copies are deep.
struct FilterCoefficients
{
    FilterCoefficients() = default;
    explicit FilterCoefficients(std::size_t length) : n(length), a(length, 0.0), b(length, 0.0) {}
    FilterCoefficients(std::vector<double> denominator, std::vector<double> numerator);

    // [instantiation] Takes other's length and a copy of both arrays.
    void Copy(const FilterCoefficients& other) { *this = other; }

    std::size_t n = 0;
    std::vector<double> a;
    std::vector<double> b;
};

class AudioFilter
{
public:
    AudioFilter() = default;
    AudioFilter(const AudioFilter&) = default;
    AudioFilter& operator=(const AudioFilter&) = default;
    // Not a polymorphic base for deletion; owners embed filters by value.
    ~AudioFilter() = default;

    // [instantiation] N := n coefficients: sizes the histories (cleared), both
    // coefficient sets (zero) and the transform matrix. Throws std::length_error or
    // std::bad_alloc for impossible sizes.
    void Initialize(std::size_t n);

    // [instantiation] T = 1 / rate.
    void SetSampleRate(float rate) { samplePeriod_ = 1.0 / static_cast<double>(rate); }

    // [audio] Clears the histories.
    void Reset();
    // [any] Calls visit(value) for each value the recursion carries from sample to
    // sample, for checks that it never holds a subnormal number.
    template <class Visit>
    void VisitState(Visit&& visit) const
    {
        for (double v : x_)
            visit(v);
        for (double v : y_)
            visit(v);
    }
    // [audio] a = b = (1, 0, ..., 0): the step returns its input.
    void Disable();

    // [audio] Records the cutoff and transforms the prototype at it.
    virtual void SetCutoffFrequency(float frequency);

    // [audio] Prewarped bilinear transform of an N-coefficient prototype normalised to
    // s = j at `frequency`: s = k (1 - z^-1) / (1 + z^-1), k = 1 / tan(pi f T). Both sets
    // must hold N coefficients; other lengths leave *result unchanged.
    void BilinearTransform(float frequency, const FilterCoefficients& prototype, FilterCoefficients* result);

    // [any] |B(e^jw)| / |A(e^jw)| at w = 2 pi f T.
    double GetFrequencyResponse(float frequency) const;

    // [audio] One sample: shift both histories, then
    // y[0] = sum b[i] x[i] - sum_{i >= 1} a[i] y[i]. No denormal offset.
    double Tick(double input)
    {
        const std::size_t n = order_;
        if (n == 0)
            return input;
        double* x = x_.data();
        double* y = y_.data();
        const double* a = coefficients_.a.data();
        const double* b = coefficients_.b.data();
        for (std::size_t i = n - 1; i > 0; --i)
        {
            x[i] = x[i - 1];
            y[i] = y[i - 1];
        }
        x[0] = input;
        double forward = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            forward += b[i] * x[i];
        double feedback = 0.0;
        for (std::size_t i = 1; i < n; ++i)
            feedback += a[i] * y[i];
        y[0] = forward - feedback;
        return y[0];
    }

    std::size_t Size() const { return order_; }
    const FilterCoefficients& Prototype() const { return prototype_; }
    // [instantiation] An analogue prototype of N coefficients (others are refused by
    // BilinearTransform).
    void SetPrototype(const FilterCoefficients& prototype) { prototype_ = prototype; }
    const FilterCoefficients& Coefficients() const { return coefficients_; }
    // [instantiation] Copies a digital design; throws std::invalid_argument unless it
    // holds N coefficients in each array.
    void SetCoefficients(const FilterCoefficients& coefficients);
    float CutoffFrequency() const { return cutoffFrequency_; }

protected:
    FilterCoefficients prototype_;
    FilterCoefficients coefficients_;
    float cutoffFrequency_ = 0.0f;
    double samplePeriod_ = 1.0;
    std::size_t order_ = 0;  // N, the number of coefficients
    // transform_[i * N + j]: coefficient of z^-i in (k (1 - z^-1))^j (1 + z^-1)^(N-1-j).
    std::vector<double> transform_;
    std::vector<double> x_;
    std::vector<double> y_;

    float disableFrequency_ = -1.0f;
    float minimumFrequency_ = 0.0f;
    float maximumFrequency_ = 0.0f;
};

}  // namespace vorn
