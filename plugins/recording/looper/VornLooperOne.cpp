/*
 * Runs a stack of loops from a single footswitch: loops[0] is the master, layerCount says how many
 * are in use, and taps and holds work on the top one. HandleControls acts on a press at once and
 * uses the release only to measure the hold, which then undoes layers or clears everything. What a
 * tap does depends on uiState, which OnLoopEnd also updates when a loop changes state by itself
 * inside a block. The lamps follow the top loop.
 */
#include "plugins/recording/looper/VornLooperOne.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "dsp/TimeMs.h"

VornLooperOne::VornLooperOne(double rate, const char* bundlePath, const LV2_Feature* const* features)
    : LooperPlugin(rate, bundlePath, features), pressTime(vorn::steadyTimeNs() - 10'000'000'000)
{
    loops.reserve(kPreparedLayers);
    loops.resize(kPreparedLayers);
    for (Loop& loop : loops)
        loop.Init(this);
    loops[0].isMaster = true;
}

VornLooperOne::~VornLooperOne()
{
    // Before the engine goes: the thread calls this class's operations.
    StopBackgroundThread();
}

void VornLooperOne::Activate()
{
    VornLooperOneBase::Activate();
    StartBackgroundThread();
}

void VornLooperOne::Deactivate()
{
    // The loops stay; only the thread stops (after clearing what was released).
    StopBackgroundThread();
}

// ---- The footswitch -----------------------------------------------------------

void VornLooperOne::OnLoopEnd(Loop& loop)
{
    switch (loop.state)
    {
    // An overdubbing loop counts as playing here, so the next tap adds a layer instead of closing
    // this one.
    case Overdubbing:
    case Playing: uiState = kPlayingLoop; break;
    case Recording: uiState = loop.isMaster ? kFirstRecording : kLayerRecording; break;
    default:
        // Reported, not thrown: the other loops of the block still play.
        fgError("Unexpected state.");
        break;
    }
}

void VornLooperOne::PushLoop()
{
    ++layerCount;
    if (loops.size() >= layerCount)
        return;
    // Beyond the prepared layers the list grows here, on the audio thread.
    loops.emplace_back();
    loops.back().Init(this);
    // A loop made now has missed the earlier announcement of the master's length, and without it
    // Record would refuse the layer.
    loops.back().masterLength = loops[0].masterLength;
}

void VornLooperOne::PopLoop()
{
    Loop& top = Top();
    if (top.state != Stopping)
        top.Stop(*this);
    // The count stays at 1 for the first loop; only uiState tells that nothing is recorded.
    if (layerCount == 1)
        uiState = kNothingRecorded;
    else
    {
        --layerCount;
        uiState = kPlayingLoop;
    }
}

void VornLooperOne::OnSingleTap()
{
    // Taken before the tap changes the count, so that OnLongPress can tell a layer this press
    // added from those already there.
    layerCountAtPress = layerCount;
    Loop& master = loops[0];
    switch (uiState)
    {
    case kNothingRecorded:
        master.Record(*this, 0);
        SetLamp(recordLamp, true);
        uiState = master.state == Recording ? kFirstRecording : kFirstArmed;
        break;
    case kFirstArmed:
        if (master.state == WaitTrigger || master.state == Cued)
        {
            master.state = Empty;
            master.cueSamples = 0;
        }
        master.Reset();
        uiState = kNothingRecorded;
        break;
    case kFirstRecording:
    case kLayerRecording:
        Top().Play(*this, master.position);
        // A first loop closed before it recorded anything is gone.
        uiState = master.state == Empty ? kNothingRecorded : kPlayingLoop;
        break;
    case kPlayingLoop: {
        // Read before PushLoop, which can reallocate the list; after it the master reference above
        // must not be used in this case.
        const std::uint64_t phase = loops[0].position;
        PushLoop();  // may move the loops
        Loop& layer = Top();
        layer.Record(*this, phase);
        switch (layer.state)
        {
        case WaitTrigger:
        case Cued: uiState = layerCount == 1 ? kFirstArmed : kLayerArmed; break;
        case Recording: uiState = layerCount == 1 ? kFirstRecording : kLayerRecording; break;
        case Overdubbing: uiState = kLayerRecording; break;
        // A slot still fading out from an undo also lands here, since Record ignores Stopping.
        default:
            // Refused (no first loop to follow): the layer is not kept.
            --layerCount;
            throw std::runtime_error("Unexpected state.");
        }
        break;
    }
    case kLayerArmed:
        PopLoop();
        uiState = kPlayingLoop;
        break;
    default: break;
    }
}

// Removes what the press itself added and the layer that was on top before it. With two layers
// playing, the press adds a third and b is 2, so the third and second go and one is left. If the
// press closed a third layer's recording, b is 3 and only that layer goes.
void VornLooperOne::OnLongPress(std::int64_t now)
{
    pressTime = now - 10'000'000'000;
    const std::uint64_t b = layerCountAtPress;
    while (layerCount > 1 && layerCount >= b)
    {
        Loop& top = Top();
        if (top.state != Stopping)
            top.Stop(*this);
        --layerCount;
        uiState = kPlayingLoop;
        if (layerCount < 2 || layerCount < b)
            break;
    }
    // Only the first loop was there at the press, so it goes too, after any layer the press had
    // added.
    if (b == 1)
        PopLoop();
}

void VornLooperOne::ResetAll()
{
    while (layerCount > 1)
    {
        Loop& top = Top();
        if (top.state != Stopping)
            top.Stop(*this);
        --layerCount;
        uiState = kPlayingLoop;
    }
    if (loops[0].state != Stopping)
    {
        // The layers above were stopped one by one; this pass also takes in the master, and the
        // shared length and clock are cleared after it.
        for (Loop& loop : loops)
            loop.StopInner();
        SetMasterLoopLength(0);
        timeStarted = false;
    }
    uiState = kNothingRecorded;
    layerCount = 1;
}

void VornLooperOne::HandleControls()
{
    const bool down = footswitch.GetValue();
    if (down == lastSwitchState)
        return;
    lastSwitchState = footswitchDown = down;
    const std::int64_t now = vorn::steadyTimeNs();
    if (down)
    {
        pressTime = now;
        OnSingleTap();
        return;
    }
    const std::int64_t held = now - pressTime;
    // The clear hold is tested first, so a hold past both limits clears instead of undoing. A
    // shorter one needs nothing more, as the tap was handled at the press.
    if (held > kClearHoldNs)
        ResetAll();
    else if (held > kUndoHoldNs)
        OnLongPress(now);
}

// ---- Lamps ----------------------------------------------------------------------

void VornLooperOne::UpdateLoopLeds(Loop& loop, OutputPort& recordLamp_, OutputPort& playLamp_)
{
    // The engine's lamps are set first and then overridden for the states below, so this order
    // matters.
    VornLooperEngine::UpdateLoopLeds(loop, recordLamp_, playLamp_);
    switch (loop.state)
    {
    case WaitTrigger:
        SetLamp(recordLamp_, BeatBlink());
        SetLamp(playLamp_, false);
        break;
    case Cued:
        if (!loop.isMaster)
            SetBeatLeds(recordLamp_, playLamp_);  // the bar pattern, and the beat
        break;
    case Reserved: SetBeatLeds(recordLamp_, playLamp_); break;
    case Recording:
        if (!loop.isMaster)
        {
            SetLamp(recordLamp_, true);
            SetLamp(playLamp_, true);
        }
        break;
    case Playing:
        if (!loop.isMaster)
        {
            SetLamp(recordLamp_, false);
            SetLamp(playLamp_, true);
        }
        break;
    default: break;
    }
}

void VornLooperOne::UpdateDisplay(std::uint32_t frames)
{
    SetBeatLeds(barLamp, beatLamp);
    UpdateLoopPosition(Top(), loopPosition, frames);
    // While the switch is held the loop lamps and the count keep their values.
    if (footswitchDown)
        return;
    UpdateLoopLeds(Top(), recordLamp, playLamp);
    // layerCount does not drop below 1, so an empty master is what shows as zero.
    SetNumber(layers, loops[0].state == Empty ? 0.0f : static_cast<float>(layerCount));
}

void VornLooperOne::ShowOutputs()
{
    for (OutputPort* port : {&recordLamp, &playLamp, &loopPosition, &layers, &barLamp, &beatLamp, &triggerLamp})
        Show(*port);
}
