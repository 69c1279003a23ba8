// The power stage of the amplifier chain. Every host sample becomes four
// sub-samples (linear interpolation from the previous input, then an
// anti-imaging Chebyshev low-pass); they pass up to three gain sections in
// series, with the level entering the sections raised by a supply-sag
// envelope taken from the sections' output, then a smoothed master level and
// the decimation low-pass; every fourth sub-sample is the output.
//
// For the user interface it reports, about ten times a second and on request,
// the range each section's waveshaper has seen and the two sag factors
// (#uiState), and on request each section's transfer curve (#waveShape1..3).
//
// No state, no worker, no threads: constructed on the host's instantiation
// thread, everything else on its audio thread. Run allocates nothing.
#pragma once

#include <cstdint>

#include "dsp/ChebyshevDownsamplingFilter.h"
#include "dsp/DbDezipper.h"
#include "dsp/DcBlocker.h"
#include "dsp/LowPassFilter.h"
#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "plugins/amp/GainSection.h"
#include "plugins/amp/PowerStage2.ports.h"
#include "ports/PowerStage2Ports.h"

namespace vorn {

class PowerStage2 : public plexa::lv2_plugin::Lv2Plugin, private power_stage_2_plugin::PowerStage2Ports
{
public:
    static constexpr const char* URI = power_stage_2_ports::kPlugin.uri;
    static constexpr int kOversampling = 4;
    static constexpr std::uint32_t kUiStateValues = power_stage_2_ports::kUiStateValues;
    static constexpr std::uint32_t kWaveShapeValues = 101;

    // [instantiation] Throws std::invalid_argument ("Downsampling filter design
    // failed.") if the oversampling filters cannot be designed for the rate.
    PowerStage2(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    void ConnectPort(uint32_t port, void* data) override;
    void Activate() override;
    void Run(uint32_t sampleCount) override;
    void Deactivate() override;
    void OnPatchGet(LV2_URID property) override;

    // [audio] Writes the state report and clears the sections' input ranges.
    void WriteUiState();
    // [audio] Writes, as a patch:Set of `property`, 101 outputs of `section`'s
    // Tick for the inputs -2.02, -2.00, ..., -0.02. It runs the section's live
    // state (trim ramp, filters, range), so nothing on the audio path calls it.
    void WriteWaveShape(LV2_URID property, GainSection& section);

    // Second-order sections of the two oversampling cascades' designs (the same for both).
    int OversamplingStages() const { return upsampler_.getNumStages(); }
    const GainSection& Section(int i) const { return sections_[i]; }
    float SagK() const { return k_; }
    float SagH() const { return h_; }

private:
    enum Request : std::uint32_t
    {
        kRequestUiState = 1u << 0,
        kRequestWaveShape1 = 1u << 1,  // then 2 and 3 in the next bits
    };

    // The table entries of the six controls of the section whose trim port is `trim`.
    static constexpr GainSection::ControlPorts SectionControls(std::uint32_t trim)
    {
        return GainSection::ControlPorts(&power_stage_2_ports::kPorts[trim], GainSection::kControlCount);
    }

    void ApplyBlockControls();
    // [audio] Clears every filter, oversampler and envelope, the previous input
    // and the sections' fades: what a non-finite sample could have reached.
    void ClearDsp();
    void ProcessSamples(const float* in, float* out, uint32_t frames);
    void AnswerRequests();

    double rate_;
    GainSection sections_[3]{GainSection(SectionControls(kTrim1)), GainSection(SectionControls(kTrim2)),
                             GainSection(SectionControls(kTrim3))};
    LowPassFilter sagFilter_;
    float envelope_ = 0.0f;
    float k_ = 1.0f;
    float h_ = 1.0f;
    float a_ = 1.0f;
    float b_ = 1.0f;
    plexa::lv2_plugin::RangedInputPort sagA_{power_stage_2_ports::kPorts[kSagA]};
    plexa::lv2_plugin::RangedInputPort sagB_{power_stage_2_ports::kPorts[kSagB]};
    plexa::lv2_plugin::RangedInputPort sagFrequency_{power_stage_2_ports::kPorts[kSagFrequency]};
    plexa::lv2_plugin::RangedInputPort enable2_{power_stage_2_ports::kPorts[kEnable2]};
    plexa::lv2_plugin::RangedInputPort enable3_{power_stage_2_ports::kPorts[kEnable3]};
    plexa::lv2_plugin::RangedInputPort master_{power_stage_2_ports::kPorts[kMaster]};
    const float* in_ = nullptr;
    float* out_ = nullptr;
    LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notifyPort_ = nullptr;
    DbDezipper masterDezipper_;
    ChebyshevDownsamplingFilter upsampler_;
    ChebyshevDownsamplingFilter decimator_;
    DcBlocker dcBlocker_;  // ends the chain: the output carries no DC
    float previousInput_ = 0.0f;
    std::int32_t uiInterval_ = 0;  // host samples
    std::int32_t uiCountdown_ = 0;
    std::uint32_t requests_ = 0;  // patch:Get answers owed in this block
    LV2_URID uiStateUrid_ = 0;
    LV2_URID waveShapeUrids_[3] = {};
};

}  // namespace vorn
