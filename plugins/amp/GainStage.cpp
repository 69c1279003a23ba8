#include "plugins/amp/GainStage.h"

#include <cmath>
#include <numbers>

#include "dsp/TubeStageApproximation.h"

namespace vorn {

namespace {

// g = 10^((dbPerUnit * G - 20) / 20), rounded to float, floored at 1e-7; control
// values at or below `floorControl` (where the law reaches -200 dB) give the floor.
double GainLaw(float control, float dbPerUnit, float floorControl)
{
    if (control <= floorControl)
        return GainStage::kMinimumGain;
    const float db = std::fma(dbPerUnit, control, -20.0f);
    const float v = static_cast<float>(std::exp(static_cast<double>(db) * 0.05 * 2.302585092994046));
    return static_cast<double>(std::fmax(v, 1e-7f));
}

// The tube table is flat (to rounding) below about -1.2: a stage biased far
// into cut-off. With a large positive bias and a small gain the whole window
// [-1, 1] falls there, its swing is 0 (or a rounding error of either sign) and
// normalising it would divide by 0, or scale by up to 1e15 so that any input
// beyond the window left cut-off at an absurd level. A swing below this
// fraction of g (the curve's mean slope over the window under 1/1000 of its
// steepest, about 1.1) counts as this fraction of g.
constexpr double kCutOffSwingPerGain = 1e-3;

}  // namespace

GainStage::GainStage() = default;

void GainStage::SetSampleRate(double rate)
{
    const float oversampledRate = static_cast<float>(4.0 * rate);
    upsamplingFilter_.SetSampleRate(oversampledRate);
    downsamplingFilter_.SetSampleRate(oversampledRate);
    upsamplingFilter_.SetCutoffFrequency(16000.0f);
}

void GainStage::SetShape(EShape shape)
{
    shape_ = shape;
    UpdateShape();
}

void GainStage::SetGain(float gain)
{
    gain_ = gain;
    UpdateShape();
}

void GainStage::SetBias(float bias)
{
    bias_ = bias;
    UpdateShape();
}

void GainStage::UpdateShape()
{
    switch (shape_)
    {
    case kArctangent: SetOddCurveParameters<&GainStage::Atan>(); break;
    case kTube: SetTubeGain(static_cast<float>(gain_)); break;
    case kHardKnee: SetOddCurveParameters<&GainStage::HardKnee>(); break;
    }
}

template <double (*Curve)(double)>
void GainStage::SetOddCurveParameters()
{
    g_ = GainLaw(static_cast<float>(gain_), 70.0f, kArctangentGainFloorControl);
    // F(x) = Curve(g x - bias); offset = -F(0); both sides' swings from F(0).
    const double f0 = Curve(-bias_);
    const double fm1 = Curve(std::fma(-1.0, g_, -bias_));
    const double f1 = Curve(std::fma(1.0, g_, -bias_));
    offset_ = Curve(bias_);
    // Odd and strictly rising: both swings are positive for every g > 0.
    scale_ = 1.0 / std::fmax(f0 - fm1, f1 - f0);
}

void GainStage::SetTubeGain(float gain)
{
    g_ = GainLaw(gain, 40.0f, kTubeGainFloorControl);
    const double t0 = Tube(-bias_);
    const double t1 = Tube(std::fma(1.0, g_, -bias_));
    const double tm1 = Tube(std::fma(-1.0, g_, -bias_));
    offset_ = t0;
    // The table falls as its argument rises, so both swings are positive.
    scale_ = 1.0 / std::fmax(std::fmax(tm1 - t0, t0 - t1), kCutOffSwingPerGain * g_);
}

double GainStage::HardKnee(double u)
{
    // Beyond 1e30 the fourth power would overflow; the curve is 1 to double
    // precision long before. NaN stays NaN.
    if (u > 1e30)
        return 1.0;
    if (u < -1e30)
        return -1.0;
    const double u2 = u * u;
    return u / std::sqrt(std::sqrt(1.0 + u2 * u2));
}

double GainStage::Tube(double u)
{
    return QmNumerics::gTubeStageApproximation.At(u);
}

float GainStage::TickSupersampled(float x)
{
    double y = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        const double up = upsamplingFilter_.Tick(static_cast<double>(x));
        y = downsamplingFilter_.Tick(GainFn(up));
    }
    return static_cast<float>(y);
}

void GainStage::ResetFilters()
{
    upsamplingFilter_.Reset();
    downsamplingFilter_.Reset();
}

}  // namespace vorn
