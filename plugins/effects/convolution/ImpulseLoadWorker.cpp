// The convolution plug-ins' impulse loading: the request on the audio thread,
// the file work and the engine's construction on the host's worker, the
// engine's installation back on the audio thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "framework/util/ReturnFreeMemory.h"
#include "plugins/effects/convolution/ConvolutionPluginBase.h"

namespace vorn {

using Base = VornConvolutionReverbBase;

Base::LoadWorker::LoadWorker(VornConvolutionReverbBase* owner) : WorkerActionWithCleanup(owner), owner_(owner)
{
    errorText_.reserve(256);
}

void Base::LoadWorker::Initialize(double rate, int32_t nominalBlock, int32_t maxBlock)
{
    sampleRate_ = rate;
    holdOffSamples = static_cast<long>(std::trunc(rate) * 0.066);
    holdOffCountdown = 0;
    // The engine's block: the host's usual block, else its longest, within
    // what the engine's head handles well; 256 when the host says nothing.
    const int32_t block = nominalBlock > 0 ? nominalBlock : maxBlock;
    maxBuffer_ = block > 0 ? static_cast<std::size_t>(std::clamp(block, 64, 1024)) : 256;
    SetState(Idle);
}

bool Base::LoadWorker::SetFileName(int slot, const char* name, std::size_t length)
{
    std::array<char, kNameBuffer>& stored = names_[static_cast<std::size_t>(slot)];
    if (std::strlen(stored.data()) == length && std::memcmp(stored.data(), name, length) == 0)
        return false;
    std::memcpy(stored.data(), name, length);
    stored[length] = '\0';
    published_[static_cast<std::size_t>(slot)].Publish(std::string_view(name, length));
    fileChanged_ = true;
    return true;
}

void Base::LoadWorker::SetMix(int slot, float level)
{
    float& stored = levels_[static_cast<std::size_t>(slot)];
    if (stored == level)
        return;
    stored = level;
    fileChanged_ = true;
}

void Base::LoadWorker::SetMixOptions(const MixOptions& options)
{
    pending_ = options;
    optionsChanged_ = true;
}

bool Base::LoadWorker::AnyName() const
{
    return std::any_of(names_.begin(), names_.end(), [](const auto& name) { return name[0] != '\0'; });
}

bool Base::LoadWorker::Changed() const
{
    return fileChanged_ || (optionsChanged_ && AnyName());
}

void Base::LoadWorker::SetState(State state)
{
    state_ = state;
    owner_->loadState_ = static_cast<float>(state);
    owner_->WriteLoadState();
}

bool Base::LoadWorker::Request()
{
    requestNames_ = names_;
    requestLevels_ = levels_;
    requestOptions_ = pending_;
    fileChanged_ = false;
    optionsChanged_ = false;
    SetState(Requested);
    oldEngine_ = std::move(owner_->engine_);

    if (WorkerAction::Request() == LV2_WORKER_SUCCESS)
        return true;
    // The host would not take the job: nothing runs. The engine that was
    // faded out comes back, and the failure shows until the next change.
    owner_->engine_ = std::move(oldEngine_);
    if (owner_->engine_)
    {
        owner_->engine_->SetDirectMix(owner_->dryGain_);
        owner_->engine_->SetReverbMix(owner_->IsReverb() ? owner_->wetGain_ : 1.0f);
    }
    SetState(Error);
    owner_->LogError("%s\n", "The host's worker refused to load the impulse.");
    return false;
}

std::shared_ptr<QmNumerics::ConvolutionReverb> Base::LoadWorker::Build()
{
    const ConvolutionPluginType type = owner_->type_;
    const auto& names = requestNames_;

    bool truncated = false;
    std::string trace;
    AudioData clip =
        LoadImpulse(names[0].data(), requestLevels_[0], requestOptions_, type, sampleRate_, &truncated, &trace);
    if (!trace.empty())
        owner_->LogTrace("%s\n", trace.c_str());
    for (std::size_t slot = 1; slot < names.size(); ++slot)
    {
        if (names[slot][0] == '\0')
            continue;
        bool cut = false;
        trace.clear();
        clip += LoadImpulse(names[slot].data(), requestLevels_[slot], requestOptions_, type, sampleRate_, &cut, &trace);
        if (!trace.empty())
            owner_->LogTrace("%s\n", trace.c_str());
        truncated |= cut;
    }

    const std::size_t limit = ImpulseLimitFrames(sampleRate_);
    if (clip.GetFrameCount() > limit || truncated)
    {
        if (clip.GetFrameCount() > limit)
            clip.SetLength(limit);
        owner_->LogWarning("%s\n", kImpulseTruncatedWarning);
    }
    if (clip.GetFrameCount() == 0)
        clip.SetLength(1);
    if (type == kReverbStereo && clip.GetChannelCount() == 1)
        clip.MonoToStereo();

    // An impulse of zeros (a silent file, no file named at all, or levels of
    // files that cancel) loads like any other: the wet path is silent and the
    // dry path keeps sounding.

    const auto rate = static_cast<std::size_t>(sampleRate_);
    const std::size_t frames = clip.GetFrameCount();
    constexpr auto policy = QmNumerics::SchedulerPolicy::Realtime;
    auto engine =
        type == kReverbStereo
            ? std::make_shared<QmNumerics::ConvolutionReverb>(policy, frames, clip.Channel(0), clip.Channel(1), rate,
                                                              maxBuffer_)
            : std::make_shared<QmNumerics::ConvolutionReverb>(policy, frames, clip.Channel(0), rate, maxBuffer_);
    engine->Engine().SetLiveHost(owner_->liveHost_);
    // Threads that could not have real-time priority run at a lower one; the
    // user learns why the reverb may drop out under load.
    const std::string warning = engine->Engine().StartupWarning();
    if (!warning.empty())
        owner_->LogWarning("%s\n", warning.c_str());
    return engine;
}

void Base::LoadWorker::OnWork()
{
    oldEngine_.reset();  // the replaced engine ends here, with its threads
    newEngine_.reset();
    owner_->LogTrace("Loading %s\n", requestNames_[0].data());
    error_ = false;
    errorText_.clear();
    try
    {
        newEngine_ = Build();
        owner_->LogTrace("%s\n", "Load complete.");
    }
    catch (const std::exception& e)
    {
        error_ = true;
        errorText_ = e.what();
    }
    catch (...)
    {
        error_ = true;
        errorText_ = "Unknown error while loading the impulse.";
    }
    ReturnFreeMemoryToSystem();  // the file, its copies and the replaced engine
}

void Base::LoadWorker::OnResponse()
{
    if (error_)
    {
        owner_->LogError("%s\n", errorText_.c_str());
    }
    else if (newEngine_)
    {
        QmNumerics::ConvolutionReverb& engine = *newEngine_;
        engine.SetSampleRate(sampleRate_);
        engine.SetDirectMix(owner_->dryGain_);
        engine.SetTails(true);
        engine.SetBypass(owner_->enabled_, true);
        engine.SetReverbMix(owner_->IsReverb() ? owner_->wetGain_ : 1.0f);
        // Whatever the plug-in still held (nothing, normally) goes to the
        // worker with the clean-up rather than ending on the audio thread.
        std::swap(owner_->engine_, newEngine_);
    }
    SetState(Responded);
}

void Base::LoadWorker::OnCleanup()
{
    newEngine_.reset();
    ReturnFreeMemoryToSystem();
}

void Base::LoadWorker::OnCleanupComplete()
{
    SetState(error_ ? Error : Ready);
}

void Base::LoadWorker::OnCleanupRefused()
{
    // What OnCleanup would have freed waits for the next load's work phase.
    OnCleanupComplete();
}

}  // namespace vorn
