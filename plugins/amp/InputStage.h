// The input stage, first plug-in of the amplifier chain: trim, low cut, high
// cut and a low shelf, then a noise gate; an output level meter, a gate lamp,
// and the combined magnitude response of the three filters for the host's
// display. Constructed on the instantiation thread; everything else runs on
// the audio thread. No state, no worker, no threads.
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
#include "plugins/amp/InputStage.ports.h"
#include "plugins/amp/NoiseGate.h"
#include "plugins/amp/SmoothedLevel.h"
#include "ports/InputStagePorts.h"

namespace vorn {

class InputStage : public plexa::lv2_plugin::Lv2Plugin, private input_stage_plugin::InputStagePorts
{
public:
    static constexpr const char* URI = input_stage_ports::kPlugin.uri;

    // Analogue prototypes at unit cutoff (a0, a1, a2, b0, b1, b2): the high cut is
    // -2.96 dB and the low cut -1.00 dB at their cutoffs.
    static constexpr FilterCoefficients2 LOWPASS_PROTOTYPE = kLowPassPrototype;
    static constexpr FilterCoefficients2 HIPASS_PROTOTYPE = kLowCutPrototype;

    // The response display: 64 points from 30 Hz to just below 22050 Hz.
    static constexpr std::uint32_t kResponsePoints = input_stage_ports::kResponsePoints;
    static constexpr ResponseDisplay kDisplay{30.0f, 22050.0f, 10.0f, -35.0f};

    // [instantiation]
    InputStage(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    void ConnectPort(uint32_t port, void* data) override;
    void Activate() override;
    void Run(uint32_t sampleCount) override;
    void Deactivate() override;
    void OnPatchGet(LV2_URID property) override;

    // [audio] Product of the three filters' magnitudes at `frequency` (Hz).
    float CalculateFrequencyResponse(float frequency) const;
    // [audio] Computes the display's magnitudes and writes one notification.
    void WriteFrequencyResponse();
    // [audio] Writes the user-interface state, a patch:Set of two floats: the
    // largest output magnitude since construction and the gate's state number.
    // Offered to an interface; the plug-in itself never calls it. False when
    // the notify sequence has no room.
    bool WriteUiState();

    // Program number: stored, read by nothing.
    void SetProgram(std::uint8_t program) { program_ = program; }
    void OnMidiCommand(int command, int data1, int data2)
    {
        if (command == 0xC0)
            program_ = data1 & 0xFF;
    }

private:
    void UpdateControls();
    void ReportLevel();
    void ProcessSamples(uint32_t sampleCount);
    // [audio] Clears filters, gate, meter and trim ramp: what a non-finite sample
    // could have reached.
    void ClearDsp();

    // Controls, each with its range from the port table and its last applied value.
    SmoothedLevel trim_{input_stage_ports::kPorts[kTrim]};
    plexa::lv2_plugin::RangedInputPort lowCut_{input_stage_ports::kPorts[kLowCut]};
    plexa::lv2_plugin::RangedInputPort shelfLevel_{input_stage_ports::kPorts[kShelfLevel]};
    plexa::lv2_plugin::RangedInputPort shelfFrequency_{input_stage_ports::kPorts[kShelfFrequency]};
    plexa::lv2_plugin::RangedInputPort highCut_{input_stage_ports::kPorts[kHighCut]};
    plexa::lv2_plugin::RangedInputPort gateThreshold_{input_stage_ports::kPorts[kGateThreshold]};

    // Output level meter: peak of the output since the last report, in dB.
    float* levelPort_ = nullptr;
    float levelMinimum_ = input_stage_ports::kPorts[kLevel].minimum;
    float levelMaximum_ = input_stage_ports::kPorts[kLevel].maximum;
    float levelShown_ = levelMinimum_;
    std::uint64_t meterPeriod_ = 0;  // samples
    std::uint64_t meterCount_ = 0;
    float peak_ = 0.0f;

    // Gate lamp: lit while the gate is closed or releasing, updated 15 times a second.
    float* gatePort_ = nullptr;
    float indicatorRate_ = 15.0f;        // updates per second
    std::uint64_t indicatorPeriod_ = 0;  // samples
    std::uint64_t indicatorCount_ = 0;
    float indicatorValue_ = 0.0f;
    float indicatorShown_ = 0.0f;

    const float* in_ = nullptr;
    float* out_ = nullptr;
    LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notifyPort_ = nullptr;

    // Response notifications: while filter controls move, at most one per period
    // of audio (66 ms on the wall clock in empty blocks); a patch:Get is answered
    // in its own block and followed by one more a period later.
    ResponseSchedule responseSchedule_{ResponseSchedule::Policy::RateLimited};

    std::int32_t program_ = 0;

    // Filters in signal order.
    AudioFilter2 lowCutFilter_{HIPASS_PROTOTYPE, input_stage_ports::kPorts[kLowCut].minimum,
                               input_stage_ports::kPorts[kLowCut].maximum, input_stage_ports::kPorts[kLowCut].minimum};
    AudioFilter2 highCutFilter_{LOWPASS_PROTOTYPE, input_stage_ports::kPorts[kHighCut].minimum,
                                input_stage_ports::kPorts[kHighCut].maximum,
                                input_stage_ports::kPorts[kHighCut].maximum};
    ShelvingLowCutFilter2 shelf_;
    float largestOutput_ = 0.0f;  // since construction; only WriteUiState reads it
    LV2_URID uiStateUrid_ = 0;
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
    NoiseGate gate_;

    FrequencyResponseWriter response_{uris::kFrequencyResponseVector, kResponsePoints};
};

}  // namespace vorn
