// What the file engine's background thread reads for the current cue: the
// file streamed in pool buffers from its start position, a long loop streamed
// with a second decoder opened ahead at the loop's restart point, and short
// loops read into memory once. [background] one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audiofile/AudioFileBufferManager.h"
#include "audiofile/FfmpegDecoderStream.h"
#include "audiofile/LoopSettings.h"

namespace vorn {

class BgFileReader
{
public:
    // Prepares streaming of `file` from `startSeconds` (raised to the loop's
    // start when that lies later), with the loop `loop` over a file of
    // `duration` seconds. Opens the main decoder.
    void Init(const std::filesystem::path& file, int channels, double duration, double sampleRate, double startSeconds,
              const LoopParameters& loop, std::size_t bufferFrames);

    // The next streamed buffer, taken from `pool`; null at the end of the
    // stream, when the read was abandoned, or on any failure (the stream then
    // ends: both decoders are dropped).
    AudioFileBuffer* NextBuffer(AudioFileBufferPool* pool);

    // A new buffer holding the loop region of `info` (loop types 1 and 3),
    // silence past the file's end. Uses and then drops the main decoder.
    AudioFileBuffer::ptr ReadLoopBuffer(const std::filesystem::path& file, int channels, double sampleRate,
                                        const LoopControlInfo& info);

    // Opens the second decoder at the loop's restart point (loop type 2 only).
    void PrepareLookaheadDecoderStream();

    // Closes the main decoder; the look-ahead one is left for the next round.
    void Close();
    // Closes both.
    void CloseAll();

    // Replaces the main decoder with one opened at `startSeconds`.
    void decoderStreamOpen(const std::filesystem::path& file, int channels, unsigned sampleRate, double startSeconds);
    // Frames read into channelData[0] (and [1] when given); fewer only at the end.
    std::uint64_t decoderStreamRead(float** channelData, std::uint64_t frames);

    // Checked while a decoder read waits for data: true abandons the read (a
    // stale cue, the engine quitting), which then ends the stream.
    void SetAbandonCheck(std::function<bool()> check) { abandon = std::move(check); }

    // True when streaming from test data instead of a decoder.
    bool UsesMemoryData() const { return useMemoryData; }
    // Frames of the test data.
    std::uint64_t MemoryFrames() const { return memoryLeft.size(); }

#ifdef VORN_SEAMS
    // Test data in place of the decoder: `right` empty or as long as `left`.
    void Test_SetFileData(const std::vector<float>& left, const std::vector<float>& right);
    void Test_SetFileData(std::vector<float>&& left, std::vector<float>&& right);
#endif

    std::filesystem::path filePath;
    std::string loopJson;
    int channels = 1;
    double sampleRate = 48000;
    LoopParameters loopParameters;
    LoopControlInfo loopInfo;
    std::uint64_t bufferFrames = 4800;
    std::unique_ptr<FfmpegDecoderStream> decoder;
    std::uint64_t lookaheadStart = 0;
    std::unique_ptr<FfmpegDecoderStream> lookaheadDecoder;
    int loopType = 0;
    std::uint64_t readPosition = 0;

private:
    std::unique_ptr<FfmpegDecoderStream> OpenDecoder(const std::filesystem::path& file, std::uint64_t startFrame);

    bool useMemoryData = false;
    std::uint64_t memoryIndex = 0;
    std::vector<float> memoryLeft;
    std::vector<float> memoryRight;
    std::function<bool()> abandon;
};

}  // namespace vorn
