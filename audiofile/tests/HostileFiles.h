// Files no reader should trust: impossible headers, lying sizes, widths that
// are not read, cut and foreign streams. Shared by the bad-input table, the
// audiofile-info checks and the fuzz corpus seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audiofile/tests/TestFiles.h"

namespace vorn::test {

struct HostileFile
{
    std::string name;
    bool flac;  // read with the FLAC reader (the file starts with "fLaC", or is named .flac)
    std::vector<std::uint8_t> bytes;
};

std::vector<HostileFile> HostileFiles();

// A valid 16-bit stereo layout of `frames` frames, the base of most hostile WAV files.
WavLayout Stereo16(std::size_t frames = 4);

}  // namespace vorn::test
