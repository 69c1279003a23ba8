// The one-loop looper: one footswitch records a loop, closes it, and adds an
// overdub layer with each further tap; holding the switch undoes the last
// layer, holding it over two seconds clears everything. Layers are the
// engine's slave loops (16 built at construction), the first loop its master.
// The loops survive deactivation; while active, a background thread clears
// the audio of undone layers and returns it to the pool. It has state and
// saves nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/recording/looper/LooperPlugin.h"
#include "plugins/recording/looper/VornLooperOne.ports.h"
#include "ports/VornLooperOneBase.h"

class VornLooperOne : public LooperPlugin<record_plugin::VornLooperOneBase>
{
public:
    static constexpr const char* URI = vorn::looper_one_ports::kPlugin.uri;
    static constexpr std::size_t kPreparedLayers = 16;

    // Footswitch states.
    enum UiState : std::int32_t
    {
        kNothingRecorded = 0,
        kFirstArmed = 1,
        kFirstRecording = 2,
        kPlayingLoop = 3,
        kLayerArmed = 4,
        kLayerRecording = 5,
    };
    // Releases held longer than these undo a layer, or clear everything.
    static constexpr std::int64_t kUndoHoldNs = 500999999;
    static constexpr std::int64_t kClearHoldNs = 2000999999;

    // [instantiation]
    VornLooperOne(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);
    ~VornLooperOne() override;

    void Activate() override;
    void Deactivate() override;

    void OnLoopEnd(Loop& loop) override;
    void UpdateLoopLeds(Loop& loop, OutputPort& recordLamp, OutputPort& playLamp) override;

    // Footswitch actions.
    void OnSingleTap();
    void OnLongPress(std::int64_t now);
    void ResetAll();
    void PushLoop();
    void PopLoop();

    std::uint64_t layerCount = 1;
    bool footswitchDown = false;
    std::int32_t uiState = kNothingRecorded;
    std::int64_t pressTime;
    bool lastSwitchState = false;
    std::uint64_t layerCountAtPress = 1;

protected:
    void HandleControls() override;
    void UpdateDisplay(std::uint32_t frames) override;
    void ShowOutputs() override;

private:
    Loop& Top() { return loops[layerCount - 1]; }
};
