// The four-loop looper: four synchronised loops, each with its own control
// footswitch (a tap records, closes or plays; a hold stops the loop) and stop,
// record and play buttons; loop 0 is the master whose length and phase the
// others follow, and its stop stops them all. While active a background thread
// clears the audio of stopped loops and returns it to the pool, so the audio
// thread never does; deactivation empties the loops and ends the thread. It
// has state and saves nothing.
#pragma once

#include <array>
#include <cstdint>

#include "plugins/recording/looper/LooperPlugin.h"
#include "plugins/recording/looper/VornLooperFour.ports.h"
#include "ports/VornLooperFourBase.h"

class VornLooperFour : public LooperPlugin<record_plugin::VornLooperFourBase>
{
public:
    static constexpr const char* URI = vorn::looper_four_ports::kPlugin.uri;
    static constexpr std::size_t kLoopCount = 4;
    // A control footswitch released after longer than this stops its loop.
    static constexpr std::int64_t kStopHoldNs = 500999999;

    // [instantiation]
    VornLooperFour(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);
    ~VornLooperFour() override;

    void Activate() override;
    void Deactivate() override;

    // [audio] The buttons and footswitches of one block.
    virtual void HandleTriggers();

protected:
    void HandleControls() override { HandleTriggers(); }
    void UpdateDisplay(std::uint32_t frames) override;
    void ShowOutputs() override;

private:
    // Loop k's ports.
    struct LoopPorts
    {
        plexa::lv2_plugin::BooleanInputPort* footswitch;
        plexa::lv2_plugin::ButtonInputPort* stop;
        plexa::lv2_plugin::ButtonInputPort* record;
        OutputPort* recordLamp;
        plexa::lv2_plugin::ButtonInputPort* play;
        OutputPort* playLamp;
        OutputPort* position;
    };
    std::uint64_t MasterPhase() const;

    std::array<LoopPorts, kLoopCount> loopPorts_;
};
