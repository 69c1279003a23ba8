// How a model reaches the neural amp modeller and leaves it again: requests,
// the synchronous load, the worker's side and the reply, and taking over a
// model's metadata.
#include <algorithm>
#include <cstring>
#include <semaphore>
#include <thread>

#include "neural/NeuralModel.h"
#include "plugins/neural/nam/NamLoadErrors.h"
#include "plugins/neural/nam/NamWorkerMessages.h"
#include "plugins/neural/nam/NeuralAmpModeler.h"

namespace vorn {

namespace {

using nam_impl::FreeRequest;
using nam_impl::LoadReply;
using nam_impl::LoadRequest;
using nam_impl::ReportMessage;

constexpr int kMaxConcurrentLoads = 4;

// Bounds how many models the worker threads of all instances build at once
// (each load reads and parses a file and prewarms a network).
std::counting_semaphore<kMaxConcurrentLoads> modelLoadSemaphore{NeuralAmpModeler::ModelLoadConcurrency()};

// Takes one of the shared load places for its lifetime, blocking until one is free, and gives it
// back however the scope is left, exceptions included. Copying is deleted because a copy would
// release a place it never acquired.
class SemaphoreHold
{
public:
    SemaphoreHold() { modelLoadSemaphore.acquire(); }
    ~SemaphoreHold() { modelLoadSemaphore.release(); }
    SemaphoreHold(const SemaphoreHold&) = delete;
    SemaphoreHold& operator=(const SemaphoreHold&) = delete;
};

// Error texts are built into buffers of this size (a file name is at most 255 bytes).
constexpr std::size_t kMessageBytes = 600;

}  // namespace

// A quarter of the hardware threads, held between 1 and kMaxConcurrentLoads: 8 threads give 2, 32
// give 4. hardware_concurrency may return 0 when the count is unknown, which the lower bound turns
// into 1; the upper bound keeps the value within what the semaphore's type admits.
int NeuralAmpModeler::ModelLoadConcurrency()
{
    const int threads = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(threads / 4, 1, kMaxConcurrentLoads);
}

// Records the wanted path and size first, so that an inactive instance still remembers them. An
// active one then loads within this call if the host offers no worker, and otherwise sends a
// request, with at most one in flight; loadPending_ marks a request that could not be sent yet.
void NeuralAmpModeler::RequestLoad(std::string_view path, float modelSize)
{
    // Whatever load is under way is stale from here on.
    loadsAsked_.fetch_add(1, std::memory_order_release);
    modelSizeHoldOff_ = 0;
    if (path.size() > nam_ports::kMaxPathBytes)
    {
        // Too long for a load request: a failed load, leaving no model.
        ReportLoadFailure(path);
        modelPath_.clear();
        savedPath_.Publish(modelPath_);
    }
    else if (path.data() != modelPath_.data())
    {
        // Skipped when the caller passes a view of modelPath_ itself, since the path is then
        // already recorded and published.
        modelPath_.assign(path.data(), path.size());
        savedPath_.Publish(modelPath_);
    }
    requestedModelSize_ = modelSize;
    echoPath_ = true;

    if (!activated_)
        return;
    if (!schedule)
    {
        LoadModel(modelPath_, modelSize);
        return;
    }
    if (loadInFlight_)
    {
        // The running load notices the raised loadsAsked_ at its next check and gives up. Only the
        // newest path and size are kept, so several requests made meanwhile collapse into one.
        loadPending_ = true;
        return;
    }
    LoadRequest request;
    request.generation = generation_;
    request.ticket = static_cast<std::uint8_t>(loadsAsked_.load(std::memory_order_relaxed));
    request.modelSize = modelSize;
    // The terminator is not copied; the zero-filled field supplies it.
    std::memcpy(request.path, modelPath_.data(), modelPath_.size());
    // Set before the call, so that a reply delivered from inside ScheduleWork can clear it without
    // being overwritten afterwards.
    loadInFlight_ = true;
    if (!ScheduleWork(&request, sizeof(request)))
    {
        // The worker has no room now: ask again at the next block.
        loadInFlight_ = false;
        loadPending_ = true;
        refusedThisRun_ = true;
    }
}

// Loads on the calling thread and returns false only if something threw. An empty path counts as
// success and leaves no model. The path is recorded before the attempt, so it stays the current
// one even when the load fails.
bool NeuralAmpModeler::LoadModel(const std::string& path, float modelSize)
{
    if (&path != &modelPath_)
    {
        modelPath_ = path;
        savedPath_.Publish(modelPath_);
    }
    requestedModelSize_ = modelSize;
    std::string reason;
    try
    {
        // If GetNAM throws, the old model is still in model_ and is dropped by the reset after the
        // catch blocks. On success this assignment destroys it, on the calling thread.
        model_ = GetNAM(modelPath_, modelSize);
        SetModel();
        if (model_)
            loadedSize_.Set(model_->GetModelWeight());
        return true;
    }
    catch (const std::exception& e)
    {
        reason = e.what();
    }
    catch (...)
    {
        reason = "unknown error";
    }
    char text[kMessageBytes];
    nam_impl::FormatSyncLoadError(text, sizeof(text), modelPath_);
    LogError("%s\n", text);
    LogWarning("%s\n", reason.c_str());
    model_.reset();
    // Run again with no model, so that the metadata and the background thread do not go on
    // describing or using the dropped one.
    SetModel();
    return false;
}

// Passes no staleness check to the loader, unlike the worker's load, so a synchronous load is not
// abandoned for a newer request.
std::unique_ptr<NeuralAudioDsp> NeuralAmpModeler::GetNAM(const std::string& path, float modelSize)
{
    if (path.empty())
        return nullptr;
    return get_dsp_ex(path, modelSize, static_cast<unsigned int>(sampleRate), minBlockLength, maxBlockLength);
}

// Runs on the worker and dispatches on the type that begins each message. Each record is copied
// into a local only after its size has been checked, because `data` is raw bytes with no promise
// of alignment or length.
LV2_Worker_Status NeuralAmpModeler::OnWork(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                           uint32_t size, const void* data)
{
    std::int32_t type = -1;
    if (!data || size < sizeof(type))
        return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&type, data, sizeof(type));
    switch (type)
    {
    case nam_impl::kLoadRequest: {
        if (size < sizeof(LoadRequest))
            return LV2_WORKER_ERR_UNKNOWN;
        LoadRequest request;
        std::memcpy(&request, data, sizeof(request));
        // Guarantees an end to the string before it is built from the field, whatever the message
        // held.
        request.path[sizeof(request.path) - 1] = '\0';
        const std::string path(request.path);

        LoadReply reply;
        reply.generation = request.generation;
        reply.modelSize = request.modelSize;
        std::memcpy(reply.path, request.path, sizeof(reply.path));
        std::unique_ptr<NeuralAudioDsp> model;
        // Asked at the loader's safe points: a newer request, a deactivation
        // or the instance's end makes this load stale.
        const auto stale = [this, ticket = request.ticket] {
            // Both sides are compared as single bytes because the ticket carries only the low byte
            // of the counter. The acquire pairs with the release increment in RequestLoad.
            return static_cast<std::uint8_t>(loadsAsked_.load(std::memory_order_acquire)) != ticket;
        };
        if (!path.empty())
        {
            std::string reason;
            try
            {
                // Declared inside the try block, so the place is given back before any logging or
                // the reply. Staleness is tested right after the wait, since a newer request may
                // have come while this one queued.
                const SemaphoreHold hold;
                if (stale())
                    throw NeuralAudio::ModelLoadAbandoned();
                model = get_dsp_ex(path, request.modelSize, static_cast<unsigned int>(sampleRate), minBlockLength,
                                   maxBlockLength, stale);
            }
            catch (const NeuralAudio::ModelLoadAbandoned&)
            {
                reply.abandoned = 1;
            }
            catch (const std::exception& e)
            {
                reason = e.what();
            }
            catch (...)
            {
                reason = "unknown error";
            }
            if (!model && !reply.abandoned)
            {
                // Large enough for the worst file name: 255 bytes that all need escaping take 510,
                // plus 18 before and 2 after, 530 of the 600.
                char text[kMessageBytes];
                nam_impl::FormatWorkerLoadError(text, sizeof(text), path);
                LogError("%s\n", text);
                if (!reason.empty())
                    LogWarning("%s\n", reason.c_str());
            }
        }
        // A reply goes out for an empty path and for a failed or abandoned load too, with a null
        // model, because the audio side waits for it to clear loadInFlight_.
        reply.model = model.get();
        // Ownership passes only with an accepted reply. If the host refuses it, `model` still owns
        // the network and deletes it here on the worker.
        if (respond(handle, sizeof(reply), &reply) == LV2_WORKER_SUCCESS)
            model.release();
        return LV2_WORKER_SUCCESS;
    }
    case nam_impl::kFreeRequest: {
        if (size < sizeof(FreeRequest))
            return LV2_WORKER_ERR_UNKNOWN;
        FreeRequest request;
        std::memcpy(&request, data, sizeof(request));
        delete request.model;
        return LV2_WORKER_SUCCESS;
    }
    case nam_impl::kReport: {
        if (size < sizeof(ReportMessage))
            return LV2_WORKER_ERR_UNKNOWN;
        ReportMessage report;
        std::memcpy(&report, data, sizeof(report));
        report.text[sizeof(report.text) - 1] = '\0';
        LogError("%s\n", report.text);
        return LV2_WORKER_SUCCESS;
    }
    default: return LV2_WORKER_ERR_UNKNOWN;
    }
}

// Takes a load's result over into model_. The pointer in the reply is owned from the moment it is
// copied out, so no return path leaks it. `abandoned` is looked at before the generation because
// such a reply carries no model to free.
LV2_Worker_Status NeuralAmpModeler::OnWorkResponse(uint32_t size, const void* data)
{
    std::int32_t type = -1;
    if (data && size >= sizeof(type))
        std::memcpy(&type, data, sizeof(type));
    if (type != nam_impl::kLoadReply || size < sizeof(LoadReply))
    {
        ReportError("Invalid work response.");
        return LV2_WORKER_ERR_UNKNOWN;
    }
    LoadReply reply;
    std::memcpy(&reply, data, sizeof(reply));
    std::unique_ptr<NeuralAudioDsp> incoming(reply.model);
    if (reply.abandoned)
    {
        // A newer request is pending (sent at the next block); the model playing stays.
        if (reply.generation == generation_)
            loadInFlight_ = false;
        return LV2_WORKER_SUCCESS;
    }
    if (reply.generation != generation_)
    {
        // Asked for before the last activation, which loaded the model itself.
        FreeOnWorker(std::move(incoming));
        return LV2_WORKER_SUCCESS;
    }
    std::unique_ptr<NeuralAudioDsp> previous = std::move(model_);
    model_ = std::move(incoming);
    FreeOnWorker(std::move(previous));
    SetModel();
    // The size the request carried; a failed load leaves the last one shown.
    if (reply.model)
        loadedSize_.Set(reply.modelSize);
    loadInFlight_ = false;
    return LV2_WORKER_SUCCESS;
}

// Brings everything derived from model_ into line with it; callers replace model_ first. Clearing
// modelFailureReported_ lets the new model report a failure of its own.
void NeuralAmpModeler::SetModel()
{
    modelFailureReported_ = false;
    UpdateCalibrationFactors();
    if (model_)
    {
        // Bit 1 means a model is present, 2 a known loudness, 4 a known gain and 8 a known input
        // level: a model with gain and input level but no loudness gives 1 + 4 + 8 = 13. The bits
        // tell a real 0.0 from the 0.0 stored for an absent value.
        metadata_.flags = 1 | (model_->HasModelGainDB() ? 4 : 0) | (model_->HasModelLoudnessDB() ? 2 : 0) |
                          (model_->HasModelInputLevelDBu() ? 8 : 0);
        metadata_.gain = model_->HasModelGainDB() ? model_->GetModelGainDB() : 0.0f;
        metadata_.loudness = model_->HasModelLoudnessDB() ? model_->GetModelLoudnessDB() : 0.0f;
        metadata_.inputLevel = model_->HasModelInputLevelDBu() ? model_->GetModelInputLevelDBu() : 0.0f;
        metadata_.outputLevel = model_->HasModelOutputLevelDBu() ? model_->GetModelOutputLevelDBu() : 0.0f;
        metadata_.slimmable = model_->HasSlimmableSizes();
        metadata_.type = model_->GetModelType();
        metadata_.weight = model_->GetModelWeight();
        modelType_.Set(static_cast<float>(metadata_.type));
        loadedSize_.Set(metadata_.weight);
    }
    else
    {
        modelType_.Set(0.0f);
        metadata_ = ModelMetadata{};
    }
    metadataChanged_ = true;

    if (backgroundState_ == kForeground)
        return;
    if (model_)
    {
        HandOverModel();
        return;
    }
    // No model: the thread lets go of the one it had.
    if (backgroundState_ != kBackgroundWithoutModel)
        background_.fgSetModel(nullptr, calibration_);
    backgroundState_ = kBackgroundWithoutModel;
}

bool NeuralAmpModeler::ScheduleWork(const void* message, uint32_t size)
{
    return schedule && schedule->schedule_work(schedule->handle, size, message) == LV2_WORKER_SUCCESS;
}

// Hands a model to the worker for deletion, keeping the cost of freeing it off the audio thread. A
// refused model is parked in retired_, from which RetryFrees sends it again.
void NeuralAmpModeler::FreeOnWorker(std::unique_ptr<NeuralAudioDsp> model)
{
    if (!model)
        return;
    FreeRequest request;
    request.model = model.get();
    if (ScheduleWork(&request, sizeof(request)))
    {
        // Released only once the request is accepted, because the worker then deletes it;
        // releasing earlier would leak a refused model.
        model.release();
        return;
    }
    for (NeuralAudioDsp*& slot : retired_)
    {
        if (!slot)
        {
            slot = model.release();
            return;
        }
    }
    // Every slot taken and the worker still refusing: deleted here, on the
    // audio thread, rather than kept for ever.
}

void NeuralAmpModeler::RetryFrees()
{
    for (NeuralAudioDsp*& slot : retired_)
    {
        if (!slot)
            continue;
        FreeRequest request;
        request.model = slot;
        // Stops at the first refusal, leaving this and the later slots for the next attempt. A
        // slot is emptied only after acceptance, so a model is neither lost nor sent twice.
        if (!ScheduleWork(&request, sizeof(request)))
            return;
        slot = nullptr;
    }
}

// Sends the line to the worker to be logged, or logs it directly when there is none. A report the
// worker refuses is dropped, not retried.
void NeuralAmpModeler::ReportError(std::string_view text)
{
    ReportMessage report;
    // Leaves at least the last byte of the zero-filled field untouched as the terminator, cutting
    // longer text to 1019 bytes.
    const std::size_t n = std::min(text.size(), sizeof(report.text) - 1);
    std::memcpy(report.text, text.data(), n);
    if (schedule)
    {
        ScheduleWork(&report, sizeof(report));
        return;
    }
    LogError("%s\n", report.text);
}

void NeuralAmpModeler::ReportLoadFailure(std::string_view path)
{
    char text[kMessageBytes];
    if (activated_ && schedule)
    {
        nam_impl::FormatWorkerLoadError(text, sizeof(text), path);
        ReportError(text);
    }
    else
    {
        nam_impl::FormatSyncLoadError(text, sizeof(text), path);
        LogError("%s\n", text);
    }
}

// Reports once per model, since bad output could otherwise queue a message for every block.
// SetModel rearms it.
void NeuralAmpModeler::ReportModelOutputNotFinite()
{
    if (modelFailureReported_ || !model_)
        return;
    modelFailureReported_ = true;
    char text[kMessageBytes];
    nam_impl::FormatModelNotFinite(text, sizeof(text), model_->Name());
    ReportError(text);
}

}  // namespace vorn
