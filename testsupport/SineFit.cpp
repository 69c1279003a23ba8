#include "testsupport/SineFit.h"

#include <numbers>

namespace vorn::test {

double FittedSineGain(const std::vector<float>& output, double frequencyHz, double sampleRate, std::size_t from,
                      double amplitude)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    // Normal equations of y ~ A s + B c + C.
    double m[3][3] = {};
    double r[3] = {};
    for (std::size_t n = from; n < output.size(); ++n)
    {
        const double basis[3] = {std::sin(w * static_cast<double>(n)), std::cos(w * static_cast<double>(n)), 1.0};
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                m[i][j] += basis[i] * basis[j];
            r[i] += basis[i] * output[n];
        }
    }
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double coef[2];
    for (int k = 0; k < 2; ++k)
    {
        double mk[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                mk[i][j] = (j == k) ? r[i] : m[i][j];
        coef[k] = det(mk) / d;
    }
    return std::hypot(coef[0], coef[1]) / amplitude;
}

}  // namespace vorn::test
