/*
 * Mixes the loops on the audio thread and recycles their buffers on a background thread. For each
 * block LooperPlugin calls ProcessInputTrigger, fgHandleMessages and then Mix. A released buffer
 * goes from ReleaseBuffer, directly or by way of pendingReleases, through toBackground to
 * BackgroundLoop, which has it zeroed and put back into bufferPool; errors and the exit notice
 * return through toForeground. Stopping flushes the releases, sends quit, joins the thread and
 * then reclaims what is left on the calling thread.
 */
#include "plugins/recording/looper/VornLooperEngine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "dsp/NextPowerOfTwo.h"
#include "plugins/recording/looper/LooperPackets.h"

using namespace vorn_looper_commands;

namespace {

// Room in the release hand-over for this many loops of 60 s before it grows.
constexpr std::size_t kPendingLoops = 16;

// The rings wrap with a bit mask, which works only for a power of two. At 48 kHz with a 2048-frame
// block, 2048 + 2 * 48 + 1 = 2145 becomes 4096.
std::uint32_t RingSizeFor(std::uint64_t frames)
{
    return QmNumerics::NextPowerOfTwo(static_cast<unsigned int>(frames));
}

}  // namespace

void VornLooperEngine::PreTriggerRing::Allocate(std::uint32_t size)
{
    data = std::make_unique<float[]>(size);  // zeroed
    mask = size - 1;
    writeIndex = 0;
}

VornLooperEngine::VornLooperEngine(int channels, double rate, std::uint32_t maxBlockFrames) : sampleRate(rate)
{
    toBackground = std::make_unique<ToBackgroundRing>(kRingBytes);
    toForeground = std::make_unique<ToForegroundRing>(kRingBytes);
    // A tenth of a second per buffer, 4410 frames at 44.1 kHz; kBuffersPerLoop counts on this, as
    // 600 buffers make 60 s.
    const auto framesPerBuffer = static_cast<std::size_t>(static_cast<std::int64_t>(rate) / 10);
    bufferPool = std::make_shared<vorn::AudioFileBufferPool>(static_cast<std::size_t>(channels), framesPerBuffer, 6);
    bufferPool->Reserve(20);
    inputTrigger.Init(rate);
    // One millisecond in whole frames: 48 at 48 kHz, 44 at 44.1 kHz.
    preTriggerSamples = static_cast<std::uint64_t>(static_cast<double>(0.001f) * rate);
    // The rings hold the largest block and the 2 ms a triggered layer blends in
    // before its start, so that no expected block makes them grow.
    const std::uint64_t block = std::max<std::uint64_t>(maxBlockFrames, 2048);
    const std::uint32_t size = RingSizeFor(block + 2 * preTriggerSamples + 1);
    preTriggerLeft.Allocate(size);
    preTriggerRight.Allocate(size);
    pendingReleases.reserve(kPendingLoops * kBuffersPerLoop);
}

VornLooperEngine::~VornLooperEngine()
{
    // The plug-in stops the thread before its own parts go; this is the last
    // resort, and logs nothing (the plug-in's log is gone by now).
    StopBackgroundThread(false);
    // Between the stop and the reclaim: buffers that ReleaseBuffer puts in the ring or the pending
    // list here have no thread to read them, so the next call collects them before the pool is
    // trimmed.
    for (Loop& loop : loops)
        loop.Reset();
    ReclaimReleasedBuffers();
    bufferPool->Trim(0);
}

// Allocate starts again from zeros, so the input history held so far is dropped when the rings
// grow.
void VornLooperEngine::ResizePreTriggerRings(std::uint64_t frames)
{
    const std::uint32_t size = RingSizeFor(frames + 2 * preTriggerSamples + 1);
    preTriggerLeft.Allocate(size);
    preTriggerRight.Allocate(size);
}

void VornLooperEngine::ProcessInputTrigger(const float* left, const float* right, std::uint64_t frames)
{
    // The mask is widened before 1 is added, so the capacity cannot wrap to 0 in 32 bits.
    if (std::uint64_t{preTriggerLeft.mask} + 1 < frames + 2 * preTriggerSamples + 1)
        ResizePreTriggerRings(frames);
    // Written backwards: the newest frame is at the write index, older ones follow it.
    for (std::uint64_t i = 0; i < frames; ++i)
    {
        // Stepping back from 0 wraps through the unsigned range: with mask 4095, index 0 goes to
        // 4095. Back(k) relies on this direction when it adds k to reach older frames.
        preTriggerLeft.writeIndex = (preTriggerLeft.writeIndex - 1) & preTriggerLeft.mask;
        preTriggerLeft.data[preTriggerLeft.writeIndex] = left[i];
    }
    // A null right channel leaves the right ring as it was; the left channel must be present.
    if (right)
        for (std::uint64_t i = 0; i < frames; ++i)
        {
            preTriggerRight.writeIndex = (preTriggerRight.writeIndex - 1) & preTriggerRight.mask;
            preTriggerRight.data[preTriggerRight.writeIndex] = right[i];
        }
    inputTrigger.Run(left, right, frames);
}

void VornLooperEngine::Mix(std::uint64_t frames, const float* inL, const float* inR, float* outL, float* outR)
{
    // memcpy needs valid pointers even for zero bytes, so an empty block skips it; the loops are
    // still called.
    if (frames != 0)
    {
        std::memcpy(outL, inL, sizeof(float) * frames);
        std::memcpy(outR, inR, sizeof(float) * frames);
    }
    // Each loop gets the untouched inputs beside the growing mix, so its recording does not take
    // in what earlier loops played.
    for (Loop& loop : loops)
        loop.process(*this, inL, inR, outL, outR, frames);
    // A new output level glides over 0.1 s; the first one applies at once.
    const float gain = getOutputLevel();
    if (outputLevelSet)
        outputRamp.To(gain);
    else
    {
        outputRamp.SetSampleRate(static_cast<float>(sampleRate));
        outputRamp.Jump(gain);
        outputLevelSet = true;
    }
    // Both loops below share i, as a glide can end inside a block. If 192 of 512 frames are still
    // ramping, the second loop scales the other 320 by the fixed gain.
    std::uint64_t i = 0;
    for (; i < frames && outputRamp.IsRamping(); ++i)
    {
        const float g = outputRamp.Step();
        outL[i] *= g;
        outR[i] *= g;
    }
    for (; i < frames; ++i)
    {
        outL[i] *= gain;
        outR[i] *= gain;
    }
}

// Every loop, the master included, keeps its own copy of this length, so they are set together.
void VornLooperEngine::SetMasterLoopLength(std::uint64_t length)
{
    for (Loop& loop : loops)
        loop.masterLength = length;
}

// ---- Hand-over to the background thread ---------------------------------------

bool VornLooperEngine::WriteRelease(vorn::AudioFileBuffer* buffer)
{
    // The address travels as an integer. Once the write succeeds the buffer belongs to the
    // background thread; on false it stays with the caller.
    const ReleasePacket packet{{sizeof(ReleasePacket), kRelease}, reinterpret_cast<std::uint64_t>(buffer)};
    return toBackground->write_packet(sizeof packet, &packet);
}

void VornLooperEngine::ReleaseBuffer(vorn::AudioFileBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    // Sent directly only when nothing older is waiting, which keeps releases in order, and only
    // within this block's budget.
    if (pendingReleases.empty() && releaseBudget != 0 && WriteRelease(buffer))
    {
        --releaseBudget;
        return;
    }
    // Kept, not lost: a later block hands it over.
    pendingReleases.push_back(buffer);
}

void VornLooperEngine::FlushPendingReleases(std::uint32_t limit)
{
    std::size_t sent = 0;
    // Stops at the first refused write, so a full ring leaves the remaining buffers in order for
    // the next call.
    while (sent < pendingReleases.size() && sent < limit && WriteRelease(pendingReleases[sent]))
        ++sent;
    pendingReleases.erase(pendingReleases.begin(), pendingReleases.begin() + static_cast<std::ptrdiff_t>(sent));
    // ReleaseBuffer may use what the flush left over: with a limit of 64, 10 pending buffers leave
    // 54, while 100 leave a budget of 0 and 36 still waiting.
    releaseBudget = limit >= sent ? static_cast<std::uint32_t>(limit - sent) : 0;
}

void VornLooperEngine::fgHandleMessages()
{
    FlushPendingReleases(kReleasesPerBlock);
    if (backgroundThread)
    {
        // One request at a time: the flag holds back repeats until the pool has recovered. A
        // refused write leaves it false, so the next block tries again.
        if (bufferPool->FreeCount() >= kPoolLowWater)
            reserveRequested = false;
        else if (!reserveRequested)
        {
            const CommandPacket reserve{{sizeof(CommandPacket), kReserve}};
            reserveRequested = toBackground->write_packet(sizeof reserve, &reserve);
        }
    }

    HandleForegroundPacket(true);
}

bool VornLooperEngine::HandleForegroundPacket(bool log)
{
    const std::size_t length = toForeground->next_packet_length();
    if (length == 0)
        return false;
    if (length > kForegroundPacketBytes)
    {
        if (log)
            fgError("Foreground buffer overflow");
        return false;
    }
    alignas(8) std::uint8_t packet[kForegroundPacketBytes];
    const std::size_t read = toForeground->read_packet(sizeof packet, packet);
    // The preset command matches no Command value, so a packet too short for a header ends in the
    // unknown-message branch.
    PacketHeader header{0, 0xFFFFFFFFu};
    if (read >= sizeof header)
        std::memcpy(&header, packet, sizeof header);
    if (header.command == kBackgroundError && read >= sizeof(BackgroundErrorCommmand))
    {
        // Ends the text at the last byte of its field, offset 1039, so that fgError cannot read
        // past it.
        packet[sizeof(BackgroundErrorCommmand) - 1] = 0;
        if (log)
            fgError(reinterpret_cast<const char*>(packet + sizeof(PacketHeader)));
    }
    else if (header.command == kExited)
        backgroundExited = true;
    else if (log)
        fgError("Unknown background message.");
    return true;
}

void VornLooperEngine::StartBackgroundThread()
{
    if (backgroundThread)
        return;
    backgroundExited = false;
    // Cleared before the thread exists; clearing it afterwards could wipe out the signal of a
    // thread that ended at once.
    threadFinished.store(false);
    backgroundThread = std::make_unique<std::thread>([this] { BackgroundLoop(); });
}

void VornLooperEngine::StopBackgroundThread()
{
    StopBackgroundThread(true);
}

void VornLooperEngine::StopBackgroundThread(bool log)
{
    if (!backgroundThread)
        return;
    // Every pending release goes before the quit, so the thread clears it; a
    // full ring is retried while the thread drains it.
    bool quitSent = false;
    for (;;)
    {
        // No per-block limit here: as many releases go out as the ring accepts.
        FlushPendingReleases(static_cast<std::uint32_t>(-1));
        if (!quitSent && pendingReleases.empty())
        {
            const CommandPacket quit{{sizeof(CommandPacket), kQuit}};
            quitSent = toBackground->write_packet(sizeof quit, &quit);
        }
        // Reading here makes room for the thread's exit message; the bound of 64 lets the loop get
        // back to flushing and sending quit.
        for (int k = 0; k < 64 && !backgroundExited && HandleForegroundPacket(log); ++k)
        {}
        // Either sign will do: the exit packet may never fit into a full ring, but the flag is set
        // regardless.
        if (backgroundExited || threadFinished.load())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // resumes after a signal
    }
    // The exit packet can be seen before the thread has set its flag and returned, so the join is
    // still needed.
    backgroundThread->join();
    backgroundThread.reset();
    // Whatever the thread left: its last messages, and buffers it never read.
    for (std::size_t k = 0; k < kRingBytes / sizeof(PacketHeader) && HandleForegroundPacket(log); ++k)
    {}
    ReclaimReleasedBuffers();
    // The unlimited flushes above left a huge budget; a restart must begin with the per-block one.
    releaseBudget = kReleasesPerBlock;
    reserveRequested = false;
}

void VornLooperEngine::BackgroundLoop()
{
    std::vector<std::uint8_t> packet(2048);
    try
    {
        while (toBackground->wait_for_packet())
        {
            const std::size_t next = toBackground->next_packet_length();
            if (next > packet.size())
                packet.resize(next);
            const std::size_t length = toBackground->read_packet(packet.size(), packet.data());
            if (length == 0)
                continue;
            bool goOn = true;
            // A request that throws is reported and the loop carries on, since goOn is still true.
            // An exception from the ring itself reaches the outer catch and ends the thread.
            try
            {
                goOn = HandleBackgroundPacket(packet.data(), length);
            }
            catch (const std::exception& e)
            {
                ReportBackgroundError(e.what());
            }
            bgWriteQueuedLog();
            if (!goOn)
                break;
        }
    }
    catch (const std::exception& e)
    {
        ReportBackgroundError(e.what());
    }
    // The exit message, retried for about a second while the audio side reads
    // its ring; the flag below ends the wait on the other side in any case.
    const CommandPacket exited{{sizeof(CommandPacket), kExited}};
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        if (toForeground->write_packet(sizeof exited, &exited))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Must stay last: whoever sees it set can count on no further packet from this thread.
    threadFinished.store(true);
}

bool VornLooperEngine::HandleBackgroundPacket(const std::uint8_t* packet, std::size_t length)
{
    PacketHeader header{0, 0xFFFFFFFFu};
    if (length >= sizeof header)
        std::memcpy(&header, packet, sizeof header);
    switch (header.command)
    {
    case kRelease:
        // A release packet that is too short leaves the switch and throws like an unknown command,
        // so its address is never read.
        if (length >= sizeof(ReleasePacket))
        {
            std::uint64_t address;
            std::memcpy(&address, packet + sizeof(PacketHeader), sizeof address);
            ClearAndReturn(reinterpret_cast<vorn::AudioFileBuffer*>(address));
            return true;
        }
        break;
    case kQuit: return false;
    case kReserve: bufferPool->Reserve(kPoolLowWater); return true;
    default: break;
    }
    throw std::runtime_error("Unknown Background command.");
}

void VornLooperEngine::ReportBackgroundError(const char* what)
{
    const std::string text = std::string("Background thread error: ") + what;
    bgError(text.c_str());
    const BackgroundErrorCommmand packet(text);
    // When the ring is full this copy is dropped without a retry; bgError has already received the
    // text.
    toForeground->write_packet(sizeof packet, &packet);
}

void VornLooperEngine::ClearAndReturn(vorn::AudioFileBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    // Clears the full capacity, not just the recorded part, because the next line marks all of it
    // valid and old audio would otherwise sound in the next loop.
    for (std::size_t c = 0; c < buffer->ChannelCount(); ++c)
        std::memset(buffer->Channel(c), 0, sizeof(float) * buffer->Capacity());
    buffer->SetValidFrames(buffer->Capacity());
    try
    {
        bufferPool->PutBuffer(buffer);
    }
    catch (const std::exception&)
    {
        buffer->Release();  // shared elsewhere: not ours to pool
    }
}

void VornLooperEngine::ReclaimReleasedBuffers()
{
    alignas(8) std::uint8_t packet[kForegroundPacketBytes];
    for (;;)
    {
        std::size_t length = 0;
        try
        {
            length = toBackground->read_packet(sizeof packet, packet);
        }
        catch (const std::exception&)
        {
            break;
        }
        if (length == 0)
            break;
        PacketHeader header;
        // Reserve and quit packets have 16 bytes against 24 for a release, so they are skipped
        // here; they carry no buffer.
        if (length < sizeof(ReleasePacket))
            continue;
        std::memcpy(&header, packet, sizeof header);
        if (header.command != kRelease)
            continue;
        std::uint64_t address;
        std::memcpy(&address, packet + sizeof(PacketHeader), sizeof address);
        ClearAndReturn(reinterpret_cast<vorn::AudioFileBuffer*>(address));
    }
    // These buffers never entered the ring, so none of them is returned twice.
    for (vorn::AudioFileBuffer* buffer : pendingReleases)
        ClearAndReturn(buffer);
    pendingReleases.clear();
}
