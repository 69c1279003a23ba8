// Real input: what ffprobe, the audio-file prober the player uses, prints for a WAV file made here.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/json/tests/JsonTestSupport.h"

namespace marlune {
namespace {

// A full path, since execl does not search PATH.
constexpr const char* kProber = "/usr/bin/ffprobe";

// Low byte first, as RIFF files require, whatever the machine's byte order: 48000 (0xBB80) goes
// out as 80 BB 00 00.
void PutU32(std::ostream& out, std::uint32_t v)
{
    const char bytes[] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                          static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}

void PutU16(std::ostream& out, std::uint16_t v)
{
    const char bytes[] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.write(bytes, 2);
}

// A 16-bit stereo WAV of the given length with a title tag in a LIST/INFO chunk.
void WriteWav(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t frames, const std::string& title)
{
    std::string info = "INFO";
    std::string name = title + '\0';
    // RIFF chunks start at even offsets. The title used below has 19 bytes, 20 with its zero, and
    // so gets no padding.
    if (name.size() % 2)
        name.push_back('\0');
    std::ostringstream chunk;
    chunk << "INAM";
    PutU32(chunk, static_cast<std::uint32_t>(name.size()));
    chunk << name;
    info += chunk.str();

    // Two channels of two bytes make four bytes a frame.
    const std::uint32_t dataBytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    out << "RIFF";
    // Counts everything after this field: "WAVE", then each chunk with its 8-byte header. With 32
    // bytes of info and 72000 frames that is 4 + 24 + 40 + 288008 = 288076.
    PutU32(out, 4 + (8 + 16) + (8 + static_cast<std::uint32_t>(info.size())) + (8 + dataBytes));
    out << "WAVEfmt ";
    PutU32(out, 16);
    // Format 1 is plain PCM, followed by channels, frame rate, bytes per second, bytes per frame
    // and bits per sample.
    PutU16(out, 1);
    PutU16(out, 2);
    PutU32(out, rate);
    PutU32(out, rate * 4);
    PutU16(out, 4);
    PutU16(out, 16);
    out << "LIST";
    PutU32(out, static_cast<std::uint32_t>(info.size()));
    out << info;
    out << "data";
    PutU32(out, dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        PutU16(out, static_cast<std::uint16_t>((i * 37) & 0x3FFF));
        PutU16(out, static_cast<std::uint16_t>((i * 11) & 0x3FFF));
    }
}

// Runs the prober on the file, without a shell, and returns what it prints.
std::string Probe(const std::filesystem::path& path)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0)
    {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        // Each argument is passed as it is, so the space and quotes in the file name need no
        // escaping.
        execl(kProber, kProber, "-v", "error", "-of", "json", "-show_format", "-show_streams", path.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit keeps the child from flushing stream buffers copied
        // from the test process or running its exit handlers.
        _exit(127);
    }
    // While the parent holds this write end open, read would never report the end of the output.
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    // The pipe is drained before waitpid; waiting first could hang, with the prober blocked on a
    // full pipe.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A signal or a nonzero status, 127 included, yields an empty string, which the test reports
    // as a failed prober.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
}

TEST(JsonFfprobe, ReadsTheProbersOutputForAWav)
{
    if (access(kProber, X_OK) != 0)
        GTEST_SKIP() << kProber << " is not installed (Debian package ffmpeg)";

    // The process id keeps test processes running at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("marlune_json_probe_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "take 'one'.wav";
    // Covers a two-byte UTF-8 character, quotes and a backslash, which have to survive the
    // prober's escaping and the reader's decoding.
    const std::string title = "Caf\xC3\xA9 \"live\" \\ take";
    WriteWav(path, 48000, 72000, title);
    const std::string text = Probe(path);
    // Removed before the assertion, which would leave the test early and the folder behind.
    std::filesystem::remove_all(folder);
    ASSERT_FALSE(text.empty()) << "the prober failed";

    std::istringstream input(text);
    json_reader reader(input);
    const json_variant document(reader);
    EXPECT_TRUE(reader.is_complete());
    ASSERT_TRUE(document.is_object()) << text;

    const json_object& format = document.as_object().at("format").as_object();
    const json_variant& duration = format.at("duration");
    ASSERT_TRUE(duration.is_string()) << text;
    double seconds = 0;
    std::istringstream(duration.as_string()) >> seconds;
    // 72000 frames at 48000 a second last 1.5 seconds.
    EXPECT_NEAR(seconds, 72000.0 / 48000.0, 1e-6) << duration.as_string();
    EXPECT_EQ(format.at("format_name").as_string(), "wav");
    ASSERT_TRUE(format.contains("tags")) << text;
    EXPECT_EQ(format.at("tags").as_object().at("title").as_string(), title);

    const json_array& streams = document.as_object().at("streams").as_array();
    ASSERT_EQ(streams.size(), 1u);
    const json_object& stream = streams.at(0).as_object();
    EXPECT_EQ(stream.at("codec_name").as_string(), "pcm_s16le");
    // The prober prints this one as a string but the channel count as a number; the typed
    // accessors throw on the wrong kind.
    EXPECT_EQ(stream.at("sample_rate").as_string(), "48000");
    EXPECT_EQ(stream.at("channels").as_number(), 2);
    EXPECT_EQ(stream.at("bits_per_sample").as_number(), 16);
    EXPECT_EQ(stream.at("duration_ts").as_number(), 72000);

    // The same text through our own writer and back gives the same document.
    const std::string rewritten = document.to_string();
    std::istringstream again(rewritten);
    json_reader againReader(again);
    EXPECT_EQ(json_variant(againReader), document);
}

}  // namespace
}  // namespace marlune
