#include "plugins/effects/analysis/SpectrumAnalyzer.h"

#include <algorithm>
#include <cstring>

#include "dsp/Finite.h"

namespace vorn {

// ---- The job cycle ----------------------------------------------------------------

SpectrumAnalyzer::FftWorker::FftWorker(SpectrumAnalyzer* owner, double rate, std::size_t fftSize)
    : WorkerAction(owner), rate(rate), requestInterval(static_cast<std::uint64_t>(rate / kRequestsPerSecond)),
      owner(owner), fftSize(fftSize),
      ring(static_cast<std::size_t>(kRingSlackSeconds * rate + static_cast<double>(fftSize)), 0.0f),
      task(rate, fftSize, requestInterval)
{}

void SpectrumAnalyzer::FftWorker::Initialize(float newLowest, float newHighest, float newOffsetDb)
{
    lowest = newLowest;
    highest = newHighest;
    offsetDb.store(newOffsetDb, std::memory_order_relaxed);
    // The task belongs to a running job until its response: clear it then.
    clearHoldTimes = true;
    Reset();
}

void SpectrumAnalyzer::FftWorker::Reinitialize(float newLowest, float newHighest, float newOffsetDb)
{
    lowest = newLowest;
    highest = newHighest;
    offsetDb.store(newOffsetDb, std::memory_order_relaxed);
    if (state == State::Capturing)
        state = State::Idle;
    Reset();
}

void SpectrumAnalyzer::FftWorker::Reset()
{
    resetRequested = true;
    samplesSinceRequest = 0;
}

void SpectrumAnalyzer::FftWorker::SetEnabled(bool on)
{
    if (on == enabled)
        return;
    enabled = on;
    if (!on && state == State::Capturing)
        state = State::Idle;
}

void SpectrumAnalyzer::FftWorker::Deactivate()
{
    if (state == State::Capturing)
        state = State::Idle;
}

void SpectrumAnalyzer::FftWorker::Tick()
{
    if (state != State::Idle || !enabled)
        return;
    if (samplesSinceRequest >= requestInterval)
        StartBackgroundTask();  // the frame ends before this block
    else
        state = State::Capturing;
}

void SpectrumAnalyzer::FftWorker::StartBackgroundTask()
{
    state = State::Busy;
    if (clearHoldTimes)
    {
        task.ClearHoldTimes();
        clearHoldTimes = false;
    }
    task.Capture(ring.data(), ring.size(), writeIndex, resetRequested, lowest, highest);
    resetRequested = false;
    samplesSinceRequest = 0;
    // Refused (a full worker queue): no job runs, so the next one is due an
    // interval from now.
    if (Request() != LV2_WORKER_SUCCESS)
        state = State::Idle;
}

void SpectrumAnalyzer::FftWorker::Capture(const float* samples, uint32_t count)
{
    // A job reads the samples before its write index as the audio thread goes
    // on writing after it: both sides use relaxed atomic accesses.
    const std::size_t length = ring.size();
    std::size_t w = static_cast<std::size_t>(writeIndex);
    for (uint32_t i = 0; i < count; ++i)
    {
        std::atomic_ref<float>(ring[w]).store(samples[i], std::memory_order_relaxed);
        if (++w == length)
            w = 0;
    }
    writeIndex = w;
    if (samplesSinceRequest < requestInterval)
    {
        samplesSinceRequest = std::min(samplesSinceRequest + count, requestInterval);
        if (samplesSinceRequest == requestInterval && state == State::Capturing)
            StartBackgroundTask();  // the frame ends with this block
    }
}

// ---- The plug-in ------------------------------------------------------------------

SpectrumAnalyzer::SpectrumAnalyzer(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2Plugin(sampleRate, bundlePath, features, false), worker_(this, sampleRate, kFftSize),
      spectrumResponse_(MapURI(uris::kSpectrumResponse)), spectrumEnable_(MapURI(uris::kSpectrumEnable))
{}

void SpectrumAnalyzer::ConnectPort(uint32_t port, void* data)
{
    switch (port)
    {
    case kIn: in_ = static_cast<const float*>(data); break;
    case kOut: out_ = static_cast<float*>(data); break;
    case kControl: controlIn = static_cast<LV2_Atom_Sequence*>(data); break;
    case kNotify: notifyOut = static_cast<LV2_Atom_Sequence*>(data); break;
    case kMinFrequency: lowest_.data = static_cast<const float*>(data); break;
    case kMaxFrequency: highest_.data = static_cast<const float*>(data); break;
    case kLevelOffset: offset_.data = static_cast<const float*>(data); break;
    default: break;
    }
}

void SpectrumAnalyzer::Activate()
{
    // Hosts may connect the controls after activating: they are read, and the
    // analysis re-initialised, in the first block.
    activated_ = true;
}

void SpectrumAnalyzer::Deactivate()
{
    worker_.Deactivate();
}

void SpectrumAnalyzer::ReadControls(bool always)
{
    if (!lowest_.data || !highest_.data || !offset_.data)
        return;
    if (always)
    {
        worker_.Initialize(lowest_.GetValue(), highest_.GetValue(), offset_.GetValue());
        return;
    }
    // Every control is read (no short cut), so each keeps its last value.
    const bool lowestMoved = lowest_.HasChanged();
    const bool highestMoved = highest_.HasChanged();
    const bool offsetMoved = offset_.HasChanged();
    if (lowestMoved || highestMoved || offsetMoved)
        worker_.Reinitialize(lowest_.lastValue, highest_.lastValue, offset_.lastValue);
}

void SpectrumAnalyzer::Run(uint32_t sampleCount)
{
    ReadControls(activated_);
    activated_ = false;
    worker_.Tick();
    if (in_ && out_)
    {
        // In place, the input is captured before the output is written. A
        // non-finite block goes out silent; the ring keeps it, and its levels
        // are drawn at the floor until it has left the transform.
        worker_.Capture(in_, sampleCount);
        if (in_ != out_)
            std::memcpy(out_, in_, sizeof(float) * sampleCount);
        SilenceIfNotFinite(out_, sampleCount);
    }
    if (responseReady_)
    {
        responseReady_ = false;
        if (enabled_)
            WriteSpectrum();
        worker_.ResponseHandled();
    }
}

void SpectrumAnalyzer::OnPatchSet(LV2_URID property, const LV2_Atom* value)
{
    if (property != spectrumEnable_)
        return;
    if ((value->type != inputForge.Bool && value->type != inputForge.Int) || value->size < sizeof(int32_t))
        return;
    int32_t body;
    std::memcpy(&body, LV2_ATOM_BODY_CONST(value), sizeof body);
    if (body != 0)
        ++subscribers_;
    else if (subscribers_ > 0)
        --subscribers_;
    const bool enabled = subscribers_ > 0;
    if (enabled != enabled_)
    {
        enabled_ = enabled;
        worker_.SetEnabled(enabled);
    }
}

void SpectrumAnalyzer::OnSvgPathReady(const std::string* spectrum, const std::string* peaks)
{
    responseReady_ = true;
    spectrumText_ = spectrum;
    peakText_ = peaks;
}

void SpectrumAnalyzer::WriteSpectrum()
{
    if (!spectrumText_ || !peakText_)
        return;
    const char* texts[] = {spectrumText_->c_str(), peakText_->c_str()};
    PutPatchPropertyStrings(0, spectrumResponse_, 2, texts);
}

}  // namespace vorn
