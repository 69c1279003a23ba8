// Measures what a running filter does to a sine: the steady-state linear gain,
// from a least-squares fit of A sin + B cos + C to the output after the start-up
// transient has died away. Header-only, for the DSP tests.
#pragma once

#include <cmath>
#include <numbers>

namespace vorn::test {

// `step` maps one input sample (double) to one output sample (double).
template <typename Step>
double MeasureSineGain(Step&& step, double frequencyHz, double sampleRate, double settleSeconds = 1.0,
                       double measureSeconds = 0.5)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    const long settle = static_cast<long>(settleSeconds * sampleRate);
    const long measure = static_cast<long>(measureSeconds * sampleRate);
    // Normal equations of the fit y ~ A s + B c + C.
    double ss = 0, sc = 0, s1 = 0, cc = 0, c1 = 0, n1 = 0, ys = 0, yc = 0, y1 = 0;
    for (long n = 0; n < settle + measure; ++n)
    {
        const double s = std::sin(w * static_cast<double>(n));
        const double y = step(s);
        if (n < settle)
            continue;
        const double c = std::cos(w * static_cast<double>(n));
        ss += s * s;
        sc += s * c;
        s1 += s;
        cc += c * c;
        c1 += c;
        n1 += 1.0;
        ys += y * s;
        yc += y * c;
        y1 += y;
    }
    // Solve the 3x3 symmetric system by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n1}};
    const double r[3] = {ys, yc, y1};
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
    return std::hypot(coef[0], coef[1]);
}

inline double ToDb(double gain)
{
    return 20.0 * std::log10(gain);
}

}  // namespace vorn::test
