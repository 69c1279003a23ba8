// Files of every kind the player is meant for play sample for sample what
// ffmpeg gives when run with the decoder's own arguments; the lossless ones
// (WAV, FLAC) also give back their 16-bit source exactly. The test makes each
// file with ffmpeg from one source it writes itself, and skips a format whose
// encoder this ffmpeg lacks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audiofile/ExternalPrograms.h"
#include "plugins/recording/player/tests/PlayerTestSupport.h"
#include "testsupport/ProgramRun.h"

namespace vorn::test::player {
namespace {

using host::PatchValue;
using host::PluginInstance;
using player_ports::kPlugin;

constexpr std::uint32_t kFrames = 2 * 48000;

// 440 Hz left, 660 Hz right at half scale, as 16-bit samples.
std::vector<std::int16_t> SourceSamples()
{
    std::vector<std::int16_t> s(2 * kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i)
    {
        const double t = i / kRate;
        s[2 * i] = static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * M_PI * 440 * t)));
        s[2 * i + 1] = static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * M_PI * 660 * t)));
    }
    return s;
}

void PutU32(std::ofstream& out, std::uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}
void PutU16(std::ofstream& out, std::uint16_t v)
{
    const char b[2] = {char(v), char(v >> 8)};
    out.write(b, 2);
}

// A plain 16-bit stereo PCM WAV (written here, so its samples are known exactly).
void WriteWav16(const std::string& path, const std::vector<std::int16_t>& interleaved)
{
    const auto bytes = static_cast<std::uint32_t>(interleaved.size() * 2);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    PutU32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    PutU32(out, 16);
    PutU16(out, 1);
    PutU16(out, 2);
    PutU32(out, 48000);
    PutU32(out, 48000 * 4);
    PutU16(out, 4);
    PutU16(out, 16);
    out.write("data", 4);
    PutU32(out, bytes);
    for (const std::int16_t v : interleaved)
        PutU16(out, static_cast<std::uint16_t>(v));
}

// What the decoder asks ffmpeg for (FfmpegDecoderStream), with standard
// output in place of its pipe: interleaved 32-bit floats.
std::vector<float> DecodeAsThePlayerDoes(const std::string& file, const std::string& raw)
{
    const int status = RunProgram({external::FfmpegProgram(), "-i", "file:" + file, "-ss", "0.000000", "-f", "f32le",
                                   "-acodec", "pcm_f32le", "-ac", "2", "-ar", "48000", "pipe:1"},
                                  raw);
    EXPECT_EQ(status, 0) << file;
    std::ifstream in(raw, std::ios::binary | std::ios::ate);
    std::vector<float> samples(static_cast<std::size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

struct FormatCase
{
    const char* name;
    const char* extension;
    const char* encoder;                   // nullptr: the source itself
    std::vector<const char*> encoderArgs;  // after "-c:a <encoder>"
    bool lossless;
};

class PlayerFormats : public testing::TestWithParam<FormatCase>
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        MainHost().Log().Clear();
    }
    TempDir dir_;
};

TEST_P(PlayerFormats, PlaysWhatFfmpegDecodesSampleForSample)
{
    const FormatCase& c = GetParam();
    const std::string ffmpeg = external::FfmpegProgram();
    if (!std::filesystem::exists(ffmpeg))
        GTEST_SKIP() << "no " << ffmpeg << ": cannot make or decode the test files";
    const std::vector<std::int16_t> source = SourceSamples();
    const std::string wav = dir_.File("source.wav");
    WriteWav16(wav, source);
    std::string file = wav;
    if (c.encoder != nullptr)
    {
        if (!HasEncoder(ffmpeg, c.encoder, dir_.File("encoders.txt")))
            GTEST_SKIP() << "this ffmpeg has no " << c.encoder << " encoder: " << c.name << " not checked";
        file = dir_.File(std::string("file.") + c.extension);
        std::vector<std::string> args{ffmpeg, "-v", "error", "-nostdin", "-y", "-i", wav, "-c:a", c.encoder};
        args.insert(args.end(), c.encoderArgs.begin(), c.encoderArgs.end());
        args.push_back(file);
        ASSERT_EQ(RunProgram(args), 0) << c.name;
    }
    const std::vector<float> decoded = DecodeAsThePlayerDoes(file, dir_.File("decoded.f32"));
    const std::size_t frames = decoded.size() / 2;
    ASSERT_GT(frames, kFrames / 2);
    if (c.lossless)
    {
        ASSERT_EQ(frames, kFrames);
        for (std::size_t i = 0; i < source.size(); ++i)
            ASSERT_EQ(decoded[i], std::ldexp(static_cast<float>(source[i]), -15)) << "sample " << i;
    }

    PluginInstance p(MainHost(), kPlugin.uri);
    p.Activate();
    p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(file));
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
    // The file starts in the block that presses play, at its first frame.
    Stereo out;
    Press(p, "play", &out);
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Playing, &out));
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused, &out)) << "played to its end";
    ASSERT_GE(out.left.size(), frames);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < frames; ++i)
        differing += (out.left[i] != decoded[2 * i]) + (out.right[i] != decoded[2 * i + 1]);
    EXPECT_EQ(differing, 0u) << "of " << 2 * frames << " samples";
    for (std::size_t i = frames; i < out.left.size(); ++i)
        ASSERT_TRUE(out.left[i] == 0.0f && out.right[i] == 0.0f) << "frame " << i << " after the end";
    EXPECT_TRUE(MainHost().Log().Texts(host::LogLevel::Error).empty());
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerFormats,
                         testing::Values(FormatCase{"Wav", "wav", nullptr, {}, true},
                                         FormatCase{"Flac", "flac", "flac", {}, true},
                                         FormatCase{"Mp3", "mp3", "libmp3lame", {"-b:a", "192k"}, false},
                                         FormatCase{"Ogg", "ogg", "libvorbis", {"-q:a", "5"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::test::player
