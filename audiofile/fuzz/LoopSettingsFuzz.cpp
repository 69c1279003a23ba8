// Fuzz target of the player's per-file loop settings: any text is read or
// refused with an exception; settings read are written and read back to the
// same text, and every loop they hold converts to frames whose loop start
// never lies past its end, at any rate and file length.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "audiofile/LoopSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vorn::VornPlayerSettings settings;
    try
    {
        settings = vorn::ParsePlayerSettings(text);
    }
    catch (const std::exception&)
    {
        return 0;
    }
    const std::string written = vorn::WritePlayerSettings(settings);
    try
    {
        if (vorn::WritePlayerSettings(vorn::ParsePlayerSettings(written)) != written)
            std::abort();
    }
    catch (const std::exception&)
    {
        std::abort();  // what was written must read back
    }
    for (const double duration : {0.0, 0.25, 10.0, 3600.0})
    {
        for (const double rate : {8000.0, 44100.0, 384000.0})
        {
            const vorn::LoopControlInfo info(settings.loopParameters, rate, duration);
            if (info.loopStartFrame > info.loopEndFrame || info.loopLength != info.loopEndFrame - info.loopStartFrame)
                std::abort();
            if (info.startFrame > static_cast<std::uint64_t>(std::ceil(duration * rate)))
                std::abort();
        }
    }
    return 0;
}
