// The graphic equaliser: seven octave bands of +-15 dB and an output level on
// one channel. Each band's gain and the level move through dB dezippers; while
// a band's gain ramps its filter is redesigned on every sample, and once it
// rests nothing is recomputed. Audio thread only after construction; no
// state, no worker, no atom ports.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "dsp/DbDezipper.h"
#include "plugins/effects/equalisers/GraphicEqFilters.h"
#include "ports/VornGraphicEqBase.h"

class VornGraphicEq : public graphiceq_plugin::VornGraphicEqBase
{
public:
    static constexpr const char* URI = vorn::graphiceq_ports::kPlugin.uri;
    static constexpr int kBands = vorn::graphiceq_ports::kBands;

    // [instantiation] Designs the bank at unity gain.
    VornGraphicEq(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // Clears the filters; the controls are read in the next block (hosts may
    // connect them after activating), where every gain jumps to its setting.
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override {}

    const vorn::holters_graphic_eq::GraphicEq& Bank() const { return bank_; }

private:
    // [audio] The first block after activation (or recovery): every gain at
    // once, the bands designed for it.
    void ApplySettingsAtOnce();
    // [audio] Later blocks: moved controls retarget their dezippers.
    void UpdateSettings();
    void ProcessSamples(uint32_t frames);
    // [audio] Frames [from, to) at rest: the bank block by block.
    void ProcessResting(uint32_t from, uint32_t to);

    // Frames the bank takes at a time.
    static constexpr uint32_t kChunkFrames = 256;

    vorn::holters_graphic_eq::GraphicEq bank_;
    // Band i is driven by port i + 2.
    std::vector<std::reference_wrapper<plexa::lv2_plugin::RangedInputPort>> bandPorts_;
    std::vector<vorn::DbDezipper> bandSmoothers_;
    vorn::DbDezipper levelSmoother_;
    std::vector<double> chunk_;
    bool settingsPending_ = true;
};
