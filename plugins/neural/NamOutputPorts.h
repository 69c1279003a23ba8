// Control-port members of the neural amp modeller beside the framework's
// RangedInputPort: an enumeration that reacts to any change of its raw value,
// an on/off switch, and an output that keeps its value and writes it every
// block (the host owns the buffer and may write over it). Each is built from
// its port's entry in the table. A port not connected, or NaN before any valid
// value, reads as the table's default. Audio thread only; nothing allocates.
#pragma once

#include <cmath>
#include <limits>

#include "framework/Ports.h"
#include "framework/portgen/PortTable.h"

namespace vorn::nam_impl {

inline constexpr float kNeverRead = std::numeric_limits<float>::lowest();

// [audio] RangedInputPort::HasChanged, with the table's default standing in
// for a port that is not connected or has shown only NaN so far.
inline bool Changed(plexa::lv2_plugin::RangedInputPort& port)
{
    if (port.data && port.HasChanged())
        return true;
    if (port.lastValue == kNeverRead)
    {
        port.lastValue = port.defaultValue;
        return true;
    }
    return false;
}

// [audio] The port's clamped value now, recorded as its last value.
inline float CurrentValue(plexa::lv2_plugin::RangedInputPort& port)
{
    if (port.data)
        port.GetValue();
    if (port.lastValue == kNeverRead)
        port.lastValue = port.defaultValue;
    return port.lastValue;
}

// An enumeration: index = floor(min(count - 1, max(value, 0)) + 0.5).
struct ChoiceInputPort
{
    const float* data = nullptr;
    float maximum;
    float defaultValue;
    float lastRaw = kNeverRead;
    int index = 0;

    explicit constexpr ChoiceInputPort(const vorn::portgen::Port& port)
        : maximum(port.maximum), defaultValue(port.defaultValue)
    {}

    // [audio] True when the raw value differs from the last raw value (a NaN
    // never counts as a change).
    bool Changed()
    {
        float raw = data ? *data : defaultValue;
        if (std::isnan(raw))
        {
            if (lastRaw != kNeverRead)
                return false;
            raw = defaultValue;
        }
        if (!(raw < lastRaw || raw > lastRaw))
            return false;
        lastRaw = raw;
        index = static_cast<int>(std::floor(std::fmin(maximum, std::fmax(raw, 0.0f)) + 0.5f));
        return true;
    }
};

// On when the value is above 0.
struct SwitchInputPort
{
    const float* data = nullptr;
    bool defaultOn;
    bool on = false;
    bool known = false;

    explicit constexpr SwitchInputPort(const vorn::portgen::Port& port) : defaultOn(port.defaultValue > 0.0f) {}

    // [audio] True when the on/off state differs from the last one (or was never read).
    bool Changed()
    {
        const float v = data ? *data : (defaultOn ? 1.0f : 0.0f);
        bool now;
        if (std::isnan(v))
        {
            if (known)
                return false;
            now = defaultOn;
        }
        else
        {
            now = v > 0.0f;
        }
        if (known && now == on)
            return false;
        on = now;
        known = true;
        return true;
    }
};

// An output that shows its value from connection on and every block.
struct CachedOutputPort
{
    float* data = nullptr;
    float value;

    explicit constexpr CachedOutputPort(const vorn::portgen::Port& port) : value(port.defaultValue) {}

    void Connect(float* p)
    {
        data = p;
        Write();
    }
    void Set(float v)
    {
        value = v;
        Write();
    }
    void Write()
    {
        if (data)
            *data = value;
    }
};

}  // namespace vorn::nam_impl
