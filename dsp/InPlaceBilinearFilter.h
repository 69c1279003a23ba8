// Turns an analogue prototype of N coefficients (order N - 1) into digital
// coefficients through a bilinear-transform matrix computed once per sample rate, so
// that each design is one N x N matrix product; runs in transposed direct form II in
// double precision, without a denormal offset.
#pragma once

#include <array>
#include <cmath>
#include <numbers>

namespace QmNumerics {

template <int N>
class InPlaceBilinearFilter
{
    static_assert(N >= 2, "at least first order");

public:
    // The plain bilinear transform at 48 kHz until the owner calls InitTransform.
    InPlaceBilinearFilter() { InitTransform(48000.0, 0.0, 0.0); }

    // [instantiation] Fills the matrix for s = K (1 - z^-1) / (1 + z^-1), with
    // K = 2 pi frequency / tan(pi warpFrequency / sampleRate), so that the analogue
    // frequency 2 pi warpFrequency rad/s maps exactly when frequency equals it; a
    // frequency of 0 gives the plain K = 2 sampleRate. Clears the digital coefficients.
    void InitTransform(double sampleRate, double frequency, double warpFrequency)
    {
        sampleRate_ = sampleRate;
        a_.fill(0.0);
        b_.fill(0.0);
        const double k = frequency != 0.0 ? 2.0 * std::numbers::pi * frequency /
                                                std::tan(std::numbers::pi * warpFrequency / sampleRate)
                                          : 2.0 * sampleRate;
        // Column p: (K (1 - z^-1))^p (1 + z^-1)^(N-1-p), one factor at a time.
        for (int p = 0; p < N; ++p)
        {
            std::array<double, N> poly{};
            poly[0] = 1.0;
            for (int factor = 0; factor < N - 1; ++factor)
            {
                const double c0 = factor < p ? k : 1.0;
                const double c1 = factor < p ? -k : 1.0;
                for (int i = factor + 1; i > 0; --i)
                    poly[i] = c0 * poly[i] + c1 * poly[i - 1];
                poly[0] = c0 * poly[0];
            }
            for (int j = 0; j < N; ++j)
                matrix_[j][p] = poly[j];
        }
    }

    // [audio] Digital coefficients from an analogue prototype (coefficients of s^0 ...
    // s^(N-1)): a_j = sum_p M[j][p] alpha_p, likewise b; then divided through by a0.
    void Transform(const std::array<double, N>& alpha, const std::array<double, N>& beta)
    {
        for (int j = 0; j < N; ++j)
        {
            double sa = 0.0;
            double sb = 0.0;
            for (int p = 0; p < N; ++p)
            {
                sa += matrix_[j][p] * alpha[p];
                sb += matrix_[j][p] * beta[p];
            }
            a_[j] = sa;
            b_[j] = sb;
        }
        const double a0 = a_[0];
        for (int j = 0; j < N; ++j)
            b_[j] /= a0;
        for (int j = 1; j < N; ++j)
            a_[j] /= a0;
        a_[0] = 1.0;
    }

    // [audio] y = b0 x + z0; z_i = b_(i+1) x + z_(i+1) - a_(i+1) y; the last z has no
    // successor.
    double Tick(double x)
    {
        const double y = b_[0] * x + z_[0];
        for (int i = 0; i < N - 2; ++i)
            z_[i] = b_[i + 1] * x + z_[i + 1] - a_[i + 1] * y;
        z_[N - 2] = b_[N - 1] * x - a_[N - 1] * y;
        return y;
    }

    // [audio] Clears the state; the design stays.
    void Reset() { z_.fill(0.0); }

    // [any] Calls visit(value) for each value the recursion carries from sample to
    // sample, for checks that it never holds a subnormal number.
    template <class Visit>
    void VisitState(Visit&& visit) const
    {
        for (double z : z_)
            visit(z);
    }

    // [any] |H(e^jw)| of the digital coefficients at w = 2 pi f / rate.
    double GetFrequencyResponse(double frequency) const
    {
        const double w = 2.0 * std::numbers::pi * frequency / sampleRate_;
        double nr = 0.0, ni = 0.0, dr = 0.0, di = 0.0;
        for (int j = 0; j < N; ++j)
        {
            nr += b_[j] * std::cos(w * j);
            ni -= b_[j] * std::sin(w * j);
            dr += a_[j] * std::cos(w * j);
            di -= a_[j] * std::sin(w * j);
        }
        return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
    }

    double SampleRate() const { return sampleRate_; }
    // Digital coefficients, a[0] = 1 after a design.
    const std::array<double, N>& A() const { return a_; }
    const std::array<double, N>& B() const { return b_; }
    // M[j][p]: coefficient of z^-j contributed by s^p.
    const std::array<std::array<double, N>, N>& Matrix() const { return matrix_; }

private:
    double sampleRate_ = -1.0;
    std::array<std::array<double, N>, N> matrix_{};
    std::array<double, N> a_{};
    std::array<double, N> b_{};
    std::array<double, N - 1> z_{};
};

}  // namespace QmNumerics
