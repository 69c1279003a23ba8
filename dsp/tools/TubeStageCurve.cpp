#include "dsp/tools/TubeStageCurve.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "dsp/PiecewiseChebyshevApproximation.h"
#include "dsp/TubeStageApproximation.h"

namespace vorn::tools {

TubeStageSamples ReadTubeStageSamples(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open tube-stage samples: " + path);
    TubeStageSamples result;
    bool haveFlat = false;
    bool haveLogSpace = false;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line))
    {
        ++lineNumber;
        std::istringstream fields(line);
        std::string first;
        if (!(fields >> first) || first[0] == '#')
            continue;
        std::string where = path;
        where += ':';
        where += std::to_string(lineNumber);
        if (first == "logspace")
        {
            if (!(fields >> result.logSpaceEnd))
                throw std::runtime_error("malformed logspace line at " + where);
            haveLogSpace = true;
            continue;
        }
        if (first == "flat")
        {
            if (!(fields >> result.flatLevel >> result.flatEnd))
                throw std::runtime_error("malformed flat line at " + where);
            haveFlat = true;
            continue;
        }
        TubeStageSample s{};
        std::istringstream numbers(line);
        if (!(numbers >> s.x >> s.value >> s.slope))
            throw std::runtime_error("malformed sample at " + where);
        if (!result.samples.empty() && !(s.x > result.samples.back().x))
            throw std::runtime_error("samples not in increasing x at " + where);
        result.samples.push_back(s);
    }
    bool logSpaceEndIsSample = false;
    for (const TubeStageSample& p : result.samples)
        logSpaceEndIsSample = logSpaceEndIsSample || p.x == result.logSpaceEnd;
    if (!haveFlat || !haveLogSpace || result.samples.size() < 4 || !(result.flatEnd < result.samples.front().x) ||
        !logSpaceEndIsSample || !(result.logSpaceEnd > result.samples[2].x) ||
        !(result.logSpaceEnd < result.samples.back().x))
        throw std::runtime_error("incomplete tube-stage samples: " + path);
    return result;
}

namespace {

// Third derivative of the quintic Hermite piece on [x0, x0 + h] at
// u = (x - x0) / h, as weights of (f0, f0', f0'', f1, f1', f1''). The piece's
// power form in u (see QuinticSpline::At) gives
// p'''(u) = 6 a3 + 24 a4 u + 60 a5 u^2, and f''' = p''' / h^3 with the end
// derivatives scaled by h and h^2.
void ThirdDerivativeWeights(double u, double h, double w[6])
{
    // Coefficients of a3, a4, a5 on (p0, p1, p2, q0, q1, q2).
    static const double a3[6] = {-10.0, -6.0, -1.5, 10.0, -4.0, 0.5};
    static const double a4[6] = {15.0, 8.0, 1.5, -15.0, 7.0, -1.0};
    static const double a5[6] = {-6.0, -3.0, -0.5, 6.0, -3.0, 0.5};
    static const int power[6] = {0, 1, 2, 0, 1, 2};
    const double h3 = h * h * h;
    for (int k = 0; k < 6; ++k)
        w[k] = (6.0 * a3[k] + 24.0 * a4[k] * u + 60.0 * a5[k] * u * u) * std::pow(h, power[k]) / h3;
}

// Solves the dense system a x = b by Gaussian elimination with partial
// pivoting (n is about 70).
std::vector<double> Solve(std::vector<std::vector<double>> a, std::vector<double> b)
{
    const size_t n = b.size();
    for (size_t col = 0; col < n; ++col)
    {
        size_t pivot = col;
        for (size_t r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (size_t r = col + 1; r < n; ++r)
        {
            const double factor = a[r][col] / a[col][col];
            for (size_t c = col; c < n; ++c)
                a[r][c] -= factor * a[col][c];
            b[r] -= factor * b[col];
        }
    }
    std::vector<double> x(n);
    for (size_t i = n; i-- > 0;)
    {
        double sum = b[i];
        for (size_t c = i + 1; c < n; ++c)
            sum -= a[i][c] * x[c];
        x[i] = sum / a[i][i];
    }
    return x;
}

}  // namespace

QuinticSpline::QuinticSpline(std::vector<double> xIn, std::vector<double> yIn, std::vector<double> dyIn, double firstD2)
    : x(std::move(xIn)), y(std::move(yIn)), dy(std::move(dyIn))
{
    const size_t n = x.size();
    if (n < 2 || y.size() != n || dy.size() != n)
        throw std::runtime_error("a spline needs two knots with values and slopes");
    d2y.assign(n, 0.0);
    d2y[0] = firstD2;

    // Unknowns: d2y[1 .. n-1]. The integral of the squared third derivative
    // over each piece is exact with 3-point Gauss-Legendre (it is quadratic).
    const size_t unknowns = n - 1;
    std::vector<std::vector<double>> normal(unknowns, std::vector<double>(unknowns, 0.0));
    std::vector<double> rhs(unknowns, 0.0);
    const double gaussU[3] = {0.5 - 0.5 * std::sqrt(0.6), 0.5, 0.5 + 0.5 * std::sqrt(0.6)};
    const double gaussW[3] = {5.0 / 18.0, 8.0 / 18.0, 5.0 / 18.0};
    for (size_t i = 0; i + 1 < n; ++i)
    {
        const double h = x[i + 1] - x[i];
        for (int g = 0; g < 3; ++g)
        {
            double w[6];
            ThirdDerivativeWeights(gaussU[g], h, w);
            const double weight = gaussW[g] * h;
            // third derivative = known + w[2] d2y[i] + w[5] d2y[i+1];
            // knot j >= 1 is unknown j - 1.
            double known = w[0] * y[i] + w[1] * dy[i] + w[3] * y[i + 1] + w[4] * dy[i + 1];
            struct Term
            {
                long index;
                double weight;
            } terms[2] = {{static_cast<long>(i) - 1, w[2]}, {static_cast<long>(i), w[5]}};
            if (i == 0)
                known += w[2] * d2y[0];
            for (const Term& a : terms)
            {
                if (a.index < 0)
                    continue;
                rhs[a.index] -= weight * a.weight * known;
                for (const Term& b : terms)
                    if (b.index >= 0)
                        normal[a.index][b.index] += weight * a.weight * b.weight;
            }
        }
    }
    const std::vector<double> solved = Solve(normal, rhs);
    for (size_t j = 1; j < n; ++j)
        d2y[j] = solved[j - 1];
}

double QuinticSpline::At(double at, int derivative) const
{
    if (at < x[0])
    {
        const double d = at - x[0];
        switch (derivative)
        {
        case 0: return y[0] + d * (dy[0] + 0.5 * d * d2y[0]);
        case 1: return dy[0] + d * d2y[0];
        default: return d2y[0];
        }
    }
    // Piece i covers [x[i], x[i+1]]; the last piece also serves beyond.
    size_t i = 0;
    while (i + 2 < x.size() && at >= x[i + 1])
        ++i;
    const double h = x[i + 1] - x[i];
    const double u = (at - x[i]) / h;
    // Power form in u of the quintic with the six end conditions.
    const double p0 = y[i], p1 = dy[i] * h, p2 = d2y[i] * h * h;
    const double q0 = y[i + 1], q1 = dy[i + 1] * h, q2 = d2y[i + 1] * h * h;
    const double a0 = p0;
    const double a1 = p1;
    const double a2 = 0.5 * p2;
    const double a3 = 10.0 * (q0 - p0) - 6.0 * p1 - 4.0 * q1 - 1.5 * p2 + 0.5 * q2;
    const double a4 = -15.0 * (q0 - p0) + 8.0 * p1 + 7.0 * q1 + 1.5 * p2 - q2;
    const double a5 = 6.0 * (q0 - p0) - 3.0 * p1 - 3.0 * q1 - 0.5 * p2 + 0.5 * q2;
    switch (derivative)
    {
    case 0: return a0 + u * (a1 + u * (a2 + u * (a3 + u * (a4 + u * a5))));
    case 1: return (a1 + u * (2.0 * a2 + u * (3.0 * a3 + u * (4.0 * a4 + u * 5.0 * a5)))) / h;
    default: return (2.0 * a2 + u * (6.0 * a3 + u * (12.0 * a4 + u * 20.0 * a5))) / (h * h);
    }
}

QuinticSpline TubeStageCurve::MakeLogDrop(const TubeStageSamples& samples)
{
    // Knots: the second sample up to the log-space end. The first two samples
    // give the exponential's rate k; at the second one ln D = ln(-s / k) (its
    // printed value agrees to the 10 decimals given, which are far coarser
    // than the drop itself there), (ln D)' = k and (ln D)'' = 0, so the
    // exponential before it is this spline's straight continuation.
    const std::vector<TubeStageSample>& s = samples.samples;
    const double rate = std::log(s[1].slope / s[0].slope) / (s[1].x - s[0].x);
    std::vector<double> x{s[1].x}, y{std::log(-s[1].slope / rate)}, dy{rate};
    for (size_t i = 2; i < s.size() && s[i - 1].x < samples.logSpaceEnd; ++i)
    {
        const double drop = samples.flatLevel - s[i].value;
        x.push_back(s[i].x);
        y.push_back(std::log(drop));
        dy.push_back(-s[i].slope / drop);
    }
    return QuinticSpline(x, y, dy, 0.0);
}

QuinticSpline TubeStageCurve::MakeValues(const TubeStageSamples& samples, const QuinticSpline& logDrop)
{
    // From the log-space end on; the first knot joins the log-space pieces
    // with the same value, slope and curvature.
    const double e = samples.logSpaceEnd;
    const double drop = std::exp(logDrop.At(e, 0));
    const double g1 = logDrop.At(e, 1), g2 = logDrop.At(e, 2);
    std::vector<double> x, y, dy;
    for (const TubeStageSample& p : samples.samples)
    {
        if (p.x < e)
            continue;
        x.push_back(p.x);
        y.push_back(p.value);
        dy.push_back(p.slope);
    }
    y[0] = samples.flatLevel - drop;
    dy[0] = -drop * g1;
    return QuinticSpline(x, y, dy, -drop * (g2 + g1 * g1));
}

TubeStageCurve::TubeStageCurve(const TubeStageSamples& samples)
    : flatLevel(samples.flatLevel), flatEnd(samples.flatEnd), logSpaceEnd(samples.logSpaceEnd),
      logDrop(MakeLogDrop(samples)), values(MakeValues(samples, logDrop))
{}

double TubeStageCurve::Value(double x) const
{
    if (x <= flatEnd)
        return flatLevel;
    if (x < logSpaceEnd)
        return flatLevel - std::exp(logDrop.At(x, 0));
    return values.At(x, 0);
}

double TubeStageCurve::Slope(double x) const
{
    if (x <= flatEnd)
        return 0.0;
    if (x < logSpaceEnd)
        return -std::exp(logDrop.At(x, 0)) * logDrop.At(x, 1);
    return values.At(x, 1);
}

std::vector<QmNumerics::ChebyshevApproximation> GenerateTubeStageRecords(const TubeStageCurve& curve)
{
    using QmNumerics::TubeStageApproximation;
    const QmNumerics::PiecewiseChebyshevApproximation generated(
        [&curve](double x) { return curve.Value(x); }, TubeStageApproximation::kMin, TubeStageApproximation::kMax,
        TubeStageApproximation::kSegments, TubeStageApproximation::kOrder, false);
    return generated.approximations;
}

std::string FormatTubeStageTable(const std::vector<QmNumerics::ChebyshevApproximation>& records,
                                 const std::string& sampleFileName)
{
    std::string out;
    out += "// Generated by TubeStageTableGenerator from ";
    out += sampleFileName;
    out += "; do not edit.\n";
    out += "// Record k covers [-10 + k * 0.0390625, -10 + (k + 1) * 0.0390625]: the value\n";
    out += "// polynomial c0..c4 and the slope polynomial d0..d3 in the record's local t.\n";
    char buffer[64];
    auto list = [&](const QmNumerics::Polynomial& p) {
        std::string s = "{";
        s += std::to_string(p.size());
        s += ", {";
        for (size_t i = 0; i < p.size(); ++i)
        {
            std::snprintf(buffer, sizeof buffer, "%.17g", p[i]);
            if (i > 0)
                s += ", ";
            s += buffer;
        }
        s += "}}";
        return s;
    };
    for (size_t k = 0; k < records.size(); ++k)
    {
        out += '{';
        out += list(records[k].polynomial);
        out += ", ";
        out += list(records[k].derivative);
        out += "},  // ";
        out += std::to_string(k);
        out += '\n';
    }
    return out;
}

}  // namespace vorn::tools
