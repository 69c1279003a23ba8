/*
 * Copies the input to the output through a mute gain and turns detected pitches into the value on
 * the note port. Run reads the controls, may hand a captured frame to the worker job, then
 * processes the block and writes the note. inFlight_ keeps the job's frame untouched from request
 * to response, and countdown_ spaces the requests.
 */
#include "plugins/effects/analysis/VornTuner.h"

#include <cmath>

#include "dsp/DbToGain.h"
#include "dsp/Finite.h"

namespace vorn {

// worker_ takes its rate from capture_, so capture_ must be declared before it. At 48000 Hz the
// request interval is 3200 samples.
VornTuner::VornTuner(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2Plugin(sampleRate, bundlePath, features, false), capture_(sampleRate),
      requestInterval_(static_cast<std::int32_t>(sampleRate / kRequestsPerSecond)),
      worker_(this, capture_.DecimatedRate()), muteRamp_(static_cast<float>(sampleRate))
{
    worker_.job.SetThreshold(DbToGain(tuner_ports::kPorts[kThreshold].defaultValue));
}

void VornTuner::ConnectPort(uint32_t port, void* data)
{
    switch (port)
    {
    case kNote:
        notePort_ = static_cast<float*>(data);
        ShowNote();
        break;
    case kMute: mute_.data = static_cast<const float*>(data); break;
    case kReference: reference_.data = static_cast<const float*>(data); break;
    case kThreshold: threshold_.data = static_cast<const float*>(data); break;
    case kIn: in_ = static_cast<const float*>(data); break;
    case kOut: out_ = static_cast<float*>(data); break;
    case kControl: controlIn = static_cast<LV2_Atom_Sequence*>(data); break;
    case kNotify: notifyOut = static_cast<LV2_Atom_Sequence*>(data); break;
    default: break;
    }
}

void VornTuner::Activate()
{
    capture_.Clear();
    countdown_ = 0;
    // The controls are read in the first block: hosts may connect them later.
    firstRun_ = true;
}

void VornTuner::Run(uint32_t sampleCount)
{
    UpdateControls();
    if (firstRun_)
    {
        // Runs after UpdateControls has set muted_, so the first block starts at its final gain
        // instead of fading.
        muteRamp_.Jump(muted_ ? 0.0f : 1.0f);
        firstRun_ = false;
    }
    ScheduleJob(sampleCount);
    ProcessAudio(sampleCount);
    ShowNote();
}

void VornTuner::UpdateControls()
{
    reference_.HasChanged();  // read again when a result arrives
    if (threshold_.HasChanged())
        worker_.job.SetThreshold(DbToGain(threshold_.lastValue));
    if (mute_.HasChanged())
    {
        const bool muted = mute_.On();
        if (muted != muted_)
        {
            muted_ = muted;
            muteRamp_.To(muted ? 0.0f : 1.0f);
        }
    }
}

void VornTuner::ScheduleJob(uint32_t sampleCount)
{
    if (countdown_ > 0)
    {
        // Stops at 0 rather than going negative. From 3200 in blocks of 64 it reaches 0 in the
        // fiftieth block, and the next block may request.
        countdown_ =
            sampleCount >= static_cast<uint32_t>(countdown_) ? 0 : countdown_ - static_cast<std::int32_t>(sampleCount);
        return;
    }
    if (inFlight_)
        return;
    // The frame ends before this block's samples.
    inFlight_ = true;
    capture_.CopyFrame(worker_.job.Frame());
    // With no host worker the job and its response can run inside this call, so inFlight_ must
    // already be set: set afterwards, it would stay true and block later requests.
    const LV2_Worker_Status status = worker_.Request();
    countdown_ = requestInterval_;
    // Refused (a full worker queue): no job runs, so ask again next interval.
    if (status != LV2_WORKER_SUCCESS)
        inFlight_ = false;
}

void VornTuner::ProcessAudio(uint32_t sampleCount)
{
    if (!in_ || !out_)
        return;
    const float* in = in_;
    float* out = out_;
    bool filterFinite = true;
    ProcessOrRecover(
        in, out, sampleCount,
        [&] {
            // Must precede the gain loop: when in and out are the same buffer, the loop overwrites
            // the input, and a muted tuner would capture silence.
            filterFinite = capture_.Push(in, sampleCount);
            // In place: each sample is read before it is written.
            for (uint32_t i = 0; i < sampleCount; ++i)
                out[i] = muteRamp_.Step() * in[i];
        },
        [&] {
            filterFinite = false;
            note_ = kNoPitch;
        });
    if (!filterFinite)
        capture_.Clear();
}

void VornTuner::OnPitchReceived(float pitchHz)
{
    if (pitchHz == 0.0f || std::isnan(pitchHz))
        note_ = kNoPitch;
    else
    {
        const float referenceHz = reference_.GetValue();
        // For example, 220 Hz against a 440 Hz reference gives 69 - 12 = 57.
        note_ = kReferenceNote + 12.0f * std::log2(pitchHz / referenceHz);
    }
    ShowNote();
    inFlight_ = false;
    // A result that arrives after the countdown ran out starts a full interval; an earlier one
    // leaves the running count alone.
    if (countdown_ <= 0)
        countdown_ = requestInterval_;
}

void VornTuner::ShowNote()
{
    if (notePort_)
        *notePort_ = note_;
}

}  // namespace vorn
