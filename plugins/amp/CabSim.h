// The cabinet simulator, last plug-in of the amplifier chain: output level,
// low cut, high cut, a low shelf and the comb filter's notches, with the
// overall magnitude response (level included) for the host's display.
// Constructed on the instantiation thread; everything else runs on the audio
// thread. No state, no worker, no threads.
#pragma once

#include <cstdint>

#include "dsp/AudioFilter2.h"
#include "dsp/Crossfade.h"
#include "dsp/FilterPrototypes.h"
#include "dsp/ResponseSchedule.h"
#include "dsp/ShelvingLowCutFilter2.h"
#include "framework/FrequencyResponseWriter.h"
#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "plugins/amp/CabSim.ports.h"
#include "plugins/amp/CombFilter2.h"
#include "plugins/amp/SmoothedLevel.h"
#include "ports/CabSimPorts.h"

namespace vorn {

class CabSim : public plexa::lv2_plugin::Lv2Plugin, private cab_sim_plugin::CabSimPorts
{
public:
    static constexpr const char* URI = cab_sim_ports::kPlugin.uri;

    // Analogue prototypes at unit cutoff (a0, a1, a2, b0, b1, b2).
    static constexpr FilterCoefficients2 LOWPASS_PROTOTYPE = kLowPassPrototype;
    static constexpr FilterCoefficients2 HIPASS_PROTOTYPE = kLowCutPrototype;

    // The response display: 236 points from 30 Hz to just below 22050 Hz.
    static constexpr std::uint32_t kResponsePoints = cab_sim_ports::kResponsePoints;
    static constexpr ResponseDisplay kDisplay{30.0f, 20000.0f, 20.0f, -20.0f};

    // [instantiation]
    CabSim(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    void ConnectPort(uint32_t port, void* data) override;
    void Activate() override;
    void Run(uint32_t sampleCount) override;
    void Deactivate() override;
    void OnPatchSet(LV2_URID property, const LV2_Atom* value) override;
    void OnPatchGet(LV2_URID property) override;

    // [audio] Magnitude of the filters and the comb at `frequency` (Hz), level excluded.
    float CalculateFrequencyResponse(float frequency) const;
    // [audio] Computes the display's magnitudes and writes one notification.
    void WriteFrequencyResponse();

    // Program number: stored, read by nothing.
    void SetProgram(std::uint8_t program) { program_ = program; }
    void OnMidiCommand(int command, int data1, int data2)
    {
        if (command == 0xC0)
            program_ = data1 & 0xFF;
    }

private:
    bool UpdateControls();
    void ProcessSamples(uint32_t sampleCount);
    // [audio] Clears filters, comb and level ramp: what a non-finite sample could
    // have reached.
    void ClearDsp();

    SmoothedLevel level_{cab_sim_ports::kPorts[kLevel]};
    plexa::lv2_plugin::RangedInputPort lowCut_{cab_sim_ports::kPorts[kLowCut]};
    plexa::lv2_plugin::RangedInputPort highCut_{cab_sim_ports::kPorts[kHighCut]};
    plexa::lv2_plugin::RangedInputPort shelfCut_{cab_sim_ports::kPorts[kShelfCut]};
    plexa::lv2_plugin::RangedInputPort shelfFrequency_{cab_sim_ports::kPorts[kShelfFrequency]};

    // The high cut is off at its maximum, the low cut at its minimum.
    AudioFilter2 highCutFilter_{LOWPASS_PROTOTYPE, cab_sim_ports::kPorts[kHighCut].minimum,
                                cab_sim_ports::kPorts[kHighCut].maximum, cab_sim_ports::kPorts[kHighCut].maximum};
    AudioFilter2 lowCutFilter_{HIPASS_PROTOTYPE, cab_sim_ports::kPorts[kLowCut].minimum,
                               cab_sim_ports::kPorts[kLowCut].maximum, cab_sim_ports::kPorts[kLowCut].minimum};
    ShelvingLowCutFilter2 shelf_;
    CombFilter comb_{cab_sim_ports::kPorts[kCombDepth], cab_sim_ports::kPorts[kCombFrequency]};
    // A move of a filter control crossfades from the filters as they were.
    struct FilterSnapshot
    {
        AudioFilter2 lowCut;
        AudioFilter2 highCut;
        ShelvingLowCutFilter2 shelf;
    };
    FilterSnapshot oldFilters_;
    Crossfade filterFade_;
    bool controlsSettled_ = false;  // false until the first reading after activation

    const float* in_ = nullptr;
    float* out_ = nullptr;
    LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notifyPort_ = nullptr;

    // Response notifications: once the controls have rested for 0.1 s of audio
    // (100 ms on the wall clock in empty blocks); a patch:Get is answered in its
    // own block.
    ResponseSchedule responseSchedule_{ResponseSchedule::Policy::RestartOnChange};

    std::int32_t program_ = 0;
    FrequencyResponseWriter response_{uris::kFrequencyResponseVector, kResponsePoints};
};

}  // namespace vorn
