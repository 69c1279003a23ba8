// Fuzz target of the WAV reader: any input is read or refused with an
// exception; a clip that comes back is consistent and within the cap.
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "audiofile/WavReader.h"
#include "audiofile/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path path = vorn::fuzz::InputAsFile(data, size);
    try
    {
        bool truncated = false;
        const vorn::AudioData clip = vorn::WavReader::Load(path, vorn::fuzz::kFuzzFrameCap, &truncated);
        if (clip.GetFrameCount() > vorn::fuzz::kFuzzFrameCap || (truncated && clip.GetFrameCount() == 0))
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
