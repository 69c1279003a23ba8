// Active bass/treble (Baxandall) tone control: a fourth-order analogue transfer
// function with fixed polynomial coefficients in the two knob tapers, plus a middle
// control realised as an overall gain with opposite bass/treble shift, and a fixed
// make-up gain. Designs run on the audio thread when a knob moves.
#pragma once

#include "dsp/InPlaceBilinearFilter.h"

#include <array>

namespace QmNumerics {

class BaxandallToneStack : public InPlaceBilinearFilter<5>
{
public:
    static constexpr double kMakeUpGainDb = 17.41;

    BaxandallToneStack();
    // [instantiation] Ready for `sampleRate`: InitTransform(rate, 300, 300).
    explicit BaxandallToneStack(double sampleRate);

    // [audio] Knob positions 0 to 1 (limited to that range): the analogue prototype and
    // the digital coefficients.
    void Design(double bass, double treble);

    // [audio] The middle knob sets an overall gain of (2 mid - 1) x 15 dB and moves bass
    // and treble the opposite way by mid - 0.5, limited to 0 to 1.
    void Design(double bass, double mid, double treble);

    // [any] |N(jw) / D(jw)| x output gain of the analogue design, w = 2 pi f.
    double GetDesignFrequencyResponse(double frequency) const;

    // [audio] The fourth-order step times the output gain.
    double Tick(double x) { return InPlaceBilinearFilter<5>::Tick(x) * outputGain_; }

    double MakeUpGain() const { return makeUpGain_; }
    double MiddleGain() const { return middleGain_; }
    double OutputGain() const { return outputGain_; }
    // Analogue coefficients of s^0 ... s^4 of the last design.
    const std::array<double, 5>& AnalogueDenominator() const { return alpha_; }
    const std::array<double, 5>& AnalogueNumerator() const { return beta_; }

private:
    double makeUpGainDb_ = kMakeUpGainDb;
    double makeUpGain_;  // 10^(17.41 / 20) as evaluated in float
    double middleGain_ = 1.0;
    double outputGain_;
    std::array<double, 5> alpha_{};
    std::array<double, 5> beta_{};
};

}  // namespace QmNumerics
