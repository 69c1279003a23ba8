// Writes 32-bit float WAV files in the extensible format (channel mask 0):
// a whole clip, one channel, or planar channel arrays over several calls.
// The sizes and the final channel count are filled in by Close. Not used on
// the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "audiofile/AudioData.h"
#include "audiofile/WavConstants.h"

namespace vorn {

class WavWriter
{
public:
    WavWriter() = default;
    ~WavWriter() { Close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Opens (truncating) and writes the header. Throws std::invalid_argument
    // "Can't open file " + path.
    void Open(const std::string& path);

    // The rate the format chunk names until a Write that carries one; 48000
    // unless set.
    void SetSampleRate(std::uint32_t sampleRate) { sampleRate_ = sampleRate; }

    // Appends frames from planar arrays, each sample times `scale`. The first
    // call with channels fixes the channel count; a later call with another
    // count throws std::invalid_argument "Number of channels changed." and
    // writes nothing.
    void Write(std::size_t frames, std::size_t channels, const float** data, float scale);
    // One channel at `sampleRate`; with `normalize` the peak becomes 0.5.
    void Write(unsigned int sampleRate, const std::vector<float>& samples, bool normalize);
    // A whole clip at its rate; with `normalize` the largest channel peak becomes 0.5.
    void Write(const AudioData& clip, bool normalize);

    // Raw little-endian values, as they are.
    void Write(int value);
    void Write(short value);
    void Write(unsigned int value);
    void Write(unsigned short value);

    // Completes the data chunk, the RIFF size and the format chunk, and closes
    // the file. Does nothing when not open.
    void Close();

    // True once any write or the close failed (a full disk, say): the writer
    // itself throws nothing for these.
    bool Failed() const { return failed_; }

    void EnterRiff(private_use::ChunkIds id);
    void ExitRiff();
    void EnterChunk(private_use::ChunkIds id);
    void ExitChunk();
    void WriteHeader();
    void WriteWavFormat(std::size_t channels);

private:
    void WriteBytes(const void* data, std::size_t count);
    void WriteU32At(std::uint64_t position, std::uint32_t value);
    std::uint64_t EndPosition();

    std::uint32_t sampleRate_ = 48000;
    bool open_ = false;
    std::uint64_t channels_ = 0;
    std::uint64_t formatPosition_ = 0;
    std::uint64_t riffPosition_ = 0;
    std::uint64_t chunkPosition_ = 0;
    std::ofstream stream_;
    bool failed_ = false;
};

}  // namespace vorn
