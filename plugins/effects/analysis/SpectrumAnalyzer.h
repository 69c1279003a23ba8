// The spectrum analyser: passes its mono input through unchanged and, while at
// least one user interface has subscribed (spectrumEnable), sends the input's
// magnitude spectrum and its peak hold as two SVG path texts about fifteen
// times a second. The audio thread only copies samples into a capture ring;
// the transform, the levels and the texts are a job on the host's worker
// (one at a time), and the response goes out as one patch:Set of
// spectrumResponse. A refused request is asked again one interval later. No
// state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "framework/WorkerAction.h"
#include "framework/util/FloatingPointMode.h"
#include "plugins/effects/analysis/SpectrumAnalyzer.ports.h"
#include "plugins/effects/analysis/SpectrumTask.h"
#include "ports/SpectrumAnalyzerPorts.h"

namespace vorn {

class SpectrumAnalyzer : public plexa::lv2_plugin::Lv2Plugin, private spectrum_plugin::SpectrumAnalyzerPorts
{
public:
    static constexpr const char* URI = spectrum_ports::kPlugin.uri;
    static constexpr std::size_t kFftSize = 16384;
    static constexpr double kRequestsPerSecond = 15.0;
    // Capture beyond one transform: a job may start this late before the audio
    // thread writes over the samples it reads.
    static constexpr double kRingSlackSeconds = 0.5;

    // [instantiation] Sizes the ring and the job's buffers.
    SpectrumAnalyzer(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    void ConnectPort(uint32_t port, void* data) override;
    // [instantiation] The analysis restarts with the controls read in the next
    // block; a job still on the worker finishes first.
    void Activate() override;
    void Run(uint32_t sampleCount) override;
    void Deactivate() override;
    // [audio] spectrumEnable: true adds a subscriber, false removes one (never
    // below none). Only a Bool or an Int counts.
    void OnPatchSet(LV2_URID property, const LV2_Atom* value) override;
    // The response is sent as it comes; a patch:Get gets no reply.
    void OnPatchGet(LV2_URID) override {}

    // [audio] A job's texts are ready.
    void OnSvgPathReady(const std::string* spectrum, const std::string* peaks);
    // [audio] Sends the response (whole, or not at all when the notify buffer
    // lacks room).
    void WriteSpectrum();

    bool Enabled() const { return enabled_; }
    std::int64_t Subscribers() const { return subscribers_; }

    class FftWorker : public WorkerAction
    {
    public:
        using BackgroundTask = analysis::SpectrumTask;
        enum class State
        {
            Idle,
            Capturing,
            Busy,
        };

        FftWorker(SpectrumAnalyzer* owner, double rate, std::size_t fftSize);

        // [audio] New settings; the peak hold is cleared by the next job.
        void Initialize(float lowest, float highest, float offsetDb);
        void Reinitialize(float lowest, float highest, float offsetDb);
        void SetEnabled(bool enabled);
        void Tick();
        void StartBackgroundTask();
        void Deactivate();
        void Reset();
        // [audio] The block's samples into the ring, then the interval count.
        void Capture(const float* samples, uint32_t count);
        void ResponseHandled() { state = State::Idle; }

        // The host's worker thread runs DSP here too: flush-to-zero for the
        // job, the host's control word back afterwards.
        void OnWork() override
        {
            const ScopedFlushDenormals flushDenormals;
            task.Calculate(offsetDb.load(std::memory_order_relaxed));
        }
        void OnResponse() override { owner->OnSvgPathReady(&task.SpectrumText(), &task.PeakText()); }

        State state = State::Idle;
        bool enabled = false;
        double rate;
        std::uint64_t writeIndex = 0;
        std::uint64_t requestInterval;
        std::uint64_t samplesSinceRequest = 0;
        SpectrumAnalyzer* owner;
        std::size_t fftSize;
        float lowest = 20.0f;
        float highest = 20000.0f;
        std::atomic<float> offsetDb{0.0f};
        bool resetRequested = true;
        // Activation while a job ran: the hold times are cleared when the task is free.
        bool clearHoldTimes = false;
        std::vector<float> ring;
        BackgroundTask task;
    };

private:
    void ReadControls(bool always);

    plexa::lv2_plugin::RangedInputPort lowest_{spectrum_ports::kPorts[kMinFrequency]};
    plexa::lv2_plugin::RangedInputPort highest_{spectrum_ports::kPorts[kMaxFrequency]};
    plexa::lv2_plugin::RangedInputPort offset_{spectrum_ports::kPorts[kLevelOffset]};
    bool responseReady_ = false;
    const std::string* spectrumText_ = nullptr;
    const std::string* peakText_ = nullptr;
    FftWorker worker_;
    const float* in_ = nullptr;
    float* out_ = nullptr;
    LV2_URID spectrumResponse_;
    LV2_URID spectrumEnable_;
    bool enabled_ = false;
    std::int64_t subscribers_ = 0;
    bool activated_ = true;
};

}  // namespace vorn
