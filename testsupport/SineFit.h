// Measuring a steady sine in a signal: its gain by a least-squares fit, and dB.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace vorn::test {

// The normal equations of the least-squares fit y ~ A s + B c + C, summed one
// sample at a time (s and c the sine and cosine of the sample's phase), and
// the amplitude hypot(A, B) they give (by Cramer's rule).
class SineFitSums
{
public:
    void Add(double s, double c, double y)
    {
        const double basis[3] = {s, c, 1.0};
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                m_[i][j] += basis[i] * basis[j];
            r_[i] += basis[i] * y;
        }
    }

    double Amplitude() const
    {
        const double d = Determinant(m_);
        double coef[2];
        for (int k = 0; k < 2; ++k)
        {
            double mk[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    mk[i][j] = (j == k) ? r_[i] : m_[i][j];
            coef[k] = Determinant(mk) / d;
        }
        return std::hypot(coef[0], coef[1]);
    }

private:
    static double Determinant(const double a[3][3])
    {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    }

    double m_[3][3] = {};
    double r_[3] = {};
};

// Linear gain of a steady sine at `frequencyHz` in `output` from sample `from`
// on, by a least-squares fit of A sin + B cos + C (C takes any offset), relative
// to the input amplitude `amplitude`. The sine's phase is that of Sine():
// 0 at sample 0.
double FittedSineGain(const std::vector<float>& output, double frequencyHz, double sampleRate, std::size_t from,
                      double amplitude = 0.5);

inline double ToDb(double gain)
{
    return 20.0 * std::log10(gain);
}

inline double FromDb(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

}  // namespace vorn::test
