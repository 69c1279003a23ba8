// The three-band equaliser: the bass, mid and treble tone stack (a 150 Hz low
// shelf, a 425 Hz peaking band and an 1800 Hz high shelf on knobs from 0 to
// 10) and an output level through a dB dezipper, on one or two channels. The
// stack's curve (not the level) goes to the user interface as the
// frequency-response property once the knobs have rested for 0.1 s, and at
// once when asked for. Mono URI here, stereo URI in Vorn3BandEqStereo. Audio
// thread only after construction, which prepares blocks of up to 2048 frames;
// a longer block grows the buffers in that block. No state, no worker.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/DbDezipper.h"
#include "dsp/ResponseSchedule.h"
#include "dsp/ThreeBandToneStack.h"
#include "framework/FrequencyResponseWriter.h"
#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "plugins/effects/equalisers/Vorn3BandEq.ports.h"
#include "ports/Vorn3BandEqStereoPorts.h"

namespace vorn {

class Vorn3BandEq : public plexa::lv2_plugin::Lv2Plugin, protected three_band_eq_plugin::Vorn3BandEqStereoPorts
{
public:
    static constexpr const char* URI = three_band_eq_ports::kMono.uri;

    // Blocks up to this long are processed without allocating.
    static constexpr int kPreparedFrames = 2048;
    // The display: 64 points from 30 Hz to just below 22050 Hz, +-20 dB.
    static constexpr ResponseDisplay kDisplay{30.0f, 20000.0f, 20.0f, -20.0f};

    // [instantiation]
    Vorn3BandEq(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // Ports past the URI's table are ignored.
    void ConnectPort(uint32_t port, void* data) override;
    // [instantiation] Clears the filters and asks for a curve; the level jumps
    // to its setting in the next block (hosts may connect it after activating).
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override {}
    void OnPatchGet(LV2_URID property) override;

    // [audio] Reads the controls; true when a knob moved (the level does not count).
    bool UpdateControls();
    // [audio] The stack's magnitude at `frequency` (Hz).
    float CalculateFrequencyResponse(float frequency) const;
    // [audio] Computes the display's magnitudes and writes one notification.
    void WriteFrequencyResponse();

    // No programs and no MIDI.
    void SetProgram(std::uint8_t /*program*/) {}
    void OnMidiCommand(int /*command*/, int /*data1*/, int /*data2*/) {}

protected:
    Vorn3BandEq(double sampleRate, const char* bundlePath, const LV2_Feature* const* features, bool stereo);

private:
    void ProcessBlock(uint32_t frames);
    int Channels() const { return stereo_ ? 2 : 1; }

    const bool stereo_;
    tonestack_dsp::tone_stack::BasicNamToneStack toneStack_;
    // The right channel's input while the right input port is unconnected.
    std::vector<float> silence_;
    FrequencyResponseWriter response_;
    ResponseSchedule responseSchedule_{ResponseSchedule::Policy::RestartOnChange};

    plexa::lv2_plugin::RangedInputPort bass_{three_band_eq_ports::kPorts[kBass]};
    plexa::lv2_plugin::RangedInputPort mid_{three_band_eq_ports::kPorts[kMid]};
    plexa::lv2_plugin::RangedInputPort treble_{three_band_eq_ports::kPorts[kTreble]};
    plexa::lv2_plugin::RangedInputPort level_{three_band_eq_ports::kPorts[kLevel]};
    DbDezipper levelSmoother_;
    bool levelPending_ = true;

    const float* inL_ = nullptr;
    float* outL_ = nullptr;
    const float* inR_ = nullptr;
    float* outR_ = nullptr;
    LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;
};

class Vorn3BandEqStereo : public Vorn3BandEq
{
public:
    static constexpr const char* URI = three_band_eq_ports::kPlugin.uri;

    Vorn3BandEqStereo(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
        : Vorn3BandEq(sampleRate, bundlePath, features, true)
    {}
};

}  // namespace vorn
