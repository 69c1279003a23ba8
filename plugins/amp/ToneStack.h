// The tone stack of the amplifier chain: one of three tone-stack models (two
// passive bass/middle/treble stacks and an active Baxandall control), an output
// gain smoothed in dB, and the model's magnitude response for the host's
// display. Constructed on the instantiation thread; everything else runs on
// the audio thread. No state, no worker, no threads, no logging.
#pragma once

#include <cstdint>

#include "dsp/BaxandallToneStack.h"
#include "dsp/Crossfade.h"
#include "dsp/ResponseSchedule.h"
#include "dsp/ToneStackFilter.h"
#include "framework/FrequencyResponseWriter.h"
#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "plugins/amp/SmoothedLevel.h"
#include "plugins/amp/ToneStack.ports.h"
#include "ports/ToneStackPorts.h"

namespace vorn {

class ToneStack : public plexa::lv2_plugin::Lv2Plugin, private tone_stack_plugin::ToneStackPorts
{
public:
    static constexpr const char* URI = tone_stack_ports::kPlugin.uri;

    // The model port's value, truncated toward zero.
    enum Model : int
    {
        kPassiveOne = 0,
        kPassiveTwo = 1,
        kBaxandall = 2,
    };

    // The response display: 64 points from 30 Hz to just below 22050 Hz; the
    // level range depends on the model.
    static constexpr std::uint32_t kResponsePoints = tone_stack_ports::kResponsePoints;
    static constexpr ResponseDisplay kPassiveDisplay{30.0f, 20000.0f, 5.0f, -30.0f};
    static constexpr ResponseDisplay kBaxandallDisplay{30.0f, 20000.0f, 20.0f, -20.0f};

    // [instantiation]
    ToneStack(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    void ConnectPort(uint32_t port, void* data) override;
    void Activate() override;
    void Run(uint32_t sampleCount) override;
    void Deactivate() override {}
    void OnPatchGet(LV2_URID property) override;

    // [audio] Applies the controls; true when a knob or the model was applied.
    bool UpdateControls();
    // [audio] The active model's magnitude at `frequency` (Hz), the output gain excluded.
    float CalculateFrequencyResponse(float frequency) const;
    // [audio] Computes the display's magnitudes and writes one notification.
    void WriteFrequencyResponse();

    // Program number: stored, read by nothing.
    void SetProgram(std::uint8_t program) { program_ = program; }
    void OnMidiCommand(int command, int data1, int data2)
    {
        if (command == 192)
            program_ = data1 % 256;
    }

private:
    void ProcessSamples(uint32_t sampleCount);
    // [audio] Clears both models' state, the fade and the gain ramp (to the
    // control's value): what a non-finite sample could have reached.
    void ClearDsp();
    // [audio] The output sample of the model in use, or of the one being faded out.
    double TickActive(double x) { return useBaxandall_ ? baxandall_.Tick(x) : toneStack_.Tick(x); }
    double TickFading(double x) { return fadingBaxandall_ ? fadingBaxandallStack_.Tick(x) : fadingPassive_.Tick(x); }

    QmNumerics::ToneStackFilter toneStack_;
    QmNumerics::BaxandallToneStack baxandall_;
    // A model switch fades from the old model, kept running with its own design
    // and state in these copies, to the new one over about 10 ms.
    QmNumerics::ToneStackFilter fadingPassive_;
    QmNumerics::BaxandallToneStack fadingBaxandallStack_;
    bool fadingBaxandall_ = false;
    Crossfade modelFade_;
    int modelInUse_ = -1;  // none yet: the first model is applied without a fade

    // Response notifications: once the knobs and the model have rested for 0.1 s
    // of audio (100 ms on the wall clock in empty blocks); a patch:Get is answered
    // in its own block.
    ResponseSchedule responseSchedule_{ResponseSchedule::Policy::RestartOnChange};

    std::int32_t program_ = 0;
    FrequencyResponseWriter response_{uris::kFrequencyResponseVector, kResponsePoints};

    plexa::lv2_plugin::RangedInputPort bass_{tone_stack_ports::kPorts[kBass]};
    plexa::lv2_plugin::RangedInputPort mid_{tone_stack_ports::kPorts[kMid]};
    plexa::lv2_plugin::RangedInputPort treble_{tone_stack_ports::kPorts[kTreble]};
    plexa::lv2_plugin::RangedInputPort model_{tone_stack_ports::kPorts[kModel]};
    SmoothedLevel gain_{tone_stack_ports::kPorts[kGain]};
    bool useBaxandall_ = false;

    const float* in_ = nullptr;
    float* out_ = nullptr;
    LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notifyPort_ = nullptr;
};

}  // namespace vorn
