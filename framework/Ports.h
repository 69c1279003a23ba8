// Typed port members shared by the plug-ins' port tables. They read the
// host's floats through the pointers the host connects; none allocates. A
// member is built from its port's entry in the plug-in's table, so ranges,
// defaults and initial values are never typed twice.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "framework/portgen/PortTable.h"

namespace plexa::lv2_plugin {

// A control input clamped to its range, with change detection so that
// plug-ins recompute coefficients only when a control really moved.
struct RangedInputPort
{
    float min;
    float max;
    const float* data = nullptr;
    float lastValue = std::numeric_limits<float>::lowest();  // the first read always counts as a change
    float derivedValue = 0;
    // The table's default: the setting a control stands for before the host
    // has given it a number.
    float defaultValue;

    constexpr RangedInputPort(float min, float max, float defaultValue) : min(min), max(max), defaultValue(defaultValue)
    {}
    // Range and default from the port's entry in its table.
    explicit constexpr RangedInputPort(const vorn::portgen::Port& port)
        : RangedInputPort(port.minimum, port.maximum, port.defaultValue)
    {}

    // [audio] True when the clamped host value differs from the last one; a
    // NaN never counts as a change and never replaces the last value.
    bool HasChanged()
    {
        const float v = Read();
        if (!(v < lastValue || v > lastValue))
            return false;
        const float c = std::fmin(std::fmax(v, min), max);
        if (!(c < lastValue || c > lastValue))
            return false;
        lastValue = c;
        return true;
    }

    // [audio] The clamped host value, recorded without a change test.
    float GetValue()
    {
        const float v = Read();
        lastValue = (v < min) ? min : (v > max) ? max : (v == v ? v : lastValue);
        return lastValue;
    }

    // [audio] The host's value; a NaN before any number has been taken stands
    // for the default (a NaN later keeps the setting).
    float Read() const
    {
        const float v = *data;
        return (v == v || lastValue != std::numeric_limits<float>::lowest()) ? v : defaultValue;
    }

    // Linear gain of the last value in dB; exactly the floor mutes.
    float UpdateDbGain(float floorDb)
    {
        if (lastValue == floorDb)
            derivedValue = 0;
        else
            derivedValue = static_cast<float>(std::exp(static_cast<double>(lastValue) * 0.115129254758358));
        return derivedValue;
    }
};

// A control input read as on/off.
struct BooleanInputPort
{
    const float* data = nullptr;
    bool value = false;

    void Connect(const float* p)
    {
        data = p;
        value = false;
    }

    // [audio] A NaN reads as off.
    bool GetValue()
    {
        value = (*data < 0 || *data > 0);
        return value;
    }
};

// A momentary button: triggers on each change from released to pressed.
struct ButtonInputPort
{
    const float* data = nullptr;
    bool pressed = false;
    float releaseValue = 0;

    // [audio]
    bool IsTriggered()
    {
        const bool nowPressed = (*data < 0 || *data > 0);
        const bool changed = nowPressed != pressed;
        pressed = nowPressed;
        return changed && static_cast<float>(nowPressed) != releaseValue;
    }
};

// A control output (meter, lamp) whose shown value changes about 15 times per
// second. The shown value is written every block, not only when it changes:
// the port's buffer belongs to the host, which may have written over it.
struct RateLimitedOutputPort
{
    float* data = nullptr;
    float updateRate = 15.0f;
    uint64_t samplesPerUpdate = 0;
    uint64_t sampleCount = 0;
    float value;
    float shown;

    explicit constexpr RateLimitedOutputPort(float initialValue = 0) : value(initialValue), shown(initialValue) {}
    // The initial value from the port's entry in its table.
    explicit constexpr RateLimitedOutputPort(const vorn::portgen::Port& port)
        : value(port.defaultValue), shown(port.defaultValue)
    {}

    // A freshly connected output shows the current value at once.
    void Connect(float* p)
    {
        data = p;
        shown = value;
        if (data)
            *data = shown;
    }

    void PrepareUpdates(double sampleRate)
    {
        samplesPerUpdate = static_cast<uint64_t>(static_cast<double>(static_cast<float>(sampleRate)) / updateRate);
    }

    // [audio] Called once per block with the block's frame count.
    void SetValue(float newValue, uint64_t frames)
    {
        value = newValue;
        sampleCount += frames;
        if (sampleCount >= samplesPerUpdate)
        {
            sampleCount = 0;
            shown = value;
        }
        if (data)
            *data = shown;
    }
};

}  // namespace plexa::lv2_plugin
