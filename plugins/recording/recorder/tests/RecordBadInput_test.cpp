// Hostile input to the recorders, one table: each case sets up what a broken
// host or user interface might send, records a take, and the take must be
// what the case states, with every output block finite.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "plugins/recording/recorder/tests/RecordTestSupport.h"

namespace vorn::test::recorder {
namespace {

using host::PatchValue;
using host::PluginInstance;
using record_ports::kMono;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Case
{
    const char* what;
    // Controls before activation, and before the take's first block.
    std::function<void(PluginInstance&)> before;
    std::function<void(PluginInstance&)> atTake;
    const char* extension;
    const char* codec;
    // The take's gain over the tone; NaN: not checked sample by sample.
    float gain;
    // Input blocks (of 256) replaced by a non-finite value: they record as silence.
    float badSample;
};

TEST(RecordBadInput, EachHostileInputGivesItsStatedTake)
{
    VORN_REQUIRE_BUNDLE(MainBundle());
    const auto format = [](float v) { return [v](PluginInstance& p) { p.SetControl("format", v); }; };
    const auto level = [](float v) { return [v](PluginInstance& p) { p.SetControl("input_level", v); }; };
    const auto none = [](PluginInstance&) {};
    const float plus30 = static_cast<float>(std::exp(30.0 * 0.115129254758358));
    const std::vector<Case> cases = {
        {"format 2.7", format(2.7f), none, ".flac", "flac", kNaN, 0},
        {"format -1", format(-1.0f), none, ".wav", "pcm_s16le", kNaN, 0},
        {"format 9", format(9.0f), none, ".mp3", "mp3", kNaN, 0},
        {"format NaN after FLAC", format(2.0f), format(kNaN), ".flac", "flac", kNaN, 0},
        {"format NaN from the start", format(kNaN), none, ".wav", "pcm_s16le", kNaN, 0},
        {"input level NaN",
         [&](PluginInstance& p) {
             p.SetControl("format", 1.0f);
             p.SetControl("input_level", kNaN);
         },
         none, ".wav", "pcm_f32le", 1.0f, 0},
        {"input level +inf",
         [&](PluginInstance& p) {
             p.SetControl("format", 1.0f);
             p.SetControl("input_level", kInf);
         },
         none, ".wav", "pcm_f32le", plus30, 0},
        {"input level -inf",
         [&](PluginInstance& p) {
             p.SetControl("format", 1.0f);
             p.SetControl("input_level", -kInf);
         },
         none, ".wav", "pcm_f32le", 0.0f, 0},
        {"input NaN", format(1.0f), level(0.0f), ".wav", "pcm_f32le", 1.0f, kNaN},
        {"input +inf", format(1.0f), level(0.0f), ".wav", "pcm_f32le", 1.0f, kInf},
        {"input -inf", format(1.0f), level(0.0f), ".wav", "pcm_f32le", 1.0f, -kInf},
        {"audio file as Int", format(1.0f),
         [](PluginInstance& p) { p.PatchSet(uris::kRecordAudioFile, PatchValue::Int(7)); }, ".wav", "pcm_f32le", 1.0f,
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        host::Host h({MainBundle()});
        h.FileBrowser().SetUploadFolder("audiorecording", dir.Path().string());
        PluginInstance p(h, kMono.uri);
        c.before(p);
        p.Activate();
        // One block of silence reads the controls as set before the take.
        std::fill_n(p.AudioIn(0), 64, 0.0f);
        p.Run(64);
        Channels tone = Tone(1, 4096);
        Channels input = tone;
        if (c.badSample != 0)
            input[0][1000] = c.badSample;  // in block 3 of 256
        const Channels out = Feed(p, input, 256, [&](std::uint64_t b) {
            p.SetControl("record", b == 0 ? 1.0f : 0.0f);
            if (b == 0)
                c.atTake(p);
        });
        Press(p, "stop");
        const std::string take = WaitForTake(p);
        ASSERT_FALSE(take.empty());
        EXPECT_EQ(std::filesystem::path(take).extension(), c.extension);
        EXPECT_EQ(ProbeFile(take).codec, c.codec);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        if (c.badSample != 0)
            for (std::size_t i = 768; i < 1024; ++i)
                tone[0][i] = 0.0f;  // the bad block passes and is recorded as silence
        EXPECT_EQ(out[0], tone[0]) << "the pass-through";
        if (std::isnan(c.gain))
            continue;
        const Channels recorded = DecodeFile(take, 1);
        ASSERT_EQ(recorded[0].size(), tone[0].size());
        for (std::size_t i = 0; i < tone[0].size(); ++i)
            ASSERT_EQ(recorded[0][i], tone[0][i] * c.gain) << i;
    }
}

}  // namespace
}  // namespace vorn::test::recorder
