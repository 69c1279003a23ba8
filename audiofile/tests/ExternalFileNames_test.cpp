// Paths from outside: names that a shell or an option parser would misread
// reach the real ffmpeg and ffprobe intact, and paths that are not regular
// files are refused before any process starts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audiofile/AudioFileMetadata.h"
#include "audiofile/FfmpegDecoderStream.h"
#include "audiofile/tests/DecoderTestSupport.h"
#include "audiofile/tests/ProgramSeam.h"
#include "framework/util/tests/ScratchFolder.h"

namespace vorn {
namespace {

// Changes the working folder for as long as it lives.
class WorkingFolder
{
public:
    explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

TEST(ExternalFileNames, ReachTheRealProgramsIntact)
{
    for (const char* program : {"/usr/bin/ffmpeg", "/usr/bin/ffprobe"})
        if (::access(program, X_OK) != 0)
            GTEST_SKIP() << program << " is not installed (Debian package ffmpeg)";

    test::ScratchFolder scratch;
    const WorkingFolder inScratch(scratch.Path());
    // Relative names, so that a leading "-" or a "name:" prefix is what the programs see first.
    const std::vector<std::string> names = {
        "it's.wav",
        "$HOME.wav",
        "two words.wav",
        "back`tick`.wav",
        "back\\slash.wav",
        "new\nline.wav",
        "-dash.wav",
        "a:b.wav",
        "-i",
        "\"quoted\" $(ls) ;|&.wav",
    };
    std::uint32_t seed = 1;
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        const std::uint32_t frames = 24000 + 480 * seed;  // each file its own length and samples
        const std::vector<std::int16_t> samples = test::WriteWav16(name, 48000, 1, frames, seed++);

        EXPECT_NEAR(GetAudioFileDuration(name), frames / 48000.0, 1e-6);

        FfmpegDecoderStream stream;
        stream.open(name, 1, 48000, 0);
        std::vector<float> decoded(frames + 1);
        float* channels[] = {decoded.data()};
        ASSERT_EQ(stream.read(channels, frames + 1), frames);
        std::uint32_t mismatches = 0;
        for (std::uint32_t i = 0; i < frames; ++i)
            mismatches += decoded[i] != static_cast<float>(samples[i]) / 32768.0f;
        EXPECT_EQ(mismatches, 0u);
    }
}

// FIFOs, devices, folders and missing files: a clear error, at once, and no process.
TEST(ExternalFileNames, OnlyRegularFilesAreProbedOrDecoded)
{
    test::ScratchFolder scratch;
    test::ProgramSeamReset reset;
    const auto fifo = scratch.Path() / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = scratch.Path() / "folder.wav";
    std::filesystem::create_directory(folder);

    struct Case
    {
        std::filesystem::path path;
        std::string decoderMessage;
        std::string metadataMessage;  // empty: the filesystem library's error
    };
    const std::vector<Case> cases = {
        {fifo, "Not a regular file: " + fifo.string(), "Not a regular file: " + fifo.string()},
        {"/dev/zero", "Not a regular file: /dev/zero", "Not a regular file: /dev/zero"},
        {folder, "Not a regular file: " + folder.string(), "Not a regular file: " + folder.string()},
        {scratch.Path() / "missing.wav", "File not found: " + (scratch.Path() / "missing.wav").string(), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path.string());
        const int forks = test::ForkCount();
        std::string decoderError = "(no error)", metadataError = "(no error)";
        const auto took = test::RunWithWatchdog(
            [&] {
                try
                {
                    FfmpegDecoderStream stream;
                    stream.open(c.path, 2, 48000, 0);
                }
                catch (const std::runtime_error& e)
                {
                    decoderError = e.what();
                }
                try
                {
                    GetAudioFileMetadata(c.path);
                }
                catch (const std::filesystem::filesystem_error&)
                {
                    metadataError = "";
                }
                catch (const std::runtime_error& e)
                {
                    metadataError = e.what();
                }
            },
            test::kWatchdog);
        ASSERT_TRUE(took.has_value()) << "hangs";
        EXPECT_EQ(decoderError, c.decoderMessage);
        EXPECT_EQ(metadataError, c.metadataMessage);
        EXPECT_EQ(test::ForkCount(), forks);
    }
}

}  // namespace
}  // namespace vorn
