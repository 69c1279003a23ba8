// Loop settings: the JSON form, the loop type and blend length, the frame
// positions of a loop, and settings that cannot be played.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audiofile/LoopSettings.h"
#include "framework/json/JsonException.h"

namespace vorn {
namespace {

constexpr double kRate = 48000;
// Stands in both blend fields when there is no loop. A loop that is merely too short to fade has
// an empty range at a real frame instead.
constexpr std::uint64_t kNoBlend = LoopControlInfo::kNoBlend;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Takes the loop bounds first and the start last, while LoopParameters begins with the start. The
// loop is always enabled, so cases with it switched off build the struct directly.
LoopParameters Loop(double loopStart, double loopEnd, double start = 0)
{
    return LoopParameters{start, true, loopStart, loopEnd};
}

TEST(LoopSettings, DefaultsAreWrittenAsThisText)
{
    // The comparison covers indentation, member order and number format, so any change to the
    // written form shows up here.
    EXPECT_EQ(WritePlayerSettings(VornPlayerSettings{}), "{\n"
                                                         "  \"timebase\": {\n"
                                                         "    \"units\": 0,\n"
                                                         "    \"tempo\": 120,\n"
                                                         "    \"timeSignature\": {\n"
                                                         "      \"numerator\": 4,\n"
                                                         "      \"denominator\": 4\n"
                                                         "    }\n"
                                                         "  },\n"
                                                         "  \"loopParameters\": {\n"
                                                         "    \"start\": 0,\n"
                                                         "    \"loopEnable\": false,\n"
                                                         "    \"loopStart\": 0,\n"
                                                         "    \"loopEnd\": 0\n"
                                                         "  }\n"
                                                         "}");
}

TEST(LoopSettings, WrittenSettingsReadBackEqual)
{
    VornPlayerSettings settings;
    settings.timebase = Timebase{2, 93.7, TimeSignature{7, 8}};
    // Values such as 1/3 have no short decimal form. They compare equal after the round trip only
    // if the writer prints enough digits to restore the same double.
    settings.loopParameters = LoopParameters{0.1, true, 1.0 / 3.0, 2.718281828459045};
    EXPECT_EQ(ParsePlayerSettings(WritePlayerSettings(settings)), settings);
}

TEST(LoopSettings, ReadsWhatTheTextNamesOverTheDefaults)
{
    struct Case
    {
        const char* text;
        VornPlayerSettings expected;
    };
    VornPlayerSettings loopOnly;
    loopOnly.loopParameters = LoopParameters{0.5, true, 1, 3};
    VornPlayerSettings tempoOnly;
    tempoOnly.timebase.tempo = 96;
    // Members may come in any order, and those left out keep their defaults. The last text also
    // has unknown members, one with nested values, and no comma after 96; the reader skips the
    // former and tolerates the latter.
    const std::vector<Case> cases = {
        {"{}", VornPlayerSettings{}},
        {"{ \"loopParameters\": { \"loopEnd\": 3, \"loopStart\": 1, \"loopEnable\": true, \"start\": 0.5 } }",
         loopOnly},
        {"{ \"colour\": \"red\", \"timebase\": { \"tempo\": 96 \"extra\": [1, {\"a\": 2}] }, \"more\": null }",
         tempoOnly},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParsePlayerSettings(c.text), c.expected);
    }
}

TEST(LoopSettings, NaNIsANumberInTheText)
{
    const VornPlayerSettings settings = ParsePlayerSettings("{ \"loopParameters\": { \"loopStart\": NaN } }");
    // NaN is unequal even to itself, so comparing whole settings could not confirm it.
    EXPECT_TRUE(std::isnan(settings.loopParameters.loopStart));
}

TEST(LoopSettings, MalformedTextIsRefused)
{
    // Values of the wrong type, a negative unit and text that breaks off must all throw, rather
    // than fall back to defaults as a missing member does.
    for (const char* text : {"{ \"loopParameters\": { \"loopEnable\": 1 } }", "{ \"timebase\": { \"units\": -2 } }",
                             "{ \"loopParameters\": { \"start\": \"zero\" } }", "{ \"timebase\": ", ""})
    {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParsePlayerSettings(text), marlune::JsonException);
    }
}

TEST(LoopSettings, BlendLengthIs25MsRoundedUp)
{
    // At 44100 the exact length is 1102.5 frames, which rounding up makes 1103; the other two
    // rates divide evenly.
    EXPECT_EQ(GetLoopBlendLength(44100), 1103u);
    EXPECT_EQ(GetLoopBlendLength(48000), 1200u);
    EXPECT_EQ(GetLoopBlendLength(96000), 2400u);
}

TEST(LoopSettings, LoopTypeFollowsWhatFitsInTenSeconds)
{
    struct Case
    {
        LoopParameters loop;
        int type;
    };
    // Type 1 fits from the start position to the loop end, type 3 fits only the loop itself, and
    // type 2 fits neither. From 3 s, a loop of 2 to 11.5 s needs 8.5 s of lead and 9.5 s of loop,
    // so it is type 1. Exactly 10 s no longer fits. A start beyond the loop, such as 20 s for 1 to
    // 3 s, does not count as lead-in.
    const std::vector<Case> cases = {
        {LoopParameters{0, false, 1, 3}, 0},
        {Loop(2, 2), 0},
        {Loop(1, 3), 1},
        {Loop(1, 3, 20), 1},
        {Loop(2, 11.5, 3), 1},
        {Loop(2, 11.5, 1.5), 3},  // the lead-in from 1.5 s makes 10 s
        {Loop(20, 25), 3},
        {Loop(20, 40), 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.loop.loopStart << ".." << c.loop.loopEnd << " from " << c.loop.start);
        EXPECT_EQ(GetLoopType(c.loop, 0), c.type);
    }
}

// The worked examples at 48 kHz (blend 1200 frames, half 600) and one case per crossfade rule.
TEST(LoopSettings, LoopInFrames)
{
    struct Case
    {
        const char* name;
        LoopParameters loop;
        double duration;
        LoopControlInfo expected;
    };
    const auto info = [](int type, std::uint64_t loopStartFrame, std::uint64_t loopEndFrame, std::uint64_t bufferStart,
                         std::uint64_t bufferLength, std::uint64_t startFrame, std::uint64_t blendStart,
                         std::uint64_t blendEnd) {
        LoopControlInfo i;
        i.loopType = type;
        i.loopStartFrame = loopStartFrame;
        i.loopEndFrame = loopEndFrame;
        // The buffer is given in file frames. It starts at 0 when playback leads in from there, or
        // one blend before the loop start when it does not: 960000 - 1200 = 958800 for the loop at
        // 20 s. For the long loop the expected range is the whole file, 60 x 48000 = 2880000
        // frames.
        i.bufferStart = bufferStart;
        i.bufferLength = bufferLength;
        i.startFrame = startFrame;
        // Derived rather than passed in, so a row cannot contradict itself; the end must not lie
        // before the start, as the subtraction is unsigned.
        i.loopLength = loopEndFrame - loopStartFrame;
        i.blendStart = blendStart;
        i.blendEnd = blendEnd;
        return i;
    };
    // Where the fade goes depends on the audio before the loop start, since frame p is mixed with
    // p - loopLength. With 1200 frames there it ends at the loop end. With only 1000 it is
    // centred: 95400 to 96600 reads back to 400 to 1600. With none it starts at the loop end,
    // 96000 to 97200, and reads 0 to 1200. If the file ends there too, the range is empty.
    const std::vector<Case> cases = {
        {"1 to 3 s: fade ends at the loop end", Loop(1, 3), 60, info(1, 48000, 144000, 0, 144000, 0, 142800, 144000)},
        {"start past the loop moves to its start", Loop(1, 3, 20), 60,
         info(1, 48000, 144000, 46800, 97200, 48000, 142800, 144000)},
        {"short loop after a lead-in", Loop(20, 25), 60, info(3, 960000, 1200000, 958800, 241200, 0, 1198800, 1200000)},
        {"long loop", Loop(20, 40), 60, info(2, 960000, 1920000, 0, 2880000, 0, 1918800, 1920000)},
        {"too short to fade", Loop(1, 1.1), 60, info(1, 48000, 52800, 0, 52800, 0, 52800, 52800)},
        {"fade centred on the loop end", Loop(1000.0 / kRate, 2), 60, info(1, 1000, 96000, 0, 96600, 0, 95400, 96600)},
        {"fade past the loop end", Loop(0, 2), 60, info(1, 0, 96000, 0, 97200, 0, 96000, 97200)},
        {"no room to fade at the file end", Loop(0, 3), 3, info(1, 0, 144000, 0, 144000, 0, 144000, 144000)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const LoopControlInfo actual(c.loop, kRate, c.duration);
        EXPECT_EQ(actual.loopType, c.expected.loopType);
        EXPECT_EQ(actual.loopStartFrame, c.expected.loopStartFrame);
        EXPECT_EQ(actual.loopEndFrame, c.expected.loopEndFrame);
        EXPECT_EQ(actual.loopLength, c.expected.loopLength);
        EXPECT_EQ(actual.bufferStart, c.expected.bufferStart);
        EXPECT_EQ(actual.bufferLength, c.expected.bufferLength);
        EXPECT_EQ(actual.startFrame, c.expected.startFrame);
        EXPECT_EQ(actual.blendStart, c.expected.blendStart);
        EXPECT_EQ(actual.blendEnd, c.expected.blendEnd);
        EXPECT_FALSE(actual.loopSettingsRefused);
    }
}

TEST(LoopSettings, WithoutALoopNoPositionReachesACrossfade)
{
    // The bounds 1 and 3 would make a good loop, but with the switch off they must have no effect.
    // The start is still honoured: 1.5 x 48000 = 72000.
    const LoopControlInfo info(LoopParameters{1.5, false, 1, 3}, kRate, 60);
    EXPECT_EQ(info.loopType, 0);
    EXPECT_EQ(info.startFrame, 72000u);
    EXPECT_EQ(info.blendStart, kNoBlend);
    EXPECT_EQ(info.blendEnd, kNoBlend);
    EXPECT_FALSE(info.loopSettingsRefused);
}

// Settings a file cannot play (stored for a file that got shorter, or typed
// in by hand) play the file without the loop and are flagged for one warning.
TEST(LoopSettings, UnplayableSettingsPlayWithoutTheLoop)
{
    struct Case
    {
        const char* text;  // the loop parameters as stored
        double duration;   // seconds of the file
        std::uint64_t startFrame;
    };
    // A usable start survives the refusal of its loop: 0.5 s gives 24000 and 1 s gives 48000,
    // while a NaN, negative or far too large start becomes 0. The last two rows have no loop, so
    // there the start alone, before the file or past its 3 s, raises the flag. Values like 1e300
    // have to be caught as seconds, because converting such a double to a 64-bit frame number is
    // undefined.
    const std::vector<Case> cases = {
        {R"({"start": 0, "loopEnable": true, "loopStart": NaN, "loopEnd": 2})", 3, 0},
        {R"({"start": 0.5, "loopEnable": true, "loopStart": 1, "loopEnd": NaN})", 3, 24000},
        {R"({"start": NaN, "loopEnable": true, "loopStart": 1, "loopEnd": 2})", 3, 0},
        {R"({"start": 0, "loopEnable": true, "loopStart": 1, "loopEnd": Infinity})", 3, 0},
        {R"({"start": 0, "loopEnable": true, "loopStart": -1, "loopEnd": 2})", 3, 0},
        {R"({"start": -0.5, "loopEnable": true, "loopStart": 1, "loopEnd": 2})", 3, 0},
        {R"({"start": 0, "loopEnable": true, "loopStart": 5, "loopEnd": 8})", 3, 0},
        {R"({"start": 0, "loopEnable": true, "loopStart": 1e300, "loopEnd": 2e300})", 3, 0},
        {R"({"start": 1e300, "loopEnable": true, "loopStart": 1, "loopEnd": 2})", 3, 0},
        {R"({"start": 1, "loopEnable": true, "loopStart": 2.5, "loopEnd": 1.5})", 3, 48000},
        {R"({"start": -1, "loopEnable": false, "loopStart": 0, "loopEnd": 0})", 3, 0},
        {R"({"start": 4, "loopEnable": false, "loopStart": 0, "loopEnd": 0})", 3, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Going through the parser shows that NaN and Infinity in stored text get as far as the
        // check instead of being rejected as bad JSON.
        const VornPlayerSettings stored = ParsePlayerSettings(std::string("{\"loopParameters\": ") + c.text + "}");
        const LoopControlInfo info(stored.loopParameters, kRate, c.duration);
        EXPECT_TRUE(info.loopSettingsRefused);
        EXPECT_EQ(info.loopType, 0);
        EXPECT_EQ(info.startFrame, c.startFrame);
        EXPECT_EQ(info.loopLength, 0u);
        EXPECT_EQ(info.blendStart, kNoBlend);
        EXPECT_EQ(info.blendEnd, kNoBlend);
        // The check by itself must also hand back a disabled loop, so callers that use it without
        // LoopControlInfo reach the same verdict.
        EXPECT_FALSE(CheckLoopParameters(stored.loopParameters, c.duration).loop.loopEnable);
    }
}

TEST(LoopSettings, PlayableSettingsAreNotFlagged)
{
    struct Case
    {
        const char* name;
        LoopParameters loop;
        int type;
        std::uint64_t loopEndFrame;
    };
    // Only the loop end is forgiven for lying past the file: 5 s and even 1e300 are cut to 3 x
    // 48000 = 144000. A loop start out there is refused in the test above, and so is an infinite
    // end. Bounds of a switched-off loop are not examined, so NaN there raises no warning.
    const std::vector<Case> cases = {
        {"loop end cut to a file that got shorter", Loop(1, 5), 1, 144000},
        {"loop end far past the file", Loop(1, 1e300), 1, 144000},
        {"empty loop is simply off", Loop(2, 2), 0, 0},
        {"switched-off loop with junk bounds", LoopParameters{0, false, kNaN, -kInf}, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const LoopControlInfo info(c.loop, kRate, 3);
        EXPECT_FALSE(info.loopSettingsRefused);
        EXPECT_EQ(info.loopType, c.type);
        EXPECT_EQ(info.loopEndFrame, c.loopEndFrame);
    }
}

// Whatever the settings, the positions are ones the engine can play: the
// loop's frames are ordered, the start lies in the file and, for loops played
// from memory, inside the buffer, and the crossfade reads inside it too.
TEST(LoopSettings, PositionsStayPlayableForAnySettings)
{
    // Fourteen values in three places and two file lengths make 5488 combinations. 2.9, 3 and 3.1
    // surround the end of the short file, 12 and 25 lie inside only the long one, and 0.0001 s is
    // less than five frames.
    const std::vector<double> values = {kNaN, -kInf, -1, 0, 0.0001, 0.5, 1, 2.9, 3, 3.1, 12, 25, 1e300, kInf};
    for (const double duration : {3.0, 30.0})
        for (const double start : values)
            for (const double loopStart : values)
                for (const double loopEnd : values)
                {
                    SCOPED_TRACE(testing::Message() << "file " << duration << " s, start " << start << ", loop "
                                                    << loopStart << ".." << loopEnd);
                    const LoopControlInfo info(Loop(loopStart, loopEnd, start), kRate, duration);
                    const std::uint64_t fileEnd = static_cast<std::uint64_t>(kRate * duration);
                    // The end itself is allowed: a start there is valid and simply has nothing
                    // left to play.
                    ASSERT_LE(info.startFrame, fileEnd);
                    // Without a loop the remaining fields describe nothing, so only the missing
                    // crossfade is checked.
                    if (info.loopType == 0)
                    {
                        ASSERT_EQ(info.blendStart, kNoBlend);
                        continue;
                    }
                    ASSERT_LE(info.loopStartFrame, info.loopEndFrame);
                    ASSERT_EQ(info.loopLength, info.loopEndFrame - info.loopStartFrame);
                    ASSERT_LE(info.loopEndFrame, fileEnd);
                    ASSERT_LE(info.blendStart, info.blendEnd);
                    ASSERT_LE(info.blendEnd, fileEnd);
                    // A type 2 loop is not played from memory, and its buffer range does not end
                    // with the fade. In the long loop above it ends at 2880000 and the fade at
                    // 1920000, so the checks below would fail.
                    if (info.loopType == 2)
                        continue;
                    const std::uint64_t bufferEnd = info.bufferStart + info.bufferLength;
                    // Playback jumps back at the end of the fade, so the buffer needs no frame
                    // beyond it; where there is no fade, that point is the loop end.
                    ASSERT_EQ(bufferEnd, info.blendEnd);
                    ASSERT_LE(info.bufferStart, info.loopStartFrame);
                    // A type 3 start may lie before the buffer, as in the loop at 20 s: start
                    // frame 0, buffer from 958800.
                    if (info.loopType == 1)
                    {
                        ASSERT_LE(info.bufferStart, info.startFrame);
                    }
                    ASSERT_LE(info.startFrame, bufferEnd);
                    if (info.blendStart < info.blendEnd)
                    {
                        // The earliest frame the fade reads is blendStart - loopLength, and it
                        // must be in the buffer. For the loop at 20 s that is 1198800 - 240000 =
                        // 958800, exactly the first buffered frame, so a buffer starting one frame
                        // later would be too short. An empty fade reads nothing back and is
                        // exempt.
                        ASSERT_GE(info.blendStart, info.bufferStart + info.loopLength);
                    }
                }
}

}  // namespace
}  // namespace vorn
