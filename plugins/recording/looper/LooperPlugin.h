// What both looper plug-ins share on top of their generated port base: the
// engine's settings read from the shared ports, errors to the host's log, and
// the block: the input copied (non-finite samples as 0) so that in-place
// hosts work, the trigger, the plug-in's own controls, the mix, the display,
// every output written. `Base` is a generated port base with the shared
// setting ports (plugins/recording/looper/LooperSettingPorts.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include <lv2/core/lv2.h>

#include "plugins/recording/looper/VornLooperEngine.h"

template <class Base>
class LooperPlugin : public Base, public VornLooperEngine
{
public:
    LooperPlugin(double rate, const char* bundlePath, const LV2_Feature* const* features)
        : Base(rate, bundlePath, features), VornLooperEngine(2, rate, CopyFrames(this->maxBlockLength)),
          inputLeft_(CopyFrames(this->maxBlockLength)), inputRight_(CopyFrames(this->maxBlockLength)),
          scratch_(CopyFrames(this->maxBlockLength))
    {}

    float getTempo() override { return this->tempo.GetValue(); }
    int getTimesig() override { return static_cast<int>(this->timeSignature.GetValue()); }
    float getOutputLevel() override
    {
        // The bottom of the range mutes.
        if (this->outputLevel.HasChanged())
            this->outputLevel.UpdateDbGain(this->outputLevel.min);
        return this->outputLevel.derivedValue;
    }
    bool getTriggerRecord() override { return this->recordMode.GetValue() == 2.0f; }
    bool getEnableRecordCountin() override { return this->recordMode.GetValue() == 1.0f; }
    std::uint64_t getNumberOfBars() override { return static_cast<std::uint64_t>(this->bars.GetValue()); }
    bool getRecordSyncOption() override { return this->recordSync.GetValue(); }
    bool GetRecordToOverdubOption() override { return this->fixedEnd.GetValue() == 2.0f; }
    void fgError(const char* message) override { this->LogError("%s", message); }
    void bgError(const char* message) override { this->LogError("%s", message); }
    void bgWriteQueuedLog() override { this->DrainAudioLog(); }

    void Run(uint32_t frames) override
    {
        const auto most = static_cast<std::uint32_t>(inputLeft_.size());
        std::uint32_t offset = 0;
        do
        {
            const std::uint32_t n = std::min(frames - offset, most);
            RunBlock(offset, n);
            offset += n;
        } while (offset < frames);
    }

    // Writes a number to an output at once.
    static void SetNumber(OutputPort& port, float value)
    {
        port.value = port.shown = value;
        port.sampleCount = 0;
        if (port.data)
            *port.data = value;
    }

protected:
    // [audio] The plug-in's own controls (footswitches, buttons), before the mix.
    virtual void HandleControls() = 0;
    // [audio] Lamps and positions, after the mix.
    virtual void UpdateDisplay(std::uint32_t frames) = 0;
    // [audio] Writes every control output as it shows (the host may have written over them).
    virtual void ShowOutputs() = 0;

    static void Show(OutputPort& port)
    {
        if (port.data)
            *port.data = port.shown;
    }

private:
    // The copy buffers hold the host's largest block (else 4096 frames; a
    // longer block runs in parts).
    static std::uint32_t CopyFrames(std::int32_t maxBlockLength)
    {
        return maxBlockLength > 0 ? static_cast<std::uint32_t>(maxBlockLength) : 4096u;
    }

    // Copies a channel, non-finite samples as 0; true when there was one.
    static bool CopyFinite(const float* from, float* to, std::uint32_t n)
    {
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

    void RunBlock(std::uint32_t offset, std::uint32_t n)
    {
        float* left = this->outL ? this->outL + offset : scratch_.data();
        float* right = this->outR ? this->outR + offset : scratch_.data();
        const float* sourceLeft = this->inL ? this->inL + offset : nullptr;
        const float* sourceRight = this->inR ? this->inR + offset : sourceLeft;
        bool bad = false;
        if (sourceLeft)
        {
            bad |= CopyFinite(sourceLeft, inputLeft_.data(), n);
            bad |= CopyFinite(sourceRight, inputRight_.data(), n);
        }
        else
        {
            std::fill_n(inputLeft_.data(), n, 0.0f);
            std::fill_n(inputRight_.data(), n, 0.0f);
        }

        // Errors are logged and the block goes on: its output is always written.
        try
        {
            inputTrigger.ThresholdDb(this->triggerLevel.GetValue());
            ProcessInputTrigger(inputLeft_.data(), inputRight_.data(), n);
            this->triggerLamp.SetValue(inputTrigger.holdCount != 0 ? 1.0f : 0.0f, n);
            fgHandleMessages();
            HandleControls();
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
        ShowOutputs();
    }

    std::vector<float> inputLeft_;
    std::vector<float> inputRight_;
    std::vector<float> scratch_;  // an output the host left unconnected
};
