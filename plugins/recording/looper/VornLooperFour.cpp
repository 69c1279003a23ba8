#include "plugins/recording/looper/VornLooperFour.h"

#include <exception>

#include "dsp/TimeMs.h"

VornLooperFour::VornLooperFour(double rate, const char* bundlePath, const LV2_Feature* const* features)
    : LooperPlugin(rate, bundlePath, features),
      loopPorts_{{
          {&footswitch1, &stop1, &record1, &recordLamp1, &play1, &playLamp1, &position1},
          {&footswitch2, &stop2, &record2, &recordLamp2, &play2, &playLamp2, &position2},
          {&footswitch3, &stop3, &record3, &recordLamp3, &play3, &playLamp3, &position3},
          {&footswitch4, &stop4, &record4, &recordLamp4, &play4, &playLamp4, &position4},
      }}
{
    loops.resize(kLoopCount);
    for (Loop& loop : loops)
        loop.Init(this);
    loops[0].isMaster = true;
}

VornLooperFour::~VornLooperFour()
{
    // Before the engine goes: the thread calls this class's operations.
    StopBackgroundThread();
}

void VornLooperFour::Activate()
{
    VornLooperFourBase::Activate();
    activated = true;
    backgroundExited = false;
    bufferPool->Reserve(10);
    StartBackgroundThread();
}

void VornLooperFour::Deactivate()
{
    activated = false;
    // The loops' audio goes to the thread, which clears it before it quits.
    for (Loop& loop : loops)
        loop.Reset();
    StopBackgroundThread();
}

std::uint64_t VornLooperFour::MasterPhase() const
{
    const std::uint64_t length = loops[0].length;
    return timeStarted && length != 0 ? (sampleTime - timeOrigin) % length : 0;
}

void VornLooperFour::HandleTriggers()
{
    try
    {
        // Loop 0's stop stops everything and restarts the beat clock; the
        // block's other presses wait for the next block.
        if (stop1.IsTriggered())
        {
            if (loops[0].state == Stopping)
            {
                for (std::size_t k = 1; k < kLoopCount; ++k)
                    if (loops[k].state != Stopping)
                        loops[k].StopInner();
            }
            else
                loops[0].Stop(*this);
            timeStarted = false;
            return;
        }
        std::uint64_t phase = MasterPhase();
        if (record1.IsTriggered())
            loops[0].Record(*this, phase);
        if (play1.IsTriggered())
            loops[0].Play(*this, phase);
        for (std::size_t k = 1; k < kLoopCount; ++k)
            if (loopPorts_[k].stop->IsTriggered())
                loops[k].Stop(*this);

        for (std::size_t k = 0; k < kLoopCount; ++k)
        {
            Loop& loop = loops[k];
            const bool down = loopPorts_[k].footswitch->GetValue();
            if (down == loop.controlDown)
                continue;
            loop.controlDown = down;
            const std::int64_t now = vorn::steadyTimeNs();
            if (down)
            {
                loop.ControlTap();
                loop.pressTime = now;
            }
            else if (now - loop.pressTime > kStopHoldNs)
                loop.Stop(*this);  // a hold stops the loop; a short press only taps
        }

        // Layers take the master's phase from where the master loop is, as the
        // footswitches do: the beat clock's origin is the count-in's start, a
        // count-in before the master's first sample.
        phase = loops[0].position;
        for (std::size_t k = 1; k < kLoopCount; ++k)
        {
            if (loopPorts_[k].record->IsTriggered())
                loops[k].Record(*this, phase);
            if (loopPorts_[k].play->IsTriggered())
                loops[k].Play(*this, phase);
        }
    }
    catch (const std::exception& e)
    {
        LogError("%s", e.what());
    }
}

void VornLooperFour::UpdateDisplay(std::uint32_t frames)
{
    SetBeatLeds(barLamp, beatLamp);
    for (std::size_t k = 0; k < kLoopCount; ++k)
    {
        UpdateLoopLeds(loops[k], *loopPorts_[k].recordLamp, *loopPorts_[k].playLamp);
        UpdateLoopPosition(loops[k], *loopPorts_[k].position, frames);
    }
}

void VornLooperFour::ShowOutputs()
{
    for (const LoopPorts& ports : loopPorts_)
        for (OutputPort* port : {ports.recordLamp, ports.playLamp, ports.position})
            Show(*port);
    for (OutputPort* port : {&barLamp, &beatLamp, &triggerLamp})
        Show(*port);
}
