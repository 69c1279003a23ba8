// Fuzz target of the FLAC reader (which opens its input by path, so the
// input goes through a temporary file): any input is decoded or refused with
// an exception; a clip that comes back is consistent and within the cap.
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "audiofile/FlacReader.h"
#include "audiofile/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path path = vorn::fuzz::InputAsFile(data, size);
    try
    {
        bool truncated = false;
        const vorn::AudioData clip = vorn::FlacReader::Load(path, vorn::fuzz::kFlacFuzzFrameCap, &truncated);
        if (clip.GetFrameCount() > vorn::fuzz::kFlacFuzzFrameCap || clip.GetChannelCount() == 0)
            std::abort();
        for (const auto& channel : clip.Channels())
        {
            if (channel.size() != clip.GetFrameCount())
                std::abort();
        }
    }
    catch (const std::exception&)
    {}
    return 0;
}
