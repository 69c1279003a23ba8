// The audio-thread side of the file engine: state machine, transport, the
// mix of streamed and looped audio, recording into pool buffers, activation.
// One file a section: this one holds the gain ramp, the small helpers and
// activation; Lv2AudioFileProcessorCommands.cpp, ...Transport.cpp,
// ...Replies.cpp, ...Recording.cpp and ...Playback.cpp the others.
#include "audiofile/Lv2AudioFileProcessor.h"
#include "audiofile/Lv2AudioFileProcessorShared.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "audiofile/FrameCount.h"
#include "dsp/DbToGain.h"

namespace vorn {

using namespace file_processor;

void Lv2AudioFileProcessor::GainRamp::Set(float gain, bool immediate)
{
    if (immediate)
    {
        value = target = gain;
        increment = 0;
        remaining = 0;
        return;
    }
    if (target == gain)
        return;
    const float t = 0.1f * sampleRate;
    const auto n = static_cast<std::uint64_t>(t > 0 ? t : 0);
    remaining = n;
    if (n > 0)
    {
        target = gain;
        increment = (gain - value) / static_cast<float>(n);
    }
    else
    {
        value = target = gain;
        increment = 0;
    }
}

Lv2AudioFileProcessor::Lv2AudioFileProcessor(ILv2AudioFileProcessorHost* host, double sampleRate, int channels)
    : host(host), sampleRate(sampleRate), channels(channels == 2 ? 2 : 1)
{
    currentPath.reserve(kPathBufferBytes);
    cueLoopJson.reserve(kReservedLoopJson);
    pendingLoopJson.reserve(kReservedLoopJson);
    const auto rate = static_cast<std::uint64_t>(sampleRate > 0 && sampleRate < 1e7 ? sampleRate : 48000);
    bufferPool = std::make_shared<AudioFileBufferPool>(static_cast<std::size_t>(this->channels),
                                                       static_cast<std::size_t>(std::max<std::uint64_t>(rate / 10, 1)),
                                                       kInitialPoolBuffers);
    leftGain.sampleRate = rightGain.sampleRate = static_cast<float>(sampleRate);
    SetDbVolume(0, 0, true);
    const std::size_t blend = GetLoopBlendLength(sampleRate);
    blendBuffer0.assign(blend, 0.0f);
    blendBuffer1.assign(blend, 0.0f);
    fileReader.channels = this->channels;
    fileReader.sampleRate = sampleRate;
}

Lv2AudioFileProcessor::~Lv2AudioFileProcessor()
{
    Deactivate();
    if (loopBuffer != nullptr)
        loopBuffer->Release();
    while (playQueue.count() > 0)
        bufferPool->PutBuffer(playQueue.pop_front());
    if (recordBuffer != nullptr)
        bufferPool->PutBuffer(recordBuffer);
}

// --- small helpers ---------------------------------------------------------

void Lv2AudioFileProcessor::Log(const char* message)
{
    if (host != nullptr)
        host->LogProcessorError(message);
}

bool Lv2AudioFileProcessor::Send(const void* record, std::size_t length)
{
    return toBackground.write_packet(length, record);
}

bool Lv2AudioFileProcessor::PathFits(const char* path, std::size_t& length)
{
    length = path != nullptr ? std::strlen(path) : 0;
    return length <= kMaxPathLength;
}

void Lv2AudioFileProcessor::AssignPath(std::string& to, const char* path, std::size_t length)
{
    if (to.data() != path)
        to.assign(path != nullptr ? path : "", length);  // within the reserved capacity
}

void Lv2AudioFileProcessor::SetState(ProcessorState newState)
{
    if (newState == state)
        return;
    state = newState;
    if (host != nullptr)
        host->OnProcessorStateChanged(newState);
}

std::uint64_t Lv2AudioFileProcessor::QueuedFrames() const
{
    std::uint64_t frames = 0;
    auto& queue = const_cast<Fifo<AudioFileBuffer*, 40>&>(playQueue);
    // Walk the queue by rotating it (one thread, no allocation).
    const std::size_t n = queue.count();
    for (std::size_t i = 0; i < n; ++i)
    {
        AudioFileBuffer* b = queue.pop_front();
        frames += b->ValidFrames();
        queue.push_back(b);
    }
    return frames > bufferIndex ? frames - bufferIndex : 0;
}

// --- activation ------------------------------------------------------------

void Lv2AudioFileProcessor::Activate()
{
    if (activated)
        return;
    activated = true;
    threadExited = false;
    quitting = false;
    SetDbVolume(lastDb, lastPan, true);
    backgroundThread = std::make_unique<std::thread>([this] { ThreadBody(); });
}

void Lv2AudioFileProcessor::Deactivate()
{
    if (!activated)
        return;
    // A running take is finished, never dropped; the thread converts it before it ends.
    if (state == ProcessorState::Recording)
        StopRecording();
    activated = false;
    // The file is cued again at its start after the next Activate, unless a
    // cue is made before (the end of a take below makes one).
    KeepCue(0, false);
    quitting = true;
    cueId.fetch_add(1);  // whatever is being decoded is stale now
    const packet::Header quit{sizeof(packet::Header), packet::kQuit};
    // Behind the take's last silence and its stop, when the ring still owes them.
    bool quitSent = SendOwed() && Send(&quit, sizeof quit);
    while (!threadExited)
    {
        HandleMessages();
        if (threadExited)
            break;
        if (!quitSent)
            quitSent = SendOwed() && Send(&quit, sizeof quit);
        SleepResuming(kDeactivatePollNs);
    }
    backgroundThread->join();
    backgroundThread.reset();

    // Commands the thread never read: their buffers go home.
    alignas(8) std::uint8_t data[packet::kLargestCommand];
    while (std::size_t n = toBackground.next_packet_length())
    {
        if (n > sizeof data)
            break;
        toBackground.read_packet(sizeof data, data);
        packet::Header header;
        std::memcpy(&header, data, sizeof header);
        if (header.command == packet::kWriteBuffer)
            bufferPool->PutBuffer(reinterpret_cast<packet::WriteBuffer*>(data)->buffer);
        else if (header.command == packet::kReleaseBuffer)
            reinterpret_cast<packet::BufferCommand*>(data)->buffer->Release();
    }
    if (loopBuffer != nullptr)
        loopBuffer->Release();
    loopBuffer = nullptr;
    while (playQueue.count() > 0)
        bufferPool->PutBuffer(playQueue.pop_front());
    bufferIndex = 0;
    if (recordBuffer != nullptr)
        bufferPool->PutBuffer(recordBuffer);
    recordBuffer = nullptr;
    recordIndex = 0;
    silenceOwed = 0;
    stopOwed = false;
    SetState(ProcessorState::Idle);
    cuePending = !currentPath.empty();
}

#ifdef VORN_SEAMS
void Lv2AudioFileProcessor::Test_SetFileData(std::vector<float> left, std::vector<float> right)
{
    fileReader.Test_SetFileData(std::move(left), std::move(right));
}
#endif

}  // namespace vorn
