// The file engine's audio-thread side (Lv2AudioFileProcessor): the mix of streamed and looped audio into the outputs.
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

// --- playback --------------------------------------------------------------

void Lv2AudioFileProcessor::Play(float* output, std::size_t frames)
{
    Mix<1>(output, nullptr, frames);
}

void Lv2AudioFileProcessor::Play(float* left, float* right, std::size_t frames)
{
    if (channels == 1)
        Mix<1>(left, nullptr, frames);  // a one-channel engine plays into `left` only
    else
        Mix<2>(left, right, frames);
}

// Mixes in passes and chooses the source afresh for each one, because position, and with it the
// source, can change within a block. Samples are added to the outputs, so frames after an early
// stop keep what was already there.
template <int Channels>
void Lv2AudioFileProcessor::Mix(float* left, float* right, std::size_t frames)
{
    std::size_t done = 0;
    while (done < frames && state == ProcessorState::Playing)
    {
        bool stop = false;
        std::size_t n;
        float* l = left + done;
        float* r = Channels == 2 ? right + done : nullptr;
        // Loop type 3 streams up to loopStartFrame and plays from memory from there on. With a
        // loop start at frame 1000, position 900 and a block of 256, the first pass streams 100
        // frames and the second takes 156 from memory.
        const bool fromMemory = loopType == 1 || (loopType == 3 && position >= loopInfo.loopStartFrame);
        if (fromMemory)
            n = MixMemory<Channels>(l, r, frames - done);
        else if (loopType == 0)
            n = MixPlainStream<Channels>(l, r, frames - done, stop);
        else
            n = MixLoopedStream<Channels>(l, r, frames - done, stop);
        done += n;
        // A pass without progress ends the block too, otherwise this loop could spin on the audio
        // thread.
        if (stop || n == 0)
            break;
    }
}

// Plays from loopBuffer, which holds the file's frames from bufferStart on. Before blendStart the
// frames are copied through; between blendStart and blendEnd they are crossfaded with the frames
// one loop length earlier. Returns the frames mixed, fewer than asked after an error.
template <int Channels>
std::size_t Lv2AudioFileProcessor::MixMemory(float* left, float* right, std::size_t frames)
{
    const AudioFileBuffer* buffer = loopBuffer;
    const LoopControlInfo& info = loopInfo;
    if (buffer == nullptr || info.loopLength == 0)
    {
        OnUnderrunError();
        return 0;
    }
    const float* c0 = buffer->Channel(0);
    // A one-channel file feeds both outputs.
    const float* c1 = Channels == 2 && buffer->ChannelCount() >= 2 ? buffer->Channel(1) : c0;
    const std::uint64_t length = buffer->ValidFrames();
    const float blendLength = static_cast<float>(info.blendEnd - info.blendStart);
    for (std::size_t i = 0; i < frames; ++i)
    {
        // With a blend from 900 to 1000 and a loop length of 800, reaching 1000 jumps to 200. The
        // fade has just ended on frame 199, so the sound carries on without a step.
        if (position >= info.blendEnd)
            position -= info.loopLength;
        // The subtraction is unsigned and wraps when position lies before bufferStart; the first
        // half of the test below catches that before k is used as an index.
        const std::uint64_t k = position - info.bufferStart;
        if (position < info.bufferStart || k >= length)
        {
            // Cannot happen with loop info built as the background thread
            // built it; never read outside the buffer.
            OnUnderrunError();
            return i;
        }
        float s0, s1;
        if (position < info.blendStart)
        {
            s0 = c0[k];
            s1 = c1[k];
        }
        else
        {
            // With the same numbers, position 950 gives d = 0.5: half of frame 950 and half of
            // frame 150. An empty blend does not get here to divide by zero, because the wrap
            // above has already moved position below blendStart.
            const float d = static_cast<float>(position - info.blendStart) / blendLength;
            const std::uint64_t back = k - info.loopLength;
            // Tested before back is used, since that unsigned difference has wrapped if k is
            // smaller than the loop length.
            if (k < info.loopLength)
            {
                OnUnderrunError();
                return i;
            }
            s0 = (1 - d) * c0[k] + d * c0[back];
            s1 = (1 - d) * c1[k] + d * c1[back];
        }
        AddFrame<Channels>(left, right, i, s0, s1);
    }
    return frames;
}

// Moves position on by one frame as well, so callers must not count the frame again.
// MixPlainStream does not use this and advances position itself.
template <int Channels>
void Lv2AudioFileProcessor::AddFrame(float* left, float* right, std::size_t i, float s0, float s1)
{
    left[i] += leftGain.Next() * s0;
    if constexpr (Channels == 2)
        right[i] += rightGain.Next() * s1;
    ++position;
}

// Each buffer handed back asks for one new one, which keeps the number queued or on its way
// steady. Returns false when the queue has run dry.
bool Lv2AudioFileProcessor::AdvanceFrontBuffer()
{
    bufferPool->PutBuffer(playQueue.pop_front());
    bufferIndex = 0;
    fgRequestNextPlayBuffer();
    return playQueue.count() > 0;
}

// Reads one frame across buffer borders. A used-up buffer stays at the front until the next call
// finds it exhausted. On false, l and r are left unset.
bool Lv2AudioFileProcessor::NextStreamFrame(float& l, float& r)
{
    while (playQueue.count() > 0)
    {
        AudioFileBuffer* front = playQueue.front();
        if (bufferIndex < front->ValidFrames())
        {
            l = front->Channel(0)[bufferIndex];
            r = front->ChannelCount() >= 2 ? front->Channel(1)[bufferIndex] : l;
            ++bufferIndex;
            return true;
        }
        if (!AdvanceFrontBuffer())
            return false;
    }
    return false;
}

template <int Channels>
std::size_t Lv2AudioFileProcessor::MixPlainStream(float* left, float* right, std::size_t frames, bool& stop)
{
    std::size_t i = 0;
    while (i < frames)
    {
        // Whole runs of the front buffer at a time.
        if (playQueue.count() > 0 && bufferIndex >= playQueue.front()->ValidFrames())
            AdvanceFrontBuffer();
        if (playQueue.count() == 0)
        {
            stop = true;
            if (streamEnded)
            {
                // The end of the file: rewound and paused.
                SetState(ProcessorState::Idle);
                // The state is already Idle, so CuePlayback does not go through StopPlaying first.
                CuePlayback(currentPath.c_str(), 0, true);
            }
            else if (Channels == 2)
            {
                OnUnderrunError();  // the decoder fell behind
            }
            // One channel waits for the stream instead.
            return i;
        }
        const AudioFileBuffer* front = playQueue.front();
        // If the front buffer has 200 frames left and 512 are wanted, this pass mixes 200 and the
        // next goes on with the following buffer for the other 312.
        const std::size_t n = std::min<std::uint64_t>(frames - i, front->ValidFrames() - bufferIndex);
        const float* s0 = front->Channel(0) + bufferIndex;
        for (std::size_t k = 0; k < n; ++k)
            left[i + k] += leftGain.Next() * s0[k];
        if constexpr (Channels == 2)
        {
            const float* s1 = front->ChannelCount() >= 2 ? front->Channel(1) + bufferIndex : s0;
            for (std::size_t k = 0; k < n; ++k)
                right[i + k] += rightGain.Next() * s1[k];
        }
        bufferIndex += n;
        position += n;
        i += n;
    }
    return frames;
}

template <int Channels>
std::size_t Lv2AudioFileProcessor::MixLoopedStream(float* left, float* right, std::size_t frames, bool& stop)
{
    for (std::size_t i = 0; i < frames; ++i)
    {
        if (loopType == 3 && position == loopInfo.loopStartFrame)
            return i;  // the memory path takes over
        float s0, s1;
        if (!NextLoopedStreamFrame(s0, s1))
        {
            stop = true;
            OnUnderrunError();
            return i;
        }
        AddFrame<Channels>(left, right, i, s0, s1);
    }
    return frames;
}

// Gives the next frame of a streamed loop, crossfading near its end. False means that the stream
// ran dry or that position is still not before blendStart after the wrap.
bool Lv2AudioFileProcessor::NextLoopedStreamFrame(float& s0, float& s1)
{
    const LoopControlInfo& info = loopInfo;
    if (position < info.blendStart)
        return NextStreamFrame(s0, s1);
    if (position >= info.blendEnd)
    {
        // The stream has already delivered the loop's first frames during the fade, so after the
        // jump its next frame matches the new position.
        position -= info.loopLength;
        return position < info.blendStart && NextStreamFrame(s0, s1);
    }
    const std::uint64_t blendLength = info.blendEnd - info.blendStart;
    if (position == info.blendStart)
    {
        // Capture the file's continuation past the loop end; the stream
        // then carries on from the loop's start.
        blendFrames = blendLength;
        // All of the fade's outgoing frames are read in one go, so the queue must hold the whole
        // blend length plus one frame at this moment; if it does not, the caller reports an
        // underrun.
        for (std::uint64_t j = 0; j < blendLength; ++j)
            if (!NextStreamFrame(blendBuffer0[j], blendBuffer1[j]))
                return false;
    }
    float n0, n1;
    if (!NextStreamFrame(n0, n1))
        return false;
    const std::uint64_t j = position - info.blendStart;
    // The captured tail fades out while the stream fades in: 25 frames into a blend of 100, d is
    // 0.25, so a quarter comes from the stream and three quarters from the tail.
    const float d = static_cast<float>(j) / static_cast<float>(blendLength);
    s0 = d * n0 + (1 - d) * blendBuffer0[j];
    s1 = d * n1 + (1 - d) * blendBuffer1[j];
    return true;
}

}  // namespace vorn
