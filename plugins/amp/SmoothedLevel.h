// A level control in dB whose gain never jumps: moves ramp through a DbDezipper
// (96 dB per 0.1 s, in 65-sample linear segments), while after each activation
// the gain starts at the control's value without a ramp. LV2 lets a host connect
// ports after activating, so that start is taken by the first block that finds
// the port connected. The amplifier plug-ins' trim, level and gain controls.
// Audio thread only after Prepare; allocates nothing.
#pragma once

#include "dsp/DbDezipper.h"
#include "framework/Ports.h"

namespace vorn {

class SmoothedLevel
{
public:
    explicit SmoothedLevel(const portgen::Port& port) : port_(port) {}

    // [instantiation]
    void Prepare(double sampleRate, float rampSeconds = 0.1f)
    {
        dezipper_.SetSampleRate(sampleRate);
        dezipper_.SetRate(rampSeconds);
    }
    void Connect(const float* data) { port_.data = data; }

    // [audio] The gain jumps to the control's value, now or, when the port is not
    // connected yet, in the first block that finds it (activation, and recovery
    // after non-finite input cleared the DSP).
    void Restart()
    {
        startPending_ = true;
        Start();
    }
    // [audio] Once per block, before the samples: applies a new value (a ramp) or
    // the pending start. True when the value changed.
    bool Update()
    {
        if (!port_.data)
            return false;
        if (startPending_)
        {
            Start();
            return true;
        }
        if (!port_.HasChanged())
            return false;
        dezipper_.SetTarget(port_.lastValue);
        return true;
    }
    // [audio] The gain for this sample.
    float Tick() { return dezipper_.Tick(); }

    // The last applied value, in dB.
    float Db() const { return port_.lastValue; }
    const DbDezipper& Dezipper() const { return dezipper_; }

private:
    void Start()
    {
        if (!port_.data)
            return;
        port_.GetValue();
        dezipper_.Reset(port_.lastValue);
        startPending_ = false;
    }

    plexa::lv2_plugin::RangedInputPort port_;
    DbDezipper dezipper_;
    bool startPending_ = true;
};

}  // namespace vorn
