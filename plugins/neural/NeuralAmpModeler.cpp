#include "plugins/neural/NeuralAmpModeler.h"

#include <lv2/atom/atom.h>
#include <lv2/patch/patch.h>
#include <lv2/units/units.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/DbToGain.h"
#include "dsp/Finite.h"

namespace vorn {

namespace {

// Meter, lamp and the model-size hold-off run at one fifteenth of a second.
constexpr double kUpdatesPerSecond = 15.0;

// The input meter's range and its floor for silence.
constexpr float kMeterFloorDb = -35.0f;
constexpr float kMeterCeilingDb = 10.0f;
constexpr float kMeterSilence = 1e-10f;

// The response curve's wait after a tone-stack change, on the wall clock for
// hosts that run empty blocks: a fifteenth of a second.
constexpr std::int64_t kResponseHoldOffMs = 67;

// Buffers never exceed this many frames; longer host blocks run in pieces.
constexpr std::uint32_t kMaxFrameSize = 65536;

// The gate as the amplifier needs it: a fast level detector, a gentle
// expansion below the threshold, a quick opening and a short hold.
constexpr double kGateTime = 0.01;
constexpr double kGateRatio = 0.1;
constexpr double kGateOpenTime = 0.005;
constexpr double kGateHoldTime = 0.02;
constexpr double kGateCloseTime = 0.05;

}  // namespace

void NeuralAmpModeler::Urids::Initialize(NeuralAmpModeler& plugin)
{
    atom_Path = plugin.MapURI(LV2_ATOM__Path);
    atom_String = plugin.MapURI(LV2_ATOM__String);
    atom_Object = plugin.MapURI(LV2_ATOM__Object);
    modelFile = plugin.MapURI(uris::kNamModelFile);
    modelSize = plugin.MapURI(uris::kNamModelSize);
    frequencyResponse = plugin.MapURI(uris::kNamFrequencyResponse);
    patch = plugin.MapURI(LV2_PATCH_PREFIX);
    patch_Get = plugin.MapURI(LV2_PATCH__Get);
    patch_Set = plugin.MapURI(LV2_PATCH__Set);
    patch_property = plugin.MapURI(LV2_PATCH__property);
    patch_value = plugin.MapURI(LV2_PATCH__value);
    atom_URID = plugin.MapURI(LV2_ATOM__URID);
    atom_Float = plugin.MapURI(LV2_ATOM__Float);
    atom_Int = plugin.MapURI(LV2_ATOM__Int);
    units_frame = plugin.MapURI(LV2_UNITS__frame);
    modelMetadata = plugin.MapURI(uris::kNamModelMetadata);
}

NeuralAmpModeler::NeuralAmpModeler(double rate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2PluginWithState(rate, bundlePath, features),
      meterPeriod_(static_cast<std::uint32_t>(rate / kUpdatesPerSecond)),
      lampPeriod_(static_cast<std::int32_t>(rate / kUpdatesPerSecond)),
      holdOffLength_(static_cast<std::uint64_t>(rate / kUpdatesPerSecond)), toneStack_(rate), baxandall_(rate)
{
    toneTypeFade_.SetSampleRate(rate);
    gateOffFade_.SetSampleRate(rate);
    for (LinearRamp* ramp : {&inputGainRamp_, &outputGainRamp_})
    {
        ramp->SetSampleRate(static_cast<float>(rate));
        ramp->Jump(kUnsetGain);
    }
    modelPath_.reserve(nam_ports::kMaxPathBytes + 1);
    urids_.Initialize(*this);
    gate_.AddListener(&gateGain_);
    response_.Map(map);
    responseSchedule_.SetHoldOff(static_cast<std::int64_t>(holdOffLength_), kResponseHoldOffMs);
}

NeuralAmpModeler::~NeuralAmpModeler()
{
    loadsAsked_.fetch_add(1, std::memory_order_release);
    closingBackground_ = true;
    background_.fgClose();
    for (NeuralAudioDsp*& model : retired_)
    {
        delete model;
        model = nullptr;
    }
}

void NeuralAmpModeler::ConnectPort(uint32_t port, void* data)
{
    const auto* value = static_cast<const float*>(data);
    switch (port)
    {
    case kInputGain: inputGain_.data = value; break;
    case kLevel:
        level_.value = kMeterFloorDb;
        level_.Connect(static_cast<float*>(data));
        break;
    case kModelSize: modelSize_.data = value; break;
    case kOutputGain: outputGain_.data = value; break;
    case kGateThreshold: gateThreshold_.data = value; break;
    case kGate: gateLamp_.Connect(static_cast<float*>(data)); break;
    case kBuffer: buffer_.data = value; break;
    case kToneStack: toneStackType_.data = value; break;
    case kBass: bass_.data = value; break;
    case kMid: mid_.data = value; break;
    case kTreble: treble_.data = value; break;
    case kCalibrateInput: calibrateInput_.data = value; break;
    case kCalibrationLevel: calibrationLevel_.data = value; break;
    case kOutputMode: outputMode_.data = value; break;
    case kUiState: uiState_.data = value; break;
    case kModelType: modelType_.Connect(static_cast<float*>(data)); break;
    case kLoadedSize: loadedSize_.Connect(static_cast<float*>(data)); break;
    case kIn: in_ = value; break;
    case kOut: out_ = static_cast<float*>(data); break;
    case kControl: control_ = static_cast<LV2_Atom_Sequence*>(data); break;
    case kNotify: notify_ = static_cast<LV2_Atom_Sequence*>(data); break;
    default: LogWarning("Invalid ConnectPort call.\n"); break;
    }
}

void NeuralAmpModeler::Activate()
{
    activated_ = true;
    ++generation_;
    loadInFlight_ = false;
    loadPending_ = false;
    toneStack_.Reset();
    baxandall_.Reset();

    frameSize_ =
        maxBlockLength > 0 ? std::min(static_cast<std::uint32_t>(maxBlockLength), kMaxFrameSize) : kDefaultFrameSize;
    _PrepareIOPointers(1);
    inputBuffers_.resize(1);
    outputBuffers_.resize(1);
    _PrepareBuffers(frameSize_);

    gateRunning_ = false;
    UpdateNoiseGateParams();
    gate_.PrepareBuffers(1, frameSize_);
    gateGain_.PrepareBuffers(1, frameSize_);

    // The background thread runs from activation to deactivation whether or not
    // it is used, so switching it on never starts a thread on the audio thread.
    // Its frame is as short as the host allows: the thread has one frame of
    // time for each piece of input, so a frame the length of the host's usual
    // block gives it a whole period, and a longer one only adds latency.
    const std::int32_t hostBlock = nominalBlockLength > 0 ? nominalBlockLength : maxBlockLength;
    const std::uint32_t hostFrame = static_cast<std::uint32_t>(hostBlock);
    backgroundFrame_ = hostBlock > 0 ? std::min(hostFrame, kMaxFrameSize) : kDefaultFrameSize;
    backgroundFrame_ = std::max(backgroundFrame_, kSmallestBackgroundFrame);
    background_.Prepare(backgroundFrame_, frameSize_);
    try
    {
        background_.Start();
    }
    catch (const std::exception& e)
    {
        LogWarning("Background processing is not available (%s); the model runs on the audio thread.\n", e.what());
    }
    backgroundFailureReported_ = false;

    bufferOn_ = buffer_.GetValue() != 0.0f;
    backgroundState_ = bufferOn_ && background_.Running() ? kBackgroundWithoutModel : kForeground;
    requestedModelSize_ = modelSize_.GetValue();
    LoadModel(modelPath_, requestedModelSize_);
}

void NeuralAmpModeler::Deactivate()
{
    loadsAsked_.fetch_add(1, std::memory_order_release);  // a load under way ends at its next safe point
    closingBackground_ = true;
    background_.fgClose();
    closingBackground_ = false;
    backgroundState_ = kForeground;
    awaitingStopReply_ = false;
    stopAfterBlock_ = false;
    activated_ = false;
}

void NeuralAmpModeler::Run(uint32_t n)
{
    BeginAtomOutput(notify_);
    refusedThisRun_ = false;
    RetryFrees();
    if (control_)
        HandleEvents(control_);
    // The thread's replies: only while it has the model or owes it back, so
    // the foreground never touches its queues.
    if (backgroundState_ == kBackgroundStarting || backgroundState_ == kBackgroundRunning || awaitingStopReply_)
        background_.fgProcessMessage();

    if (n == 0)
    {
        ProcessBlock(0);
    }
    else
    {
        // Blocks longer than the buffers run in pieces of the frame size.
        for (uint32_t done = 0; done < n;)
        {
            const uint32_t piece = std::min(n - done, frameSize_);
            const float* in = in_;
            float* out = out_;
            if (in_)
                in_ += done;
            if (out_)
                out_ += done;
            ProcessBlock(static_cast<int>(piece));
            in_ = in;
            out_ = out;
            done += piece;
        }
    }
    WriteOutputPorts();

    if (responseSchedule_.Due(n))
        WriteFrequencyResponse();
    if (echoPath_)
    {
        echoPath_ = false;
        PutPatchPropertyPath(0, urids_.modelFile, modelPath_.c_str());
    }
    if (metadataChanged_)
    {
        metadataChanged_ = false;
        SendModelMetadataNotification();
    }
}

void NeuralAmpModeler::WriteOutputPorts()
{
    level_.Write();
    gateLamp_.Write();
    modelType_.Write();
    loadedSize_.Write();
}

void NeuralAmpModeler::ProcessBlock(int frames)
{
    const size_t n = static_cast<size_t>(frames);
    // Run hands over at most the frame size at a time, so this stays within
    // what Activate prepared.
    _PrepareBuffers(n);
    ApplyControlChanges(n);

    float* buffer = inputBuffers_[0].data();
    float* output = outputBuffers_[0].data();
    if (in_)
        std::copy(in_, in_ + n, buffer);
    else
        std::fill(buffer, buffer + n, 0.0f);

    // Host input that is not finite: a silent block, and a clean start after it.
    if (!AllFinite(buffer, static_cast<std::uint32_t>(n)))
    {
        SilentBlock(n);
        return;
    }

    GateBlock(buffer, n);
    InputGainAndMeter(buffer, n);
    float* modelInput = ToneStackBlock(buffer, n);

    // Gains too large for the signal: a silent block, and the filters start afresh.
    if (!AllFinite(modelInput, static_cast<std::uint32_t>(n)))
    {
        SilentBlock(n);
        return;
    }

    ProcessNam(modelInput, output, n);
    OutputGain(output, n);
}

// [audio] Calibration, model size, a waiting load, tone stack, buffer and
// gate settings: what changed since the last block.
void NeuralAmpModeler::ApplyControlChanges(size_t n)
{
    // Calibration.
    const bool levelChanged = calibrationLevel_.HasChanged();
    const bool calibrateChanged = calibrateInput_.HasChanged();
    const bool modeChanged = outputMode_.HasChanged();
    if (levelChanged || calibrateChanged || modeChanged)
    {
        UpdateCalibrationFactors();
        if (backgroundState_ != kForeground)
            background_.fgSetCalibration(calibration_);
    }

    // Model size: the first change loads at once; changes within the hold-off
    // that follows are gathered into one more load when it runs out.
    if (modelSizeHoldOff_ == 0)
    {
        if (modelSize_.HasChanged())
        {
            RequestLoad(modelPath_, modelSize_.lastValue);
            modelSizeHoldOff_ = holdOffLength_;
        }
    }
    else if (modelSizeHoldOff_ < n)
    {
        modelSizeHoldOff_ = 0;
        RequestLoad(modelPath_, modelSize_.GetValue());
    }
    else
    {
        modelSizeHoldOff_ -= n;
    }

    // A request that came while a load was in flight (or that the worker refused).
    if (loadPending_ && !loadInFlight_ && !refusedThisRun_)
    {
        loadPending_ = false;
        RequestLoad(modelPath_, requestedModelSize_);
    }

    const bool bassChanged = bass_.HasChanged();
    const bool midChanged = mid_.HasChanged();
    const bool trebleChanged = treble_.HasChanged();
    if (bassChanged || midChanged || trebleChanged || toneStackType_.HasChanged())
        UpdateToneStack();

    if (buffer_.HasChanged())
        HandleBufferChange();
    if (gateThreshold_.HasChanged())
        UpdateNoiseGateParams();
    gateRunning_ = true;
}

// [audio] The noise gate and its lamp.
void NeuralAmpModeler::GateBlock(float* buffer, size_t n)
{
    float lamp = kLampMuting;
    if (gateEnabled_ && n > 0)
    {
        gate_.Process(inputPointers_.data(), 1, n);
        const float* gains = gate_.GainOutputs()[0].data();
        for (size_t i = 0; i < n; ++i)
            buffer[i] *= gains[i];
        lamp = gains[0] != 0.0f ? kLampPassing : kLampMuting;
    }
    else if (gateOffFade_.Active() && n > 0)
    {
        gate_.Process(inputPointers_.data(), 1, n);
        const float* gains = gate_.GainOutputs()[0].data();
        for (size_t i = 0; i < n; ++i)
            buffer[i] = static_cast<float>(buffer[i] * gateOffFade_.Mix(gains[i], 1.0));
    }
    if (n > 0)
        lampValue_ = lamp;
    lampCounter_ += static_cast<int>(n);
    if (lampCounter_ >= lampPeriod_)
    {
        lampCounter_ = 0;
        gateLamp_.Set(lampValue_);
    }
}

// [audio] The input gain, and the input meter.
void NeuralAmpModeler::InputGainAndMeter(float* buffer, size_t n)
{
    if (inputGain_.HasChanged())
    {
        inputGainLinear_ = DbToGainOrZero(inputGain_.lastValue);
        RampTo(inputGainRamp_, inputGainLinear_);
    }
    for (size_t i = 0; i < n; ++i)
    {
        buffer[i] *= inputGainRamp_.IsRamping() ? inputGainRamp_.Step() : inputGainLinear_;
        inputPeak_ = std::max(inputPeak_, std::fabs(buffer[i]));
    }
    meterCounter_ += static_cast<std::uint32_t>(n);
    if (meterCounter_ >= meterPeriod_)
    {
        float db = kMeterFloorDb;
        if (inputPeak_ > 0.0f && inputPeak_ >= kMeterSilence)
        {
            const float l = std::log10(inputPeak_);
            db = l > 0.5f ? kMeterCeilingDb : std::max(20.0f * l, kMeterFloorDb);
        }
        level_.Set(db);
        inputPeak_ = 0.0f;
        meterCounter_ = 0;
    }
}

// [audio] The tone stack, with the fade from a replaced one: returns the
// model's input (the block itself when no stack is on).
float* NeuralAmpModeler::ToneStackBlock(float* buffer, size_t n)
{
    float* modelInput = buffer;
    switch (toneStackTypeIndex_)
    {
    case kPassiveOne:
    case kPassiveTwo:
        for (size_t i = 0; i < n; ++i)
            toneStackOutput_[i] = static_cast<float>(toneStack_.Tick(buffer[i]));
        modelInput = toneStackOutput_.data();
        break;
    case kBaxandall:
        for (size_t i = 0; i < n; ++i)
            toneStackOutput_[i] = static_cast<float>(baxandall_.Tick(buffer[i]));
        modelInput = toneStackOutput_.data();
        break;
    default: break;
    }
    if (toneTypeFade_.Active())
    {
        for (size_t i = 0; i < n; ++i)
        {
            double was = buffer[i];
            if (oldToneStackType_ == kPassiveOne || oldToneStackType_ == kPassiveTwo)
                was = oldPassive_.Tick(buffer[i]);
            else if (oldToneStackType_ == kBaxandall)
                was = oldBaxandall_.Tick(buffer[i]);
            toneStackOutput_[i] = static_cast<float>(toneTypeFade_.Mix(was, static_cast<double>(modelInput[i])));
        }
        modelInput = toneStackOutput_.data();
    }
    return modelInput;
}

// [audio] The output gain; a block it makes not finite is silence. Then the
// block goes to the host's output.
void NeuralAmpModeler::OutputGain(float* output, size_t n)
{
    if (outputGain_.HasChanged())
    {
        outputGainLinear_ = DbToGainOrZero(outputGain_.lastValue);
        RampTo(outputGainRamp_, outputGainLinear_);
    }
    for (size_t i = 0; i < n; ++i)
        output[i] *= outputGainRamp_.IsRamping() ? outputGainRamp_.Step() : outputGainLinear_;
    if (!AllFinite(output, static_cast<std::uint32_t>(n)))
        std::fill(output, output + n, 0.0f);
    if (out_)
        std::copy(output, output + n, out_);
}

void NeuralAmpModeler::RampTo(LinearRamp& ramp, float gain)
{
    // The first setting applies at once; a move after it glides over 0.1 s.
    if (ramp.Target() == kUnsetGain)
        ramp.Jump(gain);
    else
        ramp.To(gain);
}

void NeuralAmpModeler::ProcessNam(float* in, float* out, size_t n)
{
    if (backgroundState_ == kBackgroundStarting || backgroundState_ == kBackgroundRunning)
    {
        ProcessBackground(in, out, n);
        if (stopAfterBlock_)
            StopBackground();
        return;
    }
    if (stopAfterBlock_)
    {
        stopAfterBlock_ = false;
        backgroundState_ = kForeground;
    }
    if (!model_ || backgroundState_ == kBackgroundWithoutModel)
    {
        std::copy(in, in + n, out);
        return;
    }
    for (size_t i = 0; i < n; ++i)
        in[i] *= inputCalibrationGain_;
    model_->Process(in, out, n);
    if (!AllFinite(out, static_cast<std::uint32_t>(n)))
    {
        // The model overflowed: this block is silent and the model starts again
        // from silence.
        std::fill(out, out + n, 0.0f);
        model_->Prewarm();
        ReportModelOutputNotFinite();
        return;
    }
    for (size_t i = 0; i < n; ++i)
        out[i] *= outputCalibrationGain_;
}

// The front end starts again from rest and the model hears silence for the
// block, as if the host had sent zeros; the host gets zeros.
void NeuralAmpModeler::SilentBlock(size_t n)
{
    toneStack_.Reset();
    baxandall_.Reset();
    gate_.Reset();
    float* silence = inputBuffers_[0].data();
    std::fill(silence, silence + n, 0.0f);
    ProcessNam(silence, outputBuffers_[0].data(), n);
    if (out_)
        std::fill(out_, out_ + n, 0.0f);
}

void NeuralAmpModeler::UpdateToneStack()
{
    const float bass = bass_.GetValue() / 10.0f;
    const float mid = mid_.GetValue() / 10.0f;
    const float treble = treble_.GetValue() / 10.0f;
    toneStackType_.HasChanged();
    const int type = toneStackType_.Index();
    switch (type)
    {
    case kPassiveOne: toneStack_.UpdateFilter(0, bass, mid, treble); break;
    case kPassiveTwo: toneStack_.UpdateFilter(1, bass, mid, treble); break;
    case kBaxandall: baxandall_.Design(bass, mid, treble); break;
    default: break;
    }
    if (type != toneStackTypeIndex_)
    {
        // Another circuit: the stack as it was fades out while the new one
        // fades in (the first setting after construction applies at once).
        if (toneStackSet_)
        {
            oldToneStackType_ = toneStackTypeIndex_;
            oldPassive_ = toneStack_;
            oldBaxandall_ = baxandall_;
            toneTypeFade_.Start();
        }
        if (type == kPassiveOne || type == kPassiveTwo)
            toneStack_.Reset();
        else if (type == kBaxandall)
            baxandall_.Reset();
        toneStackTypeIndex_ = type;
    }
    toneStackSet_ = true;
    responseSchedule_.Changed();
}

void NeuralAmpModeler::UpdateNoiseGateParams()
{
    const float threshold = gateThreshold_.GetValue();
    const bool wasEnabled = gateEnabled_;
    gateEnabled_ = threshold != gateThreshold_.min;
    if (gateEnabled_)
    {
        gateOffFade_.Finish();
    }
    else if (wasEnabled && gateRunning_)
    {
        // Switched off: a gate not fully open fades out at the threshold it had.
        if (gate_.LastGainReductionDb(0) < 0.0)
            gateOffFade_.Start();
        gateLamp_.Set(kLampOff);
        return;
    }
    gate_.time = kGateTime;
    // The trigger's level is twice the level in dB.
    gate_.threshold = 2.0 * threshold;
    gate_.ratio = kGateRatio;
    gate_.openTime = kGateOpenTime;
    gate_.holdTime = kGateHoldTime;
    gate_.closeTime = kGateCloseTime;
    gate_.sampleRate = sampleRate;
    // A threshold moved while the gate runs leaves it where it is, and a gate
    // switched on starts open: neither cuts the signal at once. Until the first
    // block after activation (a host may give its settings only then), a
    // setting starts the gate closed.
    if (!gateRunning_)
        gate_.Reset();
    else if (gateEnabled_ && !wasEnabled)
        gate_.ResetOpen();
    if (!gateEnabled_)
        gateLamp_.Set(kLampOff);
}

void NeuralAmpModeler::UpdateCalibrationFactors()
{
    calibrateInput_.HasChanged();
    outputMode_.HasChanged();
    calibration_.calibrateInput = calibrateInput_.On();
    calibration_.inputLevelDbu = calibrationLevel_.GetValue();
    calibration_.outputMode = outputMode_.Index();
    if (model_)
    {
        const auto gains = nam_impl::CalculateNamVolumeAdjustments(model_.get(), calibration_);
        inputCalibrationGain_ = gains.inputGain;
        outputCalibrationGain_ = gains.outputGain;
    }
    else
    {
        inputCalibrationGain_ = 0.0f;
        outputCalibrationGain_ = 0.0f;
    }
}

void NeuralAmpModeler::HandleBufferChange()
{
    const bool on = buffer_.lastValue != 0.0f;
    if (on == bufferOn_)
        return;
    bufferOn_ = on;
    if (!on)
    {
        // This block still plays the thread's output and hands the thread its
        // input, so the model comes back with its state at the block's end.
        if (backgroundState_ == kBackgroundStarting || backgroundState_ == kBackgroundRunning)
            stopAfterBlock_ = true;
        else
            backgroundState_ = kForeground;
        return;
    }
    if (backgroundState_ != kForeground || !background_.Running())
        return;
    if (model_)
        HandOverModel();
    else
        backgroundState_ = kBackgroundWithoutModel;
}

void NeuralAmpModeler::HandOverModel()
{
    if (!background_.fgSetModel(model_.get(), calibration_))
    {
        backgroundState_ = kForeground;
        return;
    }
    model_.release();  // the thread owns it now
    backgroundState_ = kBackgroundStarting;
    startingCount_ = 0;
}

// While the first frame is gathered the input passes; from then on each
// piece of at most a frame is the model's output for the input one frame
// before, which the thread has had since the block that brought it - so the
// output lags by exactly one frame, whatever the host's block lengths. The
// audio thread never waits for it: output that is not ready is replaced by
// the input for that piece, and the block is counted.
void NeuralAmpModeler::ProcessBackground(float* in, float* out, size_t n)
{
    bool late = false;
    size_t done = 0;
    while (done < n)
    {
        if (backgroundState_ == kBackgroundStarting)
        {
            const size_t m = std::min<size_t>(n - done, backgroundFrame_ - startingCount_);
            std::copy(in + done, in + done + m, out + done);
            background_.fgWrite(in + done, m);
            startingCount_ += static_cast<std::uint32_t>(m);
            done += m;
            if (startingCount_ == backgroundFrame_)
                backgroundState_ = kBackgroundRunning;
            continue;
        }
        const size_t m = std::min<size_t>(n - done, backgroundFrame_);
        if (background_.fgRead(out + done, m) == nam_impl::NamBackgroundProcessor::Output::Late)
        {
            std::copy(in + done, in + done + m, out + done);
            late = true;
        }
        background_.fgWrite(in + done, m);
        done += m;
    }
    if (late)
        ++lateBlocks_;
}

// The model comes back in the thread's stop reply; until then the model stage
// passes its input.
void NeuralAmpModeler::StopBackground()
{
    stopAfterBlock_ = false;
    awaitingStopReply_ = background_.fgStop();
    backgroundState_ = kForeground;
}

void NeuralAmpModeler::onStopBackgroundProcessingReply(NeuralAudioDsp* returned)
{
    awaitingStopReply_ = false;
    std::unique_ptr<NeuralAudioDsp> model(returned);
    if (model_)
    {
        // A newer model arrived while the thread was stopping: it stays, and the
        // returned one goes (to the worker, never deleted on the audio thread).
        if (closingBackground_)
            model.reset();
        else
            FreeOnWorker(std::move(model));
    }
    else
    {
        model_ = std::move(model);
    }
    UpdateCalibrationFactors();
    // Switched on again while the model was on its way back.
    if (!closingBackground_ && bufferOn_ && backgroundState_ == kBackgroundWithoutModel && model_)
        HandOverModel();
}

void NeuralAmpModeler::onBackgroundProcessingComplete()
{
    const char* why = background_.FailureText();
    if (closingBackground_ || why[0] == '\0' || backgroundFailureReported_)
        return;
    // The thread has gone with its model: silence until the next model, which
    // then runs on the audio thread (a new thread starts at the next activation).
    backgroundFailureReported_ = true;
    char text[400];
    std::snprintf(text, sizeof text, "Background processing stopped: %s", why);
    ReportError(text);
}

void NeuralAmpModeler::_PrepareBuffers(size_t frames)
{
    if (inputBuffers_.empty() || inputBuffers_[0].size() >= frames)
        return;
    toneStackOutput_.resize(frames, 0.0f);
    for (auto& b : inputBuffers_)
        b.resize(frames, 0.0f);
    for (auto& b : outputBuffers_)
        b.resize(frames, 0.0f);
    for (size_t c = 0; c < inputBuffers_.size() && c < inputPointers_.size(); ++c)
        inputPointers_[c] = inputBuffers_[c].data();
    for (size_t c = 0; c < outputBuffers_.size() && c < outputPointers_.size(); ++c)
        outputPointers_[c] = outputBuffers_[c].data();
}

void NeuralAmpModeler::_PrepareIOPointers(size_t channels)
{
    inputPointers_.resize(channels, nullptr);
    outputPointers_.resize(channels, nullptr);
}

void NeuralAmpModeler::OnPatchGet(LV2_URID property)
{
    if (property == urids_.modelFile)
        echoPath_ = true;
    else if (property == urids_.modelMetadata)
        metadataChanged_ = true;
    else if (property == urids_.frequencyResponse)
        responseSchedule_.Requested();
}

float NeuralAmpModeler::CalculateFrequencyResponse(float frequency) const
{
    switch (toneStackTypeIndex_)
    {
    case kPassiveOne:
    case kPassiveTwo: return static_cast<float>(toneStack_.GetFrequencyResponse(frequency));
    case kBaxandall: return static_cast<float>(baxandall_.GetFrequencyResponse(frequency) * baxandall_.OutputGain());
    default: return 0.0f;
    }
}

void NeuralAmpModeler::WriteFrequencyResponse()
{
    response_.Compute([this](float frequency) { return CalculateFrequencyResponse(frequency); });
    response_.Write(*this, toneStackTypeIndex_ == kBaxandall ? kBaxandallDisplay : kPassiveDisplay);
}

void NeuralAmpModeler::OnPatchSet(LV2_URID property, const LV2_Atom* value)
{
    if (property != urids_.modelFile || !value)
        return;
    if (value->type != urids_.atom_Path && value->type != urids_.atom_String)
        return;
    // The body is read no further than the atom's size, with or without its NUL.
    const auto* body = reinterpret_cast<const char*>(value + 1);
    const std::string_view path(body, ::strnlen(body, value->size));
    if (path == modelPath_)
        return;
    RequestLoad(path, modelSize_.GetValue());
}

void NeuralAmpModeler::SendModelMetadataNotification()
{
    const float values[nam_ports::kMetadataValues] = {
        static_cast<float>(metadata_.flags),
        uiState_.GetValue(),
        metadata_.loudness,
        metadata_.gain,
        metadata_.inputLevel,
        metadata_.outputLevel,
        metadata_.slimmable ? 1.0f : 0.0f,
        metadata_.weight,
        static_cast<float>(metadata_.type),
    };
    PutPatchProperty(0, urids_.modelMetadata, nam_ports::kMetadataValues, values);
}

}  // namespace vorn
