// The shipped decoder libraries (both builds) carry none of the test twin's
// seam: no stand-in program paths, no environment variables, no failure
// injection.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DecoderNoSeam, ShippedLibrariesHoldOnlyTheFixedPrograms)
{
    std::istringstream libraries(VORN_DECODER_LIBRARIES);
    for (std::string library; std::getline(libraries, library, '|');)
    {
        SCOPED_TRACE(library);
        const std::string bytes = ReadWhole(library);
        ASSERT_FALSE(bytes.empty());
        EXPECT_NE(bytes.find("/usr/bin/ffmpeg"), std::string::npos);
        EXPECT_NE(bytes.find("/usr/bin/ffprobe"), std::string::npos);
        for (const char* seam : {"VORN_TEST_FFMPEG", "VORN_TEST_FFPROBE", "SetFfmpegProgram", "SetFfprobeProgram",
                                 "FailNextPipes", "FailNextForks", "ForkCount", "ProgramSeam"})
            EXPECT_EQ(bytes.find(seam), std::string::npos) << seam;
    }
}

}  // namespace
