/*
 * Runs a stereo looper from one footswitch over a stack of loops, in which loop 0 is the master
 * whose position new layers start from. Each block copies the inputs, feeds the trigger, takes the
 * background thread's messages, reads the switch, mixes, and last updates lamps and counters.
 * uiState decides what the next tap does and layerCount says how many loops are in use; both must
 * stay in step with the loops' own states. Removing a layer only stops it and lowers the count:
 * its entry in the list stays for reuse.
 */
#include "plugins/recording/VornLooperOne.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "dsp/TimeMs.h"

namespace {

// The copy buffers hold the host's largest block (else 4096 frames; a longer
// block is run in parts).
std::uint32_t CopyFrames(std::int32_t maxBlockLength)
{
    return maxBlockLength > 0 ? static_cast<std::uint32_t>(maxBlockLength) : 4096u;
}

// Copies a channel, non-finite samples as 0; true when there was one.
bool CopyFinite(const float* from, float* to, std::uint32_t n)
{
    // A bad sample does not end the loop, because the rest of the channel must still be copied.
    bool bad = false;
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const float v = from[i];
        const bool finite = std::isfinite(v);
        bad |= !finite;
        to[i] = finite ? v : 0.0f;
    }
    return bad;
}

// Sets the shown value along with the value, since Show writes the shown one to the port again at
// the end of the block. An unconnected port has no data pointer and only keeps the numbers.
void SetNumber(VornLooperEngine::OutputPort& port, float value)
{
    port.value = port.shown = value;
    port.sampleCount = 0;
    if (port.data)
        *port.data = value;
}

// Writes what an output shows (the host may have written over it).
void Show(VornLooperEngine::OutputPort& port)
{
    if (port.data)
        *port.data = port.shown;
}

}  // namespace

VornLooperOne::VornLooperOne(double rate, const char* bundlePath, const LV2_Feature* const* features)
    : VornLooperOneBase(rate, bundlePath, features), VornLooperEngine(2, rate, CopyFrames(maxBlockLength)),
      pressTime(vorn::steadyTimeNs() - 10'000'000'000), inputLeft_(CopyFrames(maxBlockLength)),
      inputRight_(CopyFrames(maxBlockLength)), scratch_(CopyFrames(maxBlockLength))
{
    // Making and initialising the loops here lets PushLoop take the first kPreparedLayers layers
    // without growing the list.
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
    // The base is activated before the thread starts, so the thread does not run beside that step.
    VornLooperOneBase::Activate();
    StartBackgroundThread();
}

void VornLooperOne::Deactivate()
{
    // The loops stay; only the thread stops (after clearing what was released).
    StopBackgroundThread();
}

// ---- The engine's questions, answered from the ports -------------------------

float VornLooperOne::getTempo()
{
    return tempo.GetValue();
}

int VornLooperOne::getTimesig()
{
    return static_cast<int>(timeSignature.GetValue());
}

float VornLooperOne::getOutputLevel()
{
    // The bottom of the range mutes.
    if (outputLevel.HasChanged())
        outputLevel.UpdateDbGain(outputLevel.min);
    return outputLevel.derivedValue;
}

// Trigger and count-in are the values 2 and 1 of one port, so they exclude each other; for other
// values both answers are false.
bool VornLooperOne::getTriggerRecord()
{
    return recordMode.GetValue() == 2.0f;
}

bool VornLooperOne::getEnableRecordCountin()
{
    return recordMode.GetValue() == 1.0f;
}

std::uint64_t VornLooperOne::getNumberOfBars()
{
    return static_cast<std::uint64_t>(bars.GetValue());
}

bool VornLooperOne::getRecordSyncOption()
{
    return recordSync.GetValue();
}

bool VornLooperOne::GetRecordToOverdubOption()
{
    return fixedEnd.GetValue() == 2.0f;
}

void VornLooperOne::fgError(const char* message)
{
    // The message goes in as an argument, so a percent sign in it is not read as a format.
    LogError("%s", message);
}

void VornLooperOne::bgError(const char* message)
{
    LogError("%s", message);
}

// ---- The footswitch -----------------------------------------------------------

void VornLooperOne::OnLoopEnd(Loop& loop)
{
    switch (loop.state)
    {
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
    // A loop made here was not in the list when the first loop's length was set, so it takes the
    // length over from loop 0.
    loops.back().masterLength = loops[0].masterLength;
}

// Drops the top layer, but never the last loop: at a count of 1 the loop is stopped and the count
// stays 1, because loop 0 must always exist.
void VornLooperOne::PopLoop()
{
    Loop& top = Top();
    if (top.state != Stopping)
        top.Stop(*this);
    if (layerCount == 1)
        uiState = kNothingRecorded;
    else
    {
        --layerCount;
        uiState = kPlayingLoop;
    }
}

// Acts on the press itself, before it is known whether the press becomes a hold. The count from
// before the tap is kept so that OnLongPress can also take back what this tap started.
void VornLooperOne::OnSingleTap()
{
    layerCountAtPress = layerCount;
    Loop& master = loops[0];
    switch (uiState)
    {
    case kNothingRecorded:
        master.Record(*this, 0);
        SetLamp(recordLamp, true);
        // Record may start at once or leave the loop waiting, so the state is read back to choose
        // between recording and armed.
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
        // The position is copied first, and `master` must not be used after PushLoop: if the list
        // grows, the reference dangles.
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
        default:
            // Refused (no first loop to follow): the layer is not kept.
            --layerCount;
            // uiState is still kPlayingLoop here, so once RunBlock has logged the exception the
            // next tap can try again.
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

// Removes the layers down to and including the one on top before the press. With 3 layers playing,
// the tap made a 4th; the hold stops 4 and 3 and leaves 2. With only the first loop playing, the
// tap's layer 2 goes in the loop and PopLoop then stops the first.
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
    if (b == 1)
        PopLoop();
}

// Stops the layers from the top down, then every loop in the list, including those above the
// count, before the common length becomes 0. The count ends at 1, with loop 0 ready for the next
// recording.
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
        for (Loop& loop : loops)
            loop.StopInner();
        SetMasterLoopLength(0);
        timeStarted = false;
    }
    uiState = kNothingRecorded;
    layerCount = 1;
}

void VornLooperOne::HandleFootswitch()
{
    const bool down = footswitch.GetValue();
    if (down == lastSwitchState)
        return;
    // Stored before the tap is handled: if OnSingleTap throws, the same press is not taken again
    // in the next block.
    lastSwitchState = footswitchDown = down;
    const std::int64_t now = vorn::steadyTimeNs();
    if (down)
    {
        pressTime = now;
        OnSingleTap();
        return;
    }
    const std::int64_t held = now - pressTime;
    // The clear limit is tested first, since a hold long enough to clear would also pass the undo
    // test.
    if (held > kClearHoldNs)
        ResetAll();
    else if (held > kUndoHoldNs)
        OnLongPress(now);
}

// ---- Lamps ----------------------------------------------------------------------

void VornLooperOne::UpdateLoopLeds(Loop& loop, OutputPort& recordLamp_, OutputPort& playLamp_)
{
    // The engine sets the lamps first and the cases below write over them. A master that is cued,
    // recording or playing keeps the engine's lamps.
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
    // layerCount is 1 even with nothing recorded, so an empty first loop is what shows as 0.
    SetNumber(layers, loops[0].state == Empty ? 0.0f : static_cast<float>(layerCount));
}

// ---- The block --------------------------------------------------------------------

void VornLooperOne::Run(uint32_t frames)
{
    const std::uint32_t most = static_cast<std::uint32_t>(inputLeft_.size());
    std::uint32_t offset = 0;
    // Parts are as long as the copy buffers: 10000 frames with buffers of 4096 run as 4096, 4096
    // and 1808. A block of 0 frames still passes once, so messages and the switch are handled.
    do
    {
        const std::uint32_t n = std::min(frames - offset, most);
        RunBlock(offset, n);
        offset += n;
    } while (offset < frames);
}

void VornLooperOne::RunBlock(std::uint32_t offset, std::uint32_t n)
{
    // An unconnected output is mixed into the scratch buffer, so Mix gets a valid pointer for both
    // sides.
    float* left = outL ? outL + offset : scratch_.data();
    float* right = outR ? outR + offset : scratch_.data();
    const float* sourceLeft = inL ? inL + offset : nullptr;
    // A missing right input repeats the left one; without a left input both sides are silent, even
    // if the right is connected.
    const float* sourceRight = inR ? inR + offset : sourceLeft;
    bool bad = false;
    if (sourceLeft)
    {
        // Both channels are copied before Mix writes, so the host may use one buffer for input and
        // output.
        bad |= CopyFinite(sourceLeft, inputLeft_.data(), n);
        bad |= CopyFinite(sourceRight, inputRight_.data(), n);
    }
    else
    {
        std::fill_n(inputLeft_.data(), n, 0.0f);
        std::fill_n(inputRight_.data(), n, 0.0f);
    }

    // Control, mixing and display each have their own try block, so an error in one is logged and
    // the others still run. The switch comes before Mix, so a tap takes effect in the same part.
    try
    {
        inputTrigger.ThresholdDb(triggerLevel.GetValue());
        ProcessInputTrigger(inputLeft_.data(), inputRight_.data(), n);
        triggerLamp.SetValue(inputTrigger.holdCount != 0 ? 1.0f : 0.0f, n);
        fgHandleMessages();
        HandleFootswitch();
    }
    catch (const std::exception& e)
    {
        fgError(e.what());
    }

    try
    {
        Mix(n, inputLeft_.data(), inputRight_.data(), left, right);
    }
    catch (const std::exception& e)
    {
        fgError(e.what());
    }
    // Advances even when Mix has thrown, so time keeps up with the host's frames.
    sampleTime += n;
    if (bad)
    {
        // A non-finite input sample: recorded as 0, and the block is silent.
        std::fill_n(left, n, 0.0f);
        std::fill_n(right, n, 0.0f);
    }

    try
    {
        UpdateDisplay(n);
    }
    catch (const std::exception& e)
    {
        fgError(e.what());
    }
    for (OutputPort* port : {&recordLamp, &playLamp, &loopPosition, &layers, &barLamp, &beatLamp, &triggerLamp})
        Show(*port);
}
