/*
 * Supplies the current cue's audio in pool buffers, read either from ffmpeg decoders or from test
 * data held in memory. Init fixes the loop type and start and opens the main decoder; NextBuffer
 * then reads on from there, and readPosition has to stay in step with what the decoder delivers.
 * For loop type 2, PrepareLookaheadDecoderStream must follow Init, because NextBuffer swaps that
 * second decoder in at the end of the crossfade and opens another for the next round.
 * ReadLoopBuffer takes over and then drops the main decoder, so it belongs before Init, not
 * between streamed reads.
 */
#include "audiofile/BgFileReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "audiofile/FrameCount.h"
#include "audiofile/QuotedPath.h"

namespace vorn {

namespace {

// A read slower than this is worth a line on standard error: playback has
// about two seconds in flight, so it is about to run dry.
constexpr auto kSlowRead = std::chrono::nanoseconds(2000999999);

// Reserve ahead of every streamed buffer, so that the audio thread seldom
// finds the pool empty.
constexpr std::size_t kStreamReserve = 21;

// Silences frames `from` up to but not including `to` in each channel. Equal bounds write nothing;
// `from` must not be above `to`.
void ZeroTail(AudioFileBuffer* buffer, std::size_t from, std::size_t to)
{
    for (std::size_t c = 0; c < buffer->ChannelCount(); ++c)
        std::fill(buffer->Channel(c) + from, buffer->Channel(c) + to, 0.0f);
}

}  // namespace

std::unique_ptr<FfmpegDecoderStream> BgFileReader::OpenDecoder(const std::filesystem::path& file,
                                                               std::uint64_t startFrame)
{
    auto stream = std::make_unique<FfmpegDecoderStream>();
    stream->setAbandonCheck(abandon);
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    // Equal loop bounds mean ffmpeg gets no loop filter: looping is done in this class by
    // switching decoders, or from the loop buffer. Throws what openLoop throws, which NextBuffer
    // turns into an end of stream and the other callers pass on.
    stream->openLoop(file, channels, rate, startFrame, 0, 0);
    return stream;
}

void BgFileReader::Init(const std::filesystem::path& file, int channels, double duration, double sampleRate,
                        double startSeconds, const LoopParameters& loop, std::size_t bufferFrames)
{
    decoder.reset();
    filePath = file;
    this->channels = channels;
    this->bufferFrames = bufferFrames;
    this->sampleRate = sampleRate;
    loopParameters = loop;
    loopInfo = LoopControlInfo(loop, sampleRate, duration);

    double start = startSeconds;
    if (loop.start > 0 && start < loop.start)
        start = loop.start;
    // A disabled loop, one with equal ends, or one LoopControlInfo gives type 0 is streamed
    // straight through to the end of the file.
    if (loop.loopEnable && loop.loopStart != loop.loopEnd && loopInfo.loopType != 0)
    {
        // Type 1 plays wholly from the buffer ReadLoopBuffer makes, so there is nothing to stream
        // for it.
        if (loopInfo.loopType == 1)
            throw std::logic_error("Shouldn't get here.");
        loopType = loopInfo.loopType;
        // Only looping types compare readPosition with loop frames, so only they set it here; a
        // plain stream leaves the caller's value.
        readPosition = SecondsToFrames(start, sampleRate);
    }
    else
    {
        loopType = 0;
    }
    decoderStreamOpen(file, channels, static_cast<unsigned>(sampleRate), start);
}

void BgFileReader::decoderStreamOpen(const std::filesystem::path& file, int channels, unsigned sampleRate,
                                     double startSeconds)
{
    if (useMemoryData)
    {
        memoryIndex = SecondsToFrames(startSeconds, sampleRate);
        return;
    }
    decoder.reset();
    this->channels = channels;
    this->sampleRate = sampleRate;
    decoder = OpenDecoder(file, SecondsToFrames(startSeconds, sampleRate));
}

std::uint64_t BgFileReader::decoderStreamRead(float** channelData, std::uint64_t frames)
{
    if (useMemoryData)
    {
        // The comparison keeps the unsigned subtraction from wrapping when the index lies past the
        // end. With 10000 samples and the index at 9600, a request for 4800 frames yields 400.
        const std::uint64_t available = memoryIndex < memoryLeft.size() ? memoryLeft.size() - memoryIndex : 0;
        const std::uint64_t n = std::min(frames, available);
        std::copy_n(memoryLeft.begin() + static_cast<std::ptrdiff_t>(memoryIndex), n, channelData[0]);
        if (channelData[1] != nullptr)
        {
            // Mono test data is copied to both channels.
            const std::vector<float>& right = memoryRight.empty() ? memoryLeft : memoryRight;
            std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(memoryIndex), n, channelData[1]);
        }
        memoryIndex += n;
        return n;
    }
    if (!decoder)
        return 0;
    return decoder->read(channelData, frames);
}

void BgFileReader::PrepareLookaheadDecoderStream()
{
    if (loopType != 2)
        throw std::logic_error("PrepareLookaheadDecoderStream called with invalid loop type.");
    if (useMemoryData)
        return;
    lookaheadDecoder.reset();
    // This must equal the position NextBuffer computes when it jumps back. With blendStart 95000,
    // blendEnd 100000 and loopLength 80000 the second decoder waits at frame 15000.
    lookaheadStart = loopInfo.blendStart - loopInfo.loopLength;
    lookaheadDecoder = OpenDecoder(filePath, lookaheadStart);
}

AudioFileBuffer* BgFileReader::NextBuffer(AudioFileBufferPool* pool)
{
    AudioFileBuffer* buffer = nullptr;
    try
    {
        pool->Reserve(kStreamReserve);
        if (!decoder && !useMemoryData)
            return nullptr;

        std::uint64_t n = bufferFrames;
        if (loopType == 2)
        {
            if (readPosition >= loopInfo.blendEnd)
            {
                // The round ends here: continue from one loop length before
                // the crossfade, where the look-ahead decoder is waiting.
                decoder.reset();
                // Adding before subtracting keeps the unsigned steps from wrapping: 100000 + 95000
                // - 100000 - 80000 gives 15000, the look-ahead start.
                readPosition = readPosition + loopInfo.blendStart - loopInfo.blendEnd - loopInfo.loopLength;
                if (useMemoryData)
                {
                    memoryIndex = readPosition;
                }
                else
                {
                    // A decoder at any other frame would play the wrong audio after the crossfade,
                    // so the stream is ended instead.
                    if (readPosition != lookaheadStart || !lookaheadDecoder)
                        throw std::logic_error("Read position does not match lookahead position.");
                    decoder = std::move(lookaheadDecoder);
                    lookaheadStart = readPosition;
                    lookaheadDecoder = OpenDecoder(filePath, lookaheadStart);
                }
            }
            // Stopping exactly at blendEnd makes the next call start with the jump back; a read
            // across it would break the match with lookaheadStart.
            n = std::min(n, loopInfo.blendEnd - readPosition);
        }
        else if (loopType == 3)
        {
            // The lead-in ends exactly at the loop start: from frame 0 with a loop start of 10000
            // and 4800-frame buffers, the reads are 4800, 4800 and 400. A start at or past the
            // loop start gives 0, hence no streamed buffer.
            n = std::min(n, loopInfo.loopStartFrame > readPosition ? loopInfo.loopStartFrame - readPosition : 0);
            if (n == 0)
            {
                // The lead-in is complete; the loop plays from memory.
                decoder.reset();
                return nullptr;
            }
        }

        // Taken only after the checks above, so their early returns have no buffer to give back.
        buffer = pool->TakeBuffer();
        float* channelData[2] = {buffer->Channel(0), pool->ChannelCount() >= 2 ? buffer->Channel(1) : nullptr};
        const auto began = std::chrono::steady_clock::now();
        const std::uint64_t got = decoderStreamRead(channelData, n);
        const auto took = std::chrono::steady_clock::now() - began;
        if (took > kSlowRead)
        {
            std::cerr << "Warning: Decoder stream read took "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms for file: " << QuotedPath(filePath) << std::endl;
        }
        if (got == 0)
        {
            pool->PutBuffer(buffer);
            decoder.reset();
            return nullptr;
        }
        std::uint64_t frames = got;
        // In a loop a short read is filled with silence and counted in full, so readPosition still
        // lands on the loop's frames. With 4800 asked and 1200 received, 3600 frames are zeroed. A
        // plain stream reports the 1200 as they are.
        if ((loopType == 2 || loopType == 3) && got < n)
        {
            ZeroTail(buffer, got, n);
            frames = n;
        }
        buffer->SetValidFrames(frames);
        readPosition += frames;
        return buffer;
    }
    catch (const std::exception&)
    {
        // The buffer has not reached the caller yet, so it goes back to the pool here. The caller
        // sees the same null as at the end of the file.
        if (buffer != nullptr)
            pool->PutBuffer(buffer);
        decoder.reset();
        lookaheadDecoder.reset();
        return nullptr;
    }
}

AudioFileBuffer::ptr BgFileReader::ReadLoopBuffer(const std::filesystem::path& file, int channels, double sampleRate,
                                                  const LoopControlInfo& info)
{
    AudioFileBuffer::ptr buffer = AudioFileBuffer::Create(static_cast<std::size_t>(channels), info.bufferLength);
    if (useMemoryData)
        memoryIndex = info.bufferStart;
    else
    {
        this->channels = channels;
        this->sampleRate = sampleRate;
        decoder = OpenDecoder(file, info.bufferStart);
    }
    float* channelData[2] = {buffer->Channel(0), channels >= 2 ? buffer->Channel(1) : nullptr};
    const std::uint64_t got = decoderStreamRead(channelData, info.bufferLength);
    // An abandoned read also ends up here as silence, so the caller has to check that its cue is
    // still current before using the buffer.
    ZeroTail(buffer.get(), got, info.bufferLength);
    buffer->SetValidFrames(info.bufferLength);
    decoder.reset();
    return buffer;
}

void BgFileReader::Close()
{
    decoder.reset();
}

void BgFileReader::CloseAll()
{
    decoder.reset();
    lookaheadDecoder.reset();
}

#ifdef VORN_SEAMS
void BgFileReader::Test_SetFileData(const std::vector<float>& left, const std::vector<float>& right)
{
    Test_SetFileData(std::vector<float>(left), std::vector<float>(right));
}

void BgFileReader::Test_SetFileData(std::vector<float>&& left, std::vector<float>&& right)
{
    // Checked before anything is moved, so a refused call leaves the earlier test data in place.
    if (!right.empty() && right.size() != left.size())
        throw std::runtime_error("Test data left and right channels must be the same size.");
    memoryLeft = std::move(left);
    memoryRight = std::move(right);
    memoryIndex = 0;
    useMemoryData = true;
}
#endif

}  // namespace vorn
