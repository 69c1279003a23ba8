/*
 * Sends a mono signal sample by sample through trim, tone stack, amplifier model, high-pass filter
 * and master gain, while an envelope taken from the model's output feeds back into the level that
 * drives the model. Activate clears the signal state, loads a model synchronously and applies the
 * settings if the controls are connected; otherwise the first Run applies them. Each Run takes
 * events first, then pending settings, control changes and the swap step, and only then audio, so
 * a block is processed with settings already in place. Meter, response curve and path echo follow
 * the audio. Control changes reach the samples through ramps and a tone-stack crossfade, which
 * ProcessSamples advances.
 */
#include "plugins/neural/ml/VornML.h"

#include <lv2/atom/atom.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/DbToGain.h"
#include "dsp/Finite.h"

namespace vorn {

namespace {

// The sag factors 10^(1.5 v) as exp(v x 1.5 ln 10).
constexpr float kSagExponent = 3.4538777f;
// Peaks below this show the meter's floor, so the logarithm is never taken of zero.
constexpr float kMeterSilence = 1e-10f;
constexpr std::int64_t kResponseHoldOffMs = 100;
constexpr double kHighPassHz = 30.0;
constexpr double kHighPassRippleDb = 1.0;

}  // namespace

// Loads no model. The gain and master ramps stay at 0 until ApplySettings, while trim and both sag
// factors start at the neutral 1.
VornML::VornML(double rate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2PluginWithState(rate, bundlePath, features), meterPeriod_(static_cast<std::int64_t>(0.1 * rate))
{
    // TimedRamp turns seconds into samples with this rate, so it has to be set before the first
    // timed ramp.
    trimRamp_.SetSampleRate(static_cast<float>(rate));
    gainRamp_.SetSampleRate(static_cast<float>(rate));
    masterRamp_.SetSampleRate(static_cast<float>(rate));
    trimRamp_.Jump(1.0f);
    sagInRamp_.SetSampleRate(static_cast<float>(rate));
    sagOutRamp_.SetSampleRate(static_cast<float>(rate));
    sagInRamp_.Jump(1.0f);
    sagOutRamp_.Jump(1.0f);
    sagFilter_.SetSampleRate(static_cast<float>(rate));
    sagFilter_.SetCutoffFrequency(ml_ports::kPorts[kSagFrequency].defaultValue);
    toneStack_.InitTransform(rate, 300.0, 300.0);
    toneStack_.Design(0.5, 0.5, 0.5);
    toneFade_.Prepare(rate, toneStack_);

    // Capacity reserved here lets later assignments of paths up to the limit do without
    // allocating.
    modelPath_.reserve(ml_ports::kMaxPathBytes + 1);
    requestBeforeActivation_.reserve(ml_ports::kMaxPathBytes + 1);
    modelFileUrid_ = MapURI(uris::kMlModelFile);
    versionUrid_ = MapURI(uris::kMlVersion);
    responseUrid_ = MapURI(uris::kFrequencyResponseVector);
    atomPath_ = MapURI(LV2_ATOM__Path);
    atomString_ = MapURI(LV2_ATOM__String);
    atomFloat_ = MapURI(LV2_ATOM__Float);
    response_.Map(map);
    responseSchedule_.SetHoldOff(static_cast<std::int64_t>(0.1 * rate), kResponseHoldOffMs);
}

// Both models are owned through raw pointers; either may be null, which delete accepts.
VornML::~VornML()
{
    delete model_;
    delete pendingModel_;
}

// A host may connect a null pointer. The two output values are written on connection, so they are
// defined even before the first block.
void VornML::ConnectPort(uint32_t port, void* data)
{
    auto* value = static_cast<float*>(data);
    switch (port)
    {
    case kTrim: trim_.data = value; break;
    case kInputLevel:
        levelPort_ = value;
        if (value)
            *value = 0.0f;
        break;
    case kTone: tone_.data = value; break;
    case kGain: gain_.data = value; break;
    case kMaster: master_.data = value; break;
    case kBass: bass_.data = value; break;
    case kMid: mid_.data = value; break;
    case kTreble: treble_.data = value; break;
    case kOutputSag: outputSag_.data = value; break;
    case kInputSag: inputSag_.data = value; break;
    case kSagFrequency: sagFrequency_.data = value; break;
    case kGainEnabled:
        gainEnabledPort_ = value;
        if (value)
            *value = gainEnabled_;
        break;
    case kIn: in_ = value; break;
    case kOut: out_ = value; break;
    case kControl: control_ = static_cast<LV2_Atom_Sequence*>(data); break;
    case kNotify: notify_ = static_cast<LV2_Atom_Sequence*>(data); break;
    default: break;
    }
}

void VornML::Activate()
{
    active_ = true;
    ++generation_;
    // The cutoff is passed as a fraction of the sample rate: 30 Hz at 48000 Hz is 0.000625.
    highPass_.setup(3, kHighPassHz / sampleRate, kHighPassRippleDb);
    ClearDsp();
    responseSchedule_.Changed();
    swapState_ = SwapState::kIdle;
    meterCountdown_ = 0;
    peak_ = 0.0f;

    LoadModelIndex();
    // SelectModel may overwrite both the version and the requested path, so they are kept here for
    // ApplyLateSettings, which may have to choose again from the same starting point.
    versionBeforeActivation_ = version_;
    requestBeforeActivation_ = loadWorker_.requestedPath;
    SelectModel(tone_.GetValue());

    // Hosts that connect the controls only after activation (lv2file) get
    // the settings applied at the first block, as if they had been read here.
    settingsPending_ = true;
    // The settings are read here only if every control is connected; ApplySettings then clears the
    // pending flag. With one missing, the first block does it.
    if (trim_.data && tone_.data && gain_.data && master_.data && bass_.data && mid_.data && treble_.data &&
        outputSag_.data && inputSag_.data && sagFrequency_.data)
        ApplySettings();
}

// Deletes and loads on the calling thread, so it serves activation and hosts without a worker.
// With version 0, a list choice and an empty list, no model is loaded and the path stays as it
// was.
void VornML::SelectModel(float tone)
{
    delete model_;
    model_ = nullptr;
    delete pendingModel_;
    pendingModel_ = nullptr;

    // Which model: the tone port, unless it asks for the model file or the
    // settings come from a version that chose by path.
    lastTone_ = tone;
    // Either branch that loads sets the version to 1, so a later activation goes by the requested
    // path and no longer by the tone port.
    if (tone == kModelFileChoice || version_ != 0)
    {
        version_ = 1;
        modelPath_ = loadWorker_.requestedPath;
        model_ = LoadModel(modelPath_);
        loadRequested_ = false;
    }
    else if (!modelList_.empty())
    {
        // Negative tones take the first entry and large ones the last: with five models, 2.7 gives
        // index 2 and 9 gives 4. The cap of 1e6 keeps the conversion from float within range.
        const std::size_t index =
            tone < 0.0f ? 0 : std::min(static_cast<std::size_t>(std::min(tone, 1e6f)), modelList_.size() - 1);
        modelPath_ = modelList_[index];
        model_ = LoadModel(modelPath_);
        // The request follows the list choice, so that the next activation, which goes by path,
        // finds the same model.
        if (loadWorker_.requestedPath != modelPath_)
            loadWorker_.requestedPath = modelPath_;
        loadRequested_ = false;
        version_ = 1;
    }
    echoPath_ = true;
    savedPath_.Publish(modelPath_);
    pathChanged_ = false;
    SetGainEnabled(model_ && model_->IsGainEnabled());
}

// Jumps to the current settings instead of gliding, except for the master, which fades in from
// silence.
void VornML::ApplySettings()
{
    settingsPending_ = false;
    masterGain_ = DbToGainOrZero(master_.GetValue());
    // The jump to 0 must come first: To ignores a target equal to its present one, so an unchanged
    // master level would otherwise start no fade.
    masterRamp_.Jump(0.0f);
    masterRamp_.To(masterGain_, kSwapFadeSeconds);
    fadedOut_ = false;
    trimRamp_.Jump(DbToGainOrZero(trim_.GetValue()));
    gainRamp_.Jump(gain_.GetValue() * 0.1f);
    const float bass = bass_.GetValue();
    const float mid = mid_.GetValue();
    const float treble = treble_.GetValue();
    toneStack_.Design(bass, mid, treble);
    // With all three controls at exactly 0.5 the stack is bypassed and the signal passes at unity.
    toneBypassed_ = bass == 0.5f && mid == 0.5f && treble == 0.5f;
    // A setting of 0 gives factor 1, which is no sag; a setting of 1 gives about 31.6.
    sagOut_ = std::exp(outputSag_.GetValue() * kSagExponent);
    sagIn_ = std::exp(inputSag_.GetValue() * kSagExponent);
    sagOutRamp_.Jump(sagOut_);
    sagInRamp_.Jump(sagIn_);
    toneFade_.Finish();
    sagFilter_.SetCutoffFrequency(sagFrequency_.GetValue());
}

void VornML::ApplyLateSettings()
{
    const float tone = tone_.GetValue();
    if (tone != lastTone_ && !schedule)
    {
        // No worker: everything runs here anyway, so the choice is made as
        // activation would have made it, from the settings activation found.
        version_ = versionBeforeActivation_;
        // Without the restored version 0, SelectModel would take the path branch and ignore the
        // tone port.
        loadWorker_.requestedPath.assign(requestBeforeActivation_);
        SelectModel(tone);
    }
    // (With a worker, a different tone reaches the model through the worker
    // like any change of the port.)
    ApplySettings();
}

// Leaves the ramps and the model alone; Run resets the model beside it. With the envelope at 0
// both sag gains are 1 whatever the factors, hence the values set here.
void VornML::ClearDsp()
{
    toneStack_.Reset();
    toneFade_.Finish();
    sagFilter_.Reset();
    highPass_.reset();
    envelope_ = 0.0f;
    gOut_ = 1.0f;
    gIn_ = 1.0f;
}

void VornML::SetGainEnabled(bool enabled)
{
    gainEnabled_ = enabled ? 1.0f : 0.0f;
    if (gainEnabledPort_)
        *gainEnabledPort_ = gainEnabled_;
}

void VornML::ReadControls()
{
    if (trim_.HasChanged())
        trimRamp_.To(DbToGainOrZero(trim_.lastValue), kControlRampSeconds);
    if (master_.HasChanged())
    {
        masterGain_ = DbToGainOrZero(master_.lastValue);
        // During a swap the fade-in goes to the new level; the fade-out is
        // not cut short (the swap would click).
        if (!fadedOut_)
            masterRamp_.To(masterGain_, kControlRampSeconds);
    }
    if (gain_.HasChanged())
        gainRamp_.To(gain_.lastValue * 0.1f, kControlRampSeconds);

    // All three are read before the test, because a short-circuited || would leave a second change
    // for the next block and restart the crossfade there.
    const bool bass = bass_.HasChanged();
    const bool mid = mid_.HasChanged();
    const bool treble = treble_.HasChanged();
    if (bass || mid || treble)
    {
        const float b = bass_.GetValue();
        const float m = mid_.GetValue();
        const float t = treble_.GetValue();
        // The tone stack as it was fades out while the new design fades in.
        toneFade_.Begin(toneStack_);
        // Taken before the new design changes the flag: during the fade the old side must be
        // bypassed or filtered as it was.
        oldToneBypassed_ = toneBypassed_;
        toneStack_.Design(b, m, t);
        toneBypassed_ = b == 0.5f && m == 0.5f && t == 0.5f;
        responseSchedule_.Changed();
    }

    // The setting is compared with the tone last chosen, not only with the
    // last reading: activation and the late settings choose too.
    const float tone = tone_.GetValue();
    if (tone != lastTone_)
    {
        lastTone_ = tone;
        // A negative tone loads nothing here but is still remembered, so it is not examined again
        // in each block.
        if (tone >= 0.0f)
            LegacyLoad(static_cast<std::size_t>(std::min(tone, 1e6f)));
    }

    // The sag factors glide over 0.1 s.
    if (outputSag_.HasChanged())
    {
        sagOut_ = std::exp(outputSag_.lastValue * kSagExponent);
        sagOutRamp_.To(sagOut_, kControlRampSeconds);
    }
    if (inputSag_.HasChanged())
    {
        sagIn_ = std::exp(inputSag_.lastValue * kSagExponent);
        sagInRamp_.To(sagIn_, kControlRampSeconds);
    }
    if (sagFrequency_.HasChanged())
        sagFilter_.SetCutoffFrequency(sagFrequency_.lastValue);
}

void VornML::Run(uint32_t n)
{
    BeginAtomOutput(notify_);
    refusedThisRun_ = false;
    if (control_)
        HandleEvents(control_);
    // Comes before ReadControls, which then picks up a tone that ApplyLateSettings left for the
    // worker in this same block.
    if (settingsPending_)
        ApplyLateSettings();
    ReadControls();
    SwapStep();

    if (out_)
    {
        if (!in_ || !AllFinite(in_, n))
        {
            // No input, or input that is not a number: silence, and a clean start.
            std::memset(out_, 0, sizeof(float) * n);
            // One non-finite value would circulate in the recursive filters and the envelope, and
            // spoil every later block.
            ClearDsp();
            if (model_)
                model_->Reset();
        }
        else
        {
            ProcessSamples(in_, out_, n);
            if (!AllFinite(out_, n))
            {
                std::memset(out_, 0, sizeof(float) * n);
                ClearDsp();
                if (model_)
                    model_->Reset();
            }
        }
    }

    meterCountdown_ -= n;
    // Adding the period keeps the remainder, so the average rate holds for any block shorter than
    // it. At 48000 Hz the period is 4800: a first block of 512 goes from 0 to -512, then to 4288.
    if (meterCountdown_ < 0)
    {
        meterCountdown_ += meterPeriod_;
        level_ = peak_ < kMeterSilence ? kMeterFloorDb : 20.0f * std::log10(peak_);
        peak_ = 0.0f;
    }
    if (levelPort_)
        *levelPort_ = level_;
    if (gainEnabledPort_)
        *gainEnabledPort_ = gainEnabled_;

    if (responseSchedule_.Due(n))
        WriteFrequencyResponse();
    if (echoPath_)
    {
        echoPath_ = false;
        PutPatchPropertyPath(0, modelFileUrid_, modelPath_.c_str());
    }
    if (pathChanged_)
    {
        pathChanged_ = false;
        savedPath_.Publish(modelPath_);
    }
}

// Each input sample is read before its output is written, so both may be the same buffer. The sag
// loop is closed over one sample: the envelope and gains used here come from the sample before.
void VornML::ProcessSamples(const float* in, float* out, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
    {
        float x = trimRamp_.Step() * in[i];
        peak_ = std::max(peak_, std::fabs(x));
        if (toneFade_.Active())
        {
            const auto v = static_cast<double>(x);
            const double was = oldToneBypassed_ ? v : toneFade_.Old().Tick(v);
            // The new stack is ticked even when bypassed, so its state follows the signal.
            const double now = toneStack_.Tick(v);
            x = static_cast<float>(toneFade_.Mix(was, toneBypassed_ ? v : now));
        }
        else if (!toneBypassed_)
            x = static_cast<float>(toneStack_.Tick(static_cast<double>(x)));
        else
            toneStack_.Tick(static_cast<double>(x));  // kept running, so that leaving the bypass does not click
        const float sagIn = sagInRamp_.Step();
        const float sagOut = sagOutRamp_.Step();
        // x / g_in, written as the product so that it never divides by zero.
        const float driven = x * (1.0f + (sagIn - 1.0f) * envelope_);
        // Without a model the driven signal passes straight through, and the gain ramp does not
        // advance.
        const float y = model_ ? model_->Process(driven, gainRamp_.Step(), 0.0f) : driven;

        // The model's output is scaled back by both sag gains and squared, so the envelope follows
        // power. With an input factor of 3 and an envelope of 0.5, the drive is doubled and the
        // input gain becomes 0.5, which cancels it.
        double u = static_cast<double>(y) * gIn_ * gOut_;
        u *= u;
        // The absolute value keeps the envelope from going negative, so with factors of 1 or more
        // the divisors below are at least 1.
        envelope_ = static_cast<float>(std::fabs(sagFilter_.Tick(u)));
        gOut_ = 1.0f / (1.0f + (sagOut - 1.0f) * envelope_);
        gIn_ = 1.0f / (1.0f + (sagIn - 1.0f) * envelope_);

        // The envelope was taken before this filter and the master, so neither affects the sag.
        const float z = static_cast<float>(highPass_.filter(static_cast<double>(y)));
        out[i] = z * masterRamp_.Step();
    }
}

// Linear magnitude, including the stack's output gain; a bypassed stack is flat at 1, as in
// ProcessSamples.
double VornML::CalculateFrequencyResponse(float frequency) const
{
    if (toneBypassed_)
        return 1.0;
    return toneStack_.GetFrequencyResponse(frequency) * toneStack_.OutputGain();
}

void VornML::WriteFrequencyResponse()
{
    response_.Compute([this](float frequency) { return CalculateFrequencyResponse(frequency); });
    response_.Write(*this, kDisplay);
}

void VornML::OnPatchSet(LV2_URID property, const LV2_Atom* value)
{
    if (property != modelFileUrid_ || !value)
        return;
    if (value->type != atomPath_ && value->type != atomString_)
        return;
    // The body is read no further than the atom's size, with or without its NUL.
    const auto* body = reinterpret_cast<const char*>(value + 1);
    SetModel(std::string_view(body, ::strnlen(body, value->size)));
}

// Only raises a flag; Run sends the answer after the audio, so repeated requests before then yield
// one reply.
void VornML::OnPatchGet(LV2_URID property)
{
    if (property == responseUrid_)
        responseSchedule_.Requested();
    else if (property == modelFileUrid_)
        echoPath_ = true;
}

}  // namespace vorn
