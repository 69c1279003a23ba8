// How a model reaches the LSTM amplifier: the bundle's model list behind the
// tone port, the requested path, the load on the worker with its warm-up, and
// the swap behind a fade of the master; the replaced model goes back to the
// worker to be deleted.
//
// A newer choice is never lost: a choice equal to the one already requested
// leaves a pending request as it is, a request made while a load is in flight
// is loaded after it (once), and a request for the path already playing loads
// nothing.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "plugins/neural/ml/VornML.h"

namespace vorn {

namespace {

constexpr const char* kFailedLoad = "VornlML: Failed to load model file (";

}  // namespace

VornML::LoadWorker::LoadWorker(VornML* plugin) : WorkerAction(plugin), ml(plugin)
{
    requestedPath.reserve(ml_ports::kMaxPathBytes + 1);
    loadPath.reserve(ml_ports::kMaxPathBytes + 1);
}

VornML::LoadWorker::~LoadWorker()
{
    delete result;
}

void VornML::LoadWorker::OnWork()
{
    // A model an earlier activation no longer wanted is deleted here, off the
    // audio thread.
    delete result;
    result = nullptr;
    if (loadPath.empty())
        return;
    try
    {
        result = VornMlModel::Load(loadPath);
        WarmModel(result);
    }
    catch (const std::exception& e)
    {
        result = nullptr;
        ml->LogError("%s%s).\n", kFailedLoad, loadPath.c_str());
        ml->LogWarning("%s\n", e.what());
    }
}

void VornML::LoadWorker::OnResponse()
{
    ml->loadInFlight_ = false;
    if (generation != ml->generation_)
        return;  // asked for before the last activation, which loaded a model itself
    VornMlModel* model = result;
    result = nullptr;
    ml->AsyncLoadComplete(loadPath, model);
}

void VornML::LoadModelIndex()
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(bundlePath) / "models" / "tones";
    const fs::path index = folder / "model.index";
    std::error_code error;
    if (!fs::exists(index, error))
    {
        LogError("VornML: Can't locate model resource files.\n");
        return;
    }
    std::vector<std::string> list;
    // Only a regular file is read (a FIFO would block the host).
    if (fs::is_regular_file(index, error))
    {
        std::ifstream in(index);
        std::string line;
        while (std::getline(in, line))
        {
            // Windows line ends would leave every entry unloadable.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            list.push_back((folder / line).string());
        }
    }
    modelList_ = std::move(list);
}

void VornML::LegacyLoad(std::size_t index)
{
    if (modelList_.empty())
        return;
    SetModel(modelList_[std::min(index, modelList_.size() - 1)]);
    version_ = 1;
    echoPath_ = true;
}

void VornML::SetModel(std::string_view path)
{
    if (path.size() > ml_ports::kMaxPathBytes)
    {
        // Too long to keep without allocating here: refused as a failed load.
        Report(kFailedLoad, path, ").\n");
        return;
    }
    if (path == loadWorker_.requestedPath)
        return;
    loadWorker_.requestedPath.assign(path.data(), path.size());
    loadRequested_ = true;
}

VornMlModel* VornML::LoadModel(const std::string& path)
{
    if (path.empty())
        return nullptr;
    try
    {
        VornMlModel* model = VornMlModel::Load(path);
        WarmModel(model);
        return model;
    }
    catch (const std::exception& e)
    {
        LogError("%s%s).\n", kFailedLoad, path.c_str());
        LogWarning("%s\n", e.what());
        return nullptr;
    }
}

void VornML::WarmModel(VornMlModel* model)
{
    if (!model)
        return;
    const float silence[kWarmBlockSize] = {};
    float output[kWarmBlockSize];
    for (int b = 0; b < kWarmBlocks; ++b)
        model->Process(kWarmBlockSize, silence, output, 0.5f, 0.5f);
}

void VornML::SwapStep()
{
    if (swapState_ == SwapState::kPending && masterRamp_.Remaining() == 0 && !deleteInFlight_)
    {
        VornMlModel* old = model_;
        model_ = pendingModel_;
        pendingModel_ = nullptr;
        if (old)
            AsyncDelete(old);
        else
            swapState_ = SwapState::kIdle;
        fadedOut_ = false;
        masterRamp_.To(masterGain_, kSwapFadeSeconds);
    }
    else if (swapState_ == SwapState::kDeleting && !deleteInFlight_ && deleteWorker_.model)
    {
        // The worker had no room for the deletion: ask again.
        deleteInFlight_ = true;
        if (deleteWorker_.Request() != LV2_WORKER_SUCCESS)
            deleteInFlight_ = false;
    }

    if (swapState_ != SwapState::kIdle || !loadRequested_ || loadInFlight_ || refusedThisRun_)
        return;
    loadRequested_ = false;
    if (loadWorker_.requestedPath == modelPath_)
        return;  // already playing (a choice that came back before its load was issued)
    RequestLoad();
}

void VornML::RequestLoad()
{
    fadedOut_ = true;
    masterRamp_.To(0.0f, kSwapFadeSeconds);
    loadWorker_.loadPath.assign(loadWorker_.requestedPath);
    loadWorker_.generation = generation_;
    loadInFlight_ = true;
    if (loadWorker_.Request() != LV2_WORKER_SUCCESS)
    {
        // The worker has no room now: asked again at the next block.
        loadInFlight_ = false;
        loadRequested_ = true;
        refusedThisRun_ = true;
    }
}

void VornML::AsyncLoadComplete(const std::string& path, VornMlModel* model)
{
    swapState_ = SwapState::kPending;
    if (!model && !path.empty())
    {
        // Failed: the model playing stays, and the master comes back.
        swapState_ = SwapState::kIdle;
        fadedOut_ = false;
        masterRamp_.To(masterGain_, kSwapFadeSeconds);
        return;
    }
    modelPath_.assign(path);
    pathChanged_ = true;
    pendingModel_ = model;
    echoPath_ = true;
    SetGainEnabled(model && model->IsGainEnabled());
}

void VornML::AsyncDelete(VornMlModel* model)
{
    deleteWorker_.model = model;
    swapState_ = SwapState::kDeleting;
    deleteInFlight_ = true;
    if (deleteWorker_.Request() != LV2_WORKER_SUCCESS)
        deleteInFlight_ = false;  // asked again by the next swap step
}

void VornML::AsyncDeleteComplete()
{
    deleteInFlight_ = false;
    if (swapState_ == SwapState::kDeleting)
        swapState_ = SwapState::kIdle;
}

void VornML::Report(std::string_view prefix, std::string_view path, std::string_view suffix)
{
    if (reportWorker_.busy)
        return;
    char* text = reportWorker_.text;
    const std::size_t capacity = sizeof(reportWorker_.text);
    constexpr std::string_view kCut = "...";
    const std::size_t room = capacity - 1 - prefix.size() - suffix.size();
    std::size_t n = 0;
    auto append = [&](std::string_view s) {
        std::memcpy(text + n, s.data(), s.size());
        n += s.size();
    };
    append(prefix);
    if (path.size() <= room)
        append(path);
    else
    {
        append(path.substr(0, room - kCut.size()));
        append(kCut);
    }
    append(suffix);
    text[n] = '\0';
    reportWorker_.busy = true;
    if (reportWorker_.Request() != LV2_WORKER_SUCCESS)
        reportWorker_.busy = false;
}

}  // namespace vorn
