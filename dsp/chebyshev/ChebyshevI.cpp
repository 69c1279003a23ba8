/*
 * Turns an order, a cutoff and a ripple into second-order sections. Both setup methods check their
 * arguments, let design() fill a local array, and only then pass it to setDesign(), so a throw
 * cannot leave a half-written filter. The two kinds share the analogue poles and differ in the
 * warp factor, the sign of z and the place of the zeros.
 */
#include "dsp/chebyshev/ChebyshevI.h"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace Iir::ChebyshevI {

namespace {

enum class Kind
{
    LowPass,
    HighPass
};

void checkArguments(int order, int maxStages, double normalisedCutoff, double rippleDb)
{
    // Each section carries two poles, so five sections allow orders up to 10.
    if (order < 1 || order > 2 * maxStages)
        throw std::invalid_argument("The filter order is outside the range this filter has room for.");
    // Written as a negated comparison so that NaN is refused too.
    if (!(normalisedCutoff > 0.0))
        throw std::invalid_argument("The cutoff frequency must be above 0.");
    if (!(normalisedCutoff < 0.5))
        throw std::invalid_argument("The cutoff frequency must be below half the sample rate.");
    if (!(rippleDb > 0.0) || !std::isfinite(rippleDb))
        throw std::invalid_argument("The pass-band ripple must be a positive number of dB.");
}

// Maps an analogue pole (cutoff normalised to s = j) to the z plane.
std::complex<double> mapPole(std::complex<double> p, double warp, Kind kind)
{
    const std::complex<double> z = (1.0 + warp * p) / (1.0 - warp * p);
    // Negating z mirrors the frequency axis, f to 0.5 - f. With fc = 0.1 the high-pass warp 1 /
    // tan(0.1 pi) equals tan(0.4 pi), a low-pass edge at 0.4, which the mirror brings back to 0.1.
    return kind == Kind::LowPass ? z : -z;
}

// Fills sections[0 .. (order + 1) / 2) and returns their count.
int design(std::array<Biquad, kMaxStages>& sections, Kind kind, int order, double fc, double rippleDb)
{
    const double pi = std::numbers::pi;
    const int n = order;
    // A ripple of 0.5 dB gives eps of about 0.349.
    const double eps = std::sqrt(std::pow(10.0, rippleDb / 10.0) - 1.0);
    const double v0 = std::asinh(1.0 / eps) / n;
    const double sh = std::sinh(v0);
    const double ch = std::cosh(v0);
    const double warp = kind == Kind::LowPass ? std::tan(pi * fc) : 1.0 / std::tan(pi * fc);
    // The zeros (at s = infinity) land on z = -1 for the low-pass, z = +1 for the high-pass.
    const double zero = kind == Kind::LowPass ? -1.0 : 1.0;

    const int pairs = n / 2;
    const int count = (n + 1) / 2;
    for (int i = 0; i < pairs; ++i)
    {
        // Stays negative for every pair: order 4 gives -3 and -1, order 5 gives -4 and -2, leaving
        // k = 0 to the real pole.
        const int k = 2 * i + 1 - n;
        const double angle = pi * k / (2.0 * n);
        const std::complex<double> p(-sh * std::cos(angle), ch * std::sin(angle));
        const std::complex<double> z = mapPole(p, warp, kind);
        // The conjugate pair multiplies out to z^2 - 2 Re(z) z + |z|^2, with a double zero in the
        // numerator.
        sections[i].setCoefficients(-2.0 * z.real(), std::norm(z), 1.0, -2.0 * zero, zero * zero);
    }
    if (n % 2 == 1)
    {
        const std::complex<double> z = mapPole(std::complex<double>(-sh, 0.0), warp, kind);
        // A first-order section: the z^-2 terms stay 0.
        sections[count - 1].setCoefficients(-z.real(), 0.0, 1.0, -zero, 0.0);
    }

    // Overall gain: the pass-band edge of the response (DC or Nyquist) at its target.
    const double target = (n % 2 == 1) ? 1.0 : std::pow(10.0, -rippleDb / 20.0);
    const double where = kind == Kind::LowPass ? 0.0 : 0.5;
    std::complex<double> h = 1.0;
    for (int i = 0; i < count; ++i)
        h *= sections[i].response(where);
    // Divides out the gain measured over all sections, so this must follow the last
    // setCoefficients().
    sections[0].applyScale(target / std::abs(h));
    return count;
}

}  // namespace

void LowPassBase::setup(int order, double normalisedCutoff, double rippleDb)
{
    checkArguments(order, maxStages_, normalisedCutoff, rippleDb);
    std::array<Biquad, kMaxStages> sections{};
    const int count = design(sections, Kind::LowPass, order, normalisedCutoff, rippleDb);
    setDesign(sections.data(), count);
}

void HighPassBase::setup(int order, double normalisedCutoff, double rippleDb)
{
    checkArguments(order, maxStages_, normalisedCutoff, rippleDb);
    std::array<Biquad, kMaxStages> sections{};
    const int count = design(sections, Kind::HighPass, order, normalisedCutoff, rippleDb);
    setDesign(sections.data(), count);
}

}  // namespace Iir::ChebyshevI
