// Typed port members shared by the plug-ins' port tables. They read the
// host's floats through the pointers the host connects; none allocates. A
// member is built from its port's entry in the plug-in's table, so ranges,
// defaults and initial values are never typed twice.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/DbToGain.h"
#include "framework/portgen/PortTable.h"

namespace plexa::lv2_plugin {

// A control input: the one way every plug-in reads a control and learns
// whether it moved. The rule is the same for every control:
//   - before any setting has been read, a control left unconnected stands at
//     the table's default (or, for a port the host may leave out, at the
//     value its owner says it stands for), and a NaN at the default; once a
//     setting has been read, a NaN or a port disconnected keeps it;
//   - a number is clamped to the table's range (infinities to its ends),
//     unless the table marks the control unclamped: then the plug-in's own
//     mapping gives every number its meaning;
//   - the setting moved when its clamped value differs from the last one; the
//     first read always counts, and so does the first read after Forget.
// An enumeration's setting is its Index, a toggle's its On.
struct RangedInputPort
{
    float min;
    float max;
    // The table's default: the setting a control stands for before the host
    // has given it a number.
    float defaultValue;
    const float* data = nullptr;
    float unconnectedValue;  // what the control stands for while not connected
    float lastValue;         // the setting, clamped unless `clamps` is off
    float derivedValue = 0;
    bool clamps = true;
    bool taken = false;      // a setting has been read
    bool forgotten = false;  // the next number counts as a move

    constexpr RangedInputPort(float min, float max, float defaultValue, bool clamps = true)
        : min(min), max(max), defaultValue(defaultValue), unconnectedValue(defaultValue), lastValue(defaultValue),
          clamps(clamps)
    {}
    // A control that stands at 0 until its table entry is given.
    constexpr RangedInputPort() : RangedInputPort(0, 0, 0) {}
    // Range, default and clamping from the port's entry in its table.
    explicit constexpr RangedInputPort(const vorn::portgen::Port& port)
        : RangedInputPort(port.minimum, port.maximum, port.defaultValue, !port.unclamped)
    {}

    // The host's pointer; null reads as the default.
    void Connect(const float* p) { data = p; }

    // [audio] Reads the control; true when its setting moved (a NaN never
    // moves a setting once one has been read).
    bool HasChanged()
    {
        float v = data ? *data : unconnectedValue;
        if (!data || v != v)
        {
            if (taken)
            {
                const bool moved = forgotten;
                forgotten = false;
                return moved;
            }
            if (data)
                v = defaultValue;
        }
        const float c = clamps ? std::fmin(std::fmax(v, min), max) : v;
        const bool moved = !taken || forgotten || c != lastValue;
        taken = true;
        forgotten = false;
        lastValue = c;
        return moved;
    }

    // [audio] Reads the control and gives its setting, moved or not.
    float GetValue()
    {
        HasChanged();
        return lastValue;
    }

    // [audio] The next read counts as a move even if it leaves the setting
    // where it is (a NaN then stands for the setting).
    void Forget() { forgotten = true; }

    // The setting of an enumeration or integer control: the nearest whole
    // value, halves up (in double, so no float rounding moves a value just
    // below a half up).
    int Index() const { return static_cast<int>(std::floor(static_cast<double>(lastValue) + 0.5)); }

    // The setting of a toggle.
    bool On() const { return lastValue > 0.0f; }

    // Linear gain of the last value in dB; exactly the floor mutes.
    float UpdateDbGain(float floorDb)
    {
        if (lastValue == floorDb)
            derivedValue = 0;
        else
            derivedValue = static_cast<float>(vorn::DbToGain(static_cast<double>(lastValue)));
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

// A peak meter in dB: the largest magnitude of the samples it is given, shown
// about 30 times per second as 20 log10(peak), clamped to [minDb, maxDb]. One
// logarithm per update, none per sample. Like RateLimitedOutputPort, the
// shown value is written every block.
struct VuOutputPort
{
    float* data = nullptr;
    float minDb;
    float maxDb;
    float updateRate = 30.0f;
    uint64_t samplesPerUpdate = 0;
    uint64_t sampleCount = 0;
    float peak;  // linear
    float shown;

    constexpr VuOutputPort(float minDb, float maxDb) : minDb(minDb), maxDb(maxDb), peak(minDb), shown(minDb) {}

    // A freshly connected meter shows the current value (its minimum before any audio).
    void Connect(float* p)
    {
        data = p;
        if (data)
            *data = shown;
    }

    // [instantiation] Updates every sample rate / 30 samples, counted from
    // here; the meter falls back to its minimum.
    void Activate(double sampleRate)
    {
        samplesPerUpdate = static_cast<uint64_t>(sampleRate * (1.0 / static_cast<double>(updateRate)));
        if (samplesPerUpdate == 0)
            samplesPerUpdate = 1;
        sampleCount = 0;
        peak = 0;
        shown = minDb;
        if (data)
            *data = shown;
    }

    // [audio] Measures `frames` samples of |x| x gain (gain >= 0), or of the
    // larger magnitude of the two channels when `right` is given, and writes
    // the shown value.
    void Measure(const float* left, const float* right, float gain, uint64_t frames)
    {
        uint64_t i = 0;
        while (i < frames)
        {
            const uint64_t n = std::min<uint64_t>(frames - i, samplesPerUpdate - sampleCount);
            float m = 0;
            for (uint64_t k = i; k < i + n; ++k)
                m = std::fmax(m, std::fabs(left[k]));
            if (right)
                for (uint64_t k = i; k < i + n; ++k)
                    m = std::fmax(m, std::fabs(right[k]));
            peak = std::fmax(peak, m * gain);
            i += n;
            sampleCount += n;
            if (sampleCount >= samplesPerUpdate)
            {
                sampleCount -= samplesPerUpdate;
                shown = ToDb(peak);
                peak = 0;
            }
        }
        if (data)
            *data = shown;
    }

    // [audio] Writes the shown value (a block without audio).
    void Show()
    {
        if (data)
            *data = shown;
    }

    // 20 log10(peak) clamped to the meter's range; -192 dB (then the minimum)
    // below about 2.5e-10, where the logarithm would run away.
    float ToDb(float linear) const
    {
        const float db = linear < 2.5118865e-10f ? -192.0f : std::log(linear) * 8.685889f;
        return std::fmin(std::fmax(db, minDb), maxDb);
    }
};

}  // namespace plexa::lv2_plugin
