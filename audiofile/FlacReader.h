// Decodes a whole FLAC file into a clip through libFLAC's file decoder.
// 16-, 24- and 32-bit streams are read; other widths are refused. Runs on
// the loading thread.
//
// Files come from outside: the stream's declared length is only a hint, the
// clip is allocated at most as far as the file, the data and the caller's
// frame cap go, and decoding stops at the cap.
#pragma once

#include <FLAC++/decoder.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "audiofile/AudioData.h"
#include "audiofile/FrameCap.h"

namespace vorn {

// libFLAC's callbacks, filling one clip.
class FlacDecoder : public FLAC::Decoder::File
{
public:
    FlacDecoder(AudioData& target, std::size_t maxFrames, std::uint64_t fileBytes);

    bool HasStreamFormat() const { return hasStreamFormat_; }
    // The stream information gave a rate outside the accepted range (SampleRateRange.h).
    bool RateRefused() const { return rateRefused_; }
    const std::string& ErrorMessage() const { return errorMessage_; }
    std::uint64_t FramesReceived() const { return framesReceived_; }
    // Set when decoding stopped because the cap was reached with more to come.
    bool ReachedCap() const { return reachedCap_; }
    // The total the stream information declared (0: unknown).
    std::uint64_t DeclaredFrames() const { return declaredFrames_; }

protected:
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[]) override;
    void metadata_callback(const ::FLAC__StreamMetadata* metadata) override;
    void error_callback(::FLAC__StreamDecoderErrorStatus status) override;

private:
    void Grow(std::uint64_t needed);

    bool hasStreamFormat_ = false;
    bool rateRefused_ = false;
    float bitsPerSample_ = 0;
    std::string errorMessage_;
    std::uint64_t framesReceived_ = 0;
    AudioData* target_;
    std::uint64_t maxFrames_;
    std::uint64_t fileBytes_;
    bool reachedCap_ = false;
    std::uint64_t declaredFrames_ = 0;
};

class FlacReader
{
public:
    // The whole file, or its first `maxFrames` frames; `truncated`, when
    // given, tells whether the stream held more. Failures throw
    // std::logic_error: "Can't open file " + quoted path for a file that
    // cannot be opened or is not a regular file, "Invalid file format: " +
    // quoted path for anything that is no FLAC stream, "Invalid file
    // format." for a stream that breaks off before its declared end,
    // "Invalid bits per sample." for widths other than 16, 24 and 32.
    static AudioData Load(const std::filesystem::path& path);
    static AudioData Load(const std::filesystem::path& path, std::size_t maxFrames, bool* truncated);
};

}  // namespace vorn
