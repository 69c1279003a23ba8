// The messages the neural amp modeller exchanges with the host's worker
// thread: fixed-layout records in the process's own byte order, copied by the
// host. A model pointer in a message belongs to the message; its receiver
// takes it over.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {
class NeuralAudioDsp;
}

namespace vorn::nam_impl {

enum NamMessageType : std::int32_t
{
    kLoadRequest = 0,  // audio thread to worker: load a model file
    kFreeRequest = 1,  // audio thread to worker: delete a model
    kLoadReply = 2,    // worker to audio thread: the model loaded (or none)
    kReport = 3,       // audio thread to worker: log an error off the audio thread
};

inline constexpr std::size_t kPathField = 1024;

// The path (at most kPathField - 1 bytes) is NUL-terminated and zero-filled;
// `pathPresent` is always 1. `generation` tells replies to requests of an
// earlier activation apart; `ticket` is the request's number (its low byte):
// once a newer one is asked for, the load is abandoned.
struct LoadRequest
{
    std::int32_t type = kLoadRequest;
    std::uint8_t pathPresent = 1;
    char path[kPathField] = {};
    std::uint8_t generation = 0;
    std::uint8_t ticket = 0;
    std::uint8_t padding = 0;
    float modelSize = 0.0f;
};

struct LoadReply
{
    std::int32_t type = kLoadReply;
    std::uint8_t pathPresent = 1;
    char path[kPathField] = {};
    std::uint8_t generation = 0;
    std::uint8_t abandoned = 0;  // 1: a newer request came; no model, and the playing one stays
    std::uint8_t padding = 0;
    float modelSize = 0.0f;
    std::uint32_t padding2 = 0;
    NeuralAudioDsp* model = nullptr;
};

struct FreeRequest
{
    std::int32_t type = kFreeRequest;
    std::uint32_t padding = 0;
    NeuralAudioDsp* model = nullptr;
};

// One error line, NUL-terminated.
struct ReportMessage
{
    std::int32_t type = kReport;
    char text[1020] = {};
};

static_assert(sizeof(LoadRequest) == 1036 && offsetof(LoadRequest, path) == 5 &&
              offsetof(LoadRequest, modelSize) == 1032);
static_assert(sizeof(LoadReply) == 1048 && offsetof(LoadReply, modelSize) == 1032 &&
              offsetof(LoadReply, model) == 1040);
static_assert(sizeof(FreeRequest) == 16 && offsetof(FreeRequest, model) == 8);

}  // namespace vorn::nam_impl
