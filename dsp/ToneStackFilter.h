// Passive bass/middle/treble tone stack of a classic guitar amplifier: a third-order
// analogue transfer function whose coefficients follow from seven component values
// and the three knob positions, bilinear-transformed (prewarped at 300 Hz) and run on
// AudioFilter3. Designs run on the audio thread when a knob moves; nothing allocates.
#pragma once

#include "dsp/AudioFilter3.h"

namespace QmNumerics {

// The 31 component-product terms k0 ... k30 of the transfer function, then the seven
// components: C1, C2, C3 (farads), R1 (treble pot), R2 (bass pot), R3 (middle pot),
// R4 (ohms).
struct ToneStackComponents
{
    double k[31];
    double C1, C2, C3, R1, R2, R3, R4;
};

// Builds a record from the seven components.
constexpr ToneStackComponents MakeToneStackComponents(double C1, double C2, double C3, double R1, double R2, double R3,
                                                      double R4)
{
    ToneStackComponents r{};
    double* k = r.k;
    k[0] = C1 * R1 + C1 * R3 + C2 * R3 + C2 * R4 + C3 * R3;
    k[1] = C3 * R3;
    k[2] = C1 * R2 + C2 * R2;
    k[3] = C1 * C3 * R1 * R3 - C2 * C3 * R3 * R4 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3;
    k[4] = C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3;
    k[5] = -(C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3);
    k[6] = C1 * C3 * R2 * R4 + C1 * C2 * R1 * R2 + C1 * C2 * R2 * R4 + C2 * C3 * R2 * R4;
    k[7] = C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4 + C1 * C2 * R3 * R4 + C1 * C2 * R1 * R3 + C1 * C3 * R3 * R4 +
           C2 * C3 * R3 * R4;
    k[8] = R1 * R2 * R3 + R2 * R3 * R4;
    k[9] = -(R1 * R3 * R3 + R3 * R3 * R4);
    k[10] = R3 * R3 * R4 + R1 * R3 * R3 - R1 * R3 * R4;
    k[11] = R1 * R2 * R4;
    k[12] = R1 * R3 * R4;
    k[13] = C1 * C2 * C3;
    k[14] = C1 * R1;
    k[15] = C3 * R3;
    k[16] = C1 * R1 + C2 * R2;
    k[17] = C1 * R3 + C2 * R3;
    k[18] = C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4;
    k[19] = -(C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3);
    k[20] = C1 * C3 * R1 * R3 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3;
    k[21] = C1 * C2 * R1 * R2 + C1 * C2 * R2 * R4 + C1 * C3 * R2 * R4;
    k[22] = C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3;
    k[23] = C1 * C2 * R1 * R3 + C1 * C2 * R3 * R4 + C1 * C3 * R3 * R4;
    k[24] = R1 * R2 * R3 + R2 * R3 * R4;
    k[25] = -(R1 * R3 * R3 + R3 * R3 * R4);
    k[26] = R1 * R3 * R3 + R3 * R3 * R4;
    k[27] = R1 * R3 * R4;
    k[28] = -R1 * R3 * R4;
    k[29] = R1 * R2 * R4;
    k[30] = C1 * C2 * C3;
    r.C1 = C1;
    r.C2 = C2;
    r.C3 = C3;
    r.R1 = R1;
    r.R2 = R2;
    r.R3 = R3;
    r.R4 = R4;
    return r;
}

inline constexpr ToneStackComponents bassmanComponents =
    MakeToneStackComponents(2.5e-10, 2e-08, 2e-08, 250000, 1000000, 25000, 45000);
inline constexpr ToneStackComponents jcmComponents =
    MakeToneStackComponents(4.7e-10, 2.2e-08, 2.2e-08, 220000, 1000000, 22000, 33000);

class ToneStackFilter : public vorn::AudioFilter3
{
public:
    // 0 selects bassmanComponents, any other value jcmComponents.
    using AmpModel = int;

    // Frequency (Hz) at which the digital response equals the analogue one exactly.
    static constexpr float kPrewarpFrequency = 300.0f;

    ToneStackFilter() = default;
    // [instantiation] With the sample period set for `sampleRate` (as a float).
    explicit ToneStackFilter(double sampleRate) { SetSampleRate(static_cast<float>(sampleRate)); }

    // [audio] Designs for knob positions 0 to 1 (values outside are limited to that
    // range); the recursion state is kept.
    void UpdateFilter(AmpModel model, float bass, float mid, float treble);

    // [audio] Transform of a prototype in physical units (s in rad/s), prewarped so the
    // analogue frequency 2 pi f rad/s lands exactly on the digital frequency f.
    void BilinearTransform(float frequency, const vorn::FilterCoefficients3& prototype,
                           vorn::FilterCoefficients3* result) const;

    // The analogue prototype for a model and knob positions (s in rad/s).
    static vorn::FilterCoefficients3 Prototype(AmpModel model, float bass, float mid, float treble);
    using vorn::AudioFilter3::Prototype;
};

}  // namespace QmNumerics
