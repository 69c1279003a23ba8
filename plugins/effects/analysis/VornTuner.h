// The tuner: passes its mono input through (muted on request along a 0.1 s
// ramp) and shows the pitch it hears as a fractional MIDI note number against
// an adjustable reference A, -1 while it hears none. The audio thread low-passes
// and decimates the input into a ring; about fifteen times a second the newest
// frame goes to a pitch-detection job on the host's worker, and the result
// comes back on the audio thread. One job at a time; a refused request is asked
// again one interval later. No state, no patch properties.
#pragma once

#include <cstdint>

#include "dsp/LinearRamp.h"
#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "framework/WorkerAction.h"
#include "framework/util/FloatingPointMode.h"
#include "plugins/effects/analysis/DecimatingCapture.h"
#include "plugins/effects/analysis/PitchJob.h"
#include "plugins/effects/analysis/VornTuner.ports.h"
#include "ports/VornTunerPorts.h"

namespace vorn {

class VornTuner : public plexa::lv2_plugin::Lv2Plugin, private tuner_plugin::VornTunerPorts
{
public:
    static constexpr const char* URI = tuner_ports::kPlugin.uri;
    static constexpr float kNoPitch = tuner_ports::kNoPitch;
    static constexpr float kReferenceNote = 69.0f;
    // Analyses per second.
    static constexpr double kRequestsPerSecond = 15.0;

    // [instantiation] Throws when the anti-alias filter cannot be designed.
    VornTuner(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    void ConnectPort(uint32_t port, void* data) override;
    // [instantiation] Clears the capture and restarts the job cycle. A job the
    // worker still holds keeps its place: its response is awaited, never a
    // second job started beside it.
    void Activate() override;
    void Run(uint32_t sampleCount) override;
    void Deactivate() override {}
    // Nothing to report: a patch:Get gets no reply.
    void OnPatchGet(LV2_URID) override {}

    // [audio] Reads the reference, the threshold and mute.
    void UpdateControls();
    // [audio] A job's result in Hz (0: no pitch) becomes the note shown.
    void OnPitchReceived(float pitchHz);

    std::int32_t RequestInterval() const { return requestInterval_; }

    class TunerWorker : public WorkerAction
    {
    public:
        TunerWorker(VornTuner* tuner, double decimatedRate)
            : WorkerAction(tuner), tuner(tuner), job(decimatedRate, analysis::DecimatingCapture::kFrameSize)
        {}
        // The host's worker thread runs DSP here too: flush-to-zero for the
        // job, the host's control word back afterwards.
        void OnWork() override
        {
            const ScopedFlushDenormals flushDenormals;
            result = job.Analyse();
        }
        void OnResponse() override { tuner->OnPitchReceived(result); }

        VornTuner* tuner;
        float result = 0.0f;
        analysis::PitchJob job;
    };

private:
    void ScheduleJob(uint32_t sampleCount);
    void ProcessAudio(uint32_t sampleCount);
    void ShowNote();

    const float* in_ = nullptr;
    float* out_ = nullptr;
    analysis::DecimatingCapture capture_;
    std::int32_t requestInterval_;
    std::int32_t countdown_ = 0;
    bool inFlight_ = false;
    TunerWorker worker_;

    plexa::lv2_plugin::RangedInputPort reference_{tuner_ports::kPorts[kReference]};
    plexa::lv2_plugin::RangedInputPort threshold_{tuner_ports::kPorts[kThreshold]};
    plexa::lv2_plugin::RangedInputPort mute_{tuner_ports::kPorts[kMute]};
    // The note lives here; the port only shows it (a port the host swaps is
    // never read back).
    float* notePort_ = nullptr;
    float note_ = kNoPitch;
    bool muted_ = false;
    bool firstRun_ = true;
    LinearRamp muteRamp_;
};

}  // namespace vorn
