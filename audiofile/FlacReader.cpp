#include "audiofile/FlacReader.h"

#include <algorithm>
#include <stdexcept>

#include "audiofile/InputFile.h"
#include "audiofile/QuotedPath.h"
#include "audiofile/SampleRateRange.h"

namespace vorn {

namespace {

constexpr std::uint64_t kFirstGrowth = 65536;

}  // namespace

FlacDecoder::FlacDecoder(AudioData& target, std::size_t maxFrames, std::uint64_t fileBytes)
    : target_(&target), maxFrames_(maxFrames), fileBytes_(fileBytes)
{}

void FlacDecoder::metadata_callback(const ::FLAC__StreamMetadata* metadata)
{
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    if (!FileSampleRateAccepted(info.sample_rate))
    {
        // Refused before any audio: the first frame aborts the decoding.
        rateRefused_ = true;
        errorMessage_ = SampleRateRefusal(info.sample_rate);
        return;
    }
    hasStreamFormat_ = true;
    target_->SetSampleRate(info.sample_rate);
    target_->setChannelCount(info.channels);
    // The declared total is a hint from the file: allocate no more up front
    // than the file has bytes or the cap allows; the write callback grows the
    // clip as real frames arrive.
    const std::uint64_t hint = std::min({static_cast<std::uint64_t>(info.total_samples), fileBytes_, maxFrames_});
    if (hint != target_->GetFrameCount())
        target_->SetLength(static_cast<std::size_t>(hint));
    bitsPerSample_ = static_cast<float>(info.bits_per_sample);
    declaredFrames_ = info.total_samples;
}

// Room for `n` more frames: 65536 frames at first, then half as much again,
// never past the cap.
void FlacDecoder::Grow(std::uint64_t n)
{
    const std::uint64_t frames = target_->GetFrameCount();
    const std::uint64_t needed = framesReceived_ + n;
    if (frames >= needed)
        return;
    const std::uint64_t t = 3 * (frames + n);
    const std::uint64_t length = std::max(t <= 0x1FFFF ? kFirstGrowth : t / 2, needed);
    target_->SetLength(static_cast<std::size_t>(std::min(length, maxFrames_)));
}

::FLAC__StreamDecoderWriteStatus FlacDecoder::write_callback(const ::FLAC__Frame* frame,
                                                             const FLAC__int32* const buffer[])
{
    if (rateRefused_)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    if (!hasStreamFormat_)
    {
        errorMessage_ = "Received data before receiving stream format.";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const std::uint64_t blockSize = frame->header.blocksize;
    // Frames past the cap are not kept, and decoding stops there.
    const std::uint64_t room = maxFrames_ - std::min(framesReceived_, maxFrames_);
    const std::uint64_t n = std::min(blockSize, room);
    Grow(n);

    // A frame may carry fewer channels than the stream declares; the clip's
    // other channels keep zeros for it.
    const std::size_t channels = std::min<std::size_t>(frame->header.channels, target_->GetChannelCount());
    float scale;
    bool asInt16 = false;
    if (bitsPerSample_ == 16)
    {
        scale = 0x1p-15f;
        asInt16 = true;
    }
    else if (bitsPerSample_ == 24)
    {
        scale = 0x1p-23f;
    }
    else if (bitsPerSample_ == 32)
    {
        scale = 0x1p-31f;
    }
    else
    {
        errorMessage_ = "Invalid bits per sample.";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }

    for (std::size_t c = 0; c < channels; ++c)
    {
        const FLAC__int32* in = buffer[c];
        float* out = target_->Channel(c).data() + framesReceived_;
        if (asInt16)
        {
            for (std::uint64_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(static_cast<std::int16_t>(in[i])) * scale;
        }
        else
        {
            for (std::uint64_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(in[i]) * scale;
        }
    }
    framesReceived_ += n;
    if (n < blockSize)
    {
        reachedCap_ = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacDecoder::error_callback(::FLAC__StreamDecoderErrorStatus)
{
    if (!rateRefused_)
        errorMessage_ = "Invalid file format.";
}

AudioData FlacReader::Load(const std::filesystem::path& path)
{
    return Load(path, kNoFrameCap, nullptr);
}

AudioData FlacReader::Load(const std::filesystem::path& path, std::size_t maxFrames, bool* truncated)
{
    AudioData clip;
    InputFile file;
    if (!file.Open(path))
        throw std::logic_error("Can't open file " + QuotedPath(path));
    const std::uint64_t fileBytes = file.Size();
    std::FILE* stream = file.ReleaseAsStream();
    if (stream == nullptr)
        throw std::logic_error("Can't open file " + QuotedPath(path));

    FlacDecoder decoder(clip, maxFrames, fileBytes);
    const ::FLAC__StreamDecoderInitStatus status = decoder.init(stream);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        // Only a decoder whose set-up got as far as taking the file closes it.
        if (status != FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR)
            std::fclose(stream);
        if (status == FLAC__STREAM_DECODER_INIT_STATUS_ERROR_OPENING_FILE)
            throw std::logic_error("Can't open file " + QuotedPath(path));
        throw std::logic_error("Invalid file format: " + QuotedPath(path));
    }

    const bool decoded = decoder.process_until_end_of_stream();
    if (decoder.RateRefused())
        throw std::logic_error(decoder.ErrorMessage() + " " + QuotedPath(path));
    if (!decoded && !decoder.ReachedCap())
    {
        if (!decoder.ErrorMessage().empty())
            throw std::logic_error(decoder.ErrorMessage());
        throw std::logic_error("Invalid file format: " + QuotedPath(path));
    }
    // A file without stream information holds no FLAC stream, whatever else it holds.
    if (!decoder.HasStreamFormat())
        throw std::logic_error("Invalid file format: " + QuotedPath(path));

    // libFLAC drops a cut or damaged frame, reports it and carries on; a stream
    // that thereby ends short of its declared length is a broken file, not a
    // shorter sound.
    if (!decoder.ErrorMessage().empty() && !decoder.ReachedCap() && decoder.FramesReceived() < decoder.DeclaredFrames())
        throw std::logic_error(decoder.ErrorMessage());

    if (clip.GetFrameCount() != decoder.FramesReceived())
        clip.SetLength(static_cast<std::size_t>(decoder.FramesReceived()));
    if (truncated != nullptr)
        *truncated = decoder.ReachedCap();
    return clip;
}

}  // namespace vorn
