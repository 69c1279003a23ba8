/*
 * Tests how a plug-in takes up what the host offers at construction, and where its log messages
 * go. Each test sets up a FakeHost, builds a probe from its feature array and then checks the
 * values read from the options, the map that was used, or the text logged. The host's flags and
 * options must be set before the probe is built, because the array is made at that moment.
 */
#include "framework/Lv2Plugin.h"
#include "framework/tests/FakeHost.h"
#include "framework/tests/Probes.h"

#include <lv2/buf-size/buf-size.h>

#include <gtest/gtest.h>

#include <memory>

using namespace vorn::test;

namespace {

// The using declarations make the log methods public here, so tests can call them and take
// pointers to them.
class LoggingProbe : public PlainProbe
{
public:
    using Lv2Plugin::LogError;
    using Lv2Plugin::LogNote;
    using Lv2Plugin::LogTrace;
    using Lv2Plugin::LogWarning;
    using PlainProbe::PlainProbe;
};

std::unique_ptr<LoggingProbe> Make(FakeHost& host)
{
    return std::make_unique<LoggingProbe>(48000, "/b", host.Features());
}

}  // namespace

// A value that no usable option supplies reads as -1. Floats lose their fraction, 1024.7 becoming
// 1024, a Long is ignored, and a repeated key takes its last value, so 16 then 32 gives 32.
TEST(Lv2Plugin, BlockSizeOptions)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, std::pair<const char*, float>>> entries;  // key, (type, value)
        int32_t max, min, nominal, seq;
    } cases[] = {
        {"none", {}, -1, -1, -1, -1},
        {"float truncates", {{LV2_BUF_SIZE__maxBlockLength, {LV2_ATOM__Float, 1024.7f}}}, 1024, -1, -1, -1},
        {"int", {{LV2_BUF_SIZE__maxBlockLength, {LV2_ATOM__Int, 512}}}, 512, -1, -1, -1},
        {"long is not understood", {{LV2_BUF_SIZE__maxBlockLength, {LV2_ATOM__Long, 512}}}, -1, -1, -1, -1},
        {"later entry wins",
         {{LV2_BUF_SIZE__minBlockLength, {LV2_ATOM__Int, 16}},
          {LV2_BUF_SIZE__minBlockLength, {LV2_ATOM__Int, 32}},
          {LV2_BUF_SIZE__nominalBlockLength, {LV2_ATOM__Int, 256}},
          {LV2_BUF_SIZE__sequenceSize, {LV2_ATOM__Int, 8192}},
          {"http://example.org/other", {LV2_ATOM__Int, 7}}},
         -1,
         32,
         256,
         8192},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeHost host;
        // Sized up front and never grown, because the options keep pointers to these elements
        // until the probe has been built.
        std::vector<int32_t> ints(c.entries.size());
        std::vector<float> floats(c.entries.size());
        std::vector<int64_t> longs(c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i)
        {
            const auto& [key, tv] = c.entries[i];
            const LV2_URID type = host.Map(tv.first);
            const void* value;
            uint32_t size;
            if (std::string(tv.first) == LV2_ATOM__Float)
                floats[i] = tv.second, value = &floats[i], size = 4;
            else if (std::string(tv.first) == LV2_ATOM__Long)
                longs[i] = static_cast<int64_t>(tv.second), value = &longs[i], size = 8;
            else
                ints[i] = static_cast<int32_t>(tv.second), value = &ints[i], size = 4;
            host.options.push_back({LV2_OPTIONS_INSTANCE, 0, host.Map(key), size, type, value});
        }
        auto probe = Make(host);
        EXPECT_EQ(probe->MaxBlock(), c.max);
        EXPECT_EQ(probe->MinBlock(), c.min);
        EXPECT_EQ(probe->NominalBlock(), c.nominal);
        EXPECT_EQ(probe->SequenceSize(), c.seq);
    }
}

// Two maps are offered under the same URI. A FakeHost numbers URIs from 1 in order of arrival, so
// the number a new URI gets tells how many were mapped before it.
TEST(Lv2Plugin, FirstMatchingFeatureWins)
{
    FakeHost first, second;
    LV2_URID_Map map1 = {&first,
                         [](LV2_URID_Map_Handle h, const char* u) { return static_cast<FakeHost*>(h)->Map(u); }};
    LV2_URID_Map map2 = {&second,
                         [](LV2_URID_Map_Handle h, const char* u) { return static_cast<FakeHost*>(h)->Map(u); }};
    const LV2_Feature f1 = {LV2_URID__map, &map1};
    const LV2_Feature f2 = {LV2_URID__map, &map2};
    const LV2_Feature* features[] = {&f1, &f2, nullptr};
    LoggingProbe probe(48000, "/b", features);
    EXPECT_GT(first.Map("urn:probe-check"), 10u);  // the framework's URIDs went to the first map
    // Getting 1 shows that nothing had been mapped through the second feature.
    EXPECT_EQ(second.Map("urn:probe-check"), 1u);
}

// The host gets the caller's own format pointer, which the test compares by address, and a
// 300-character argument arrives uncut. The trace message does not reach the host, so two lines
// remain.
TEST(Lv2Plugin, HostLogReceivesFormatAndArgumentsUnchanged)
{
    FakeHost host;
    auto probe = Make(host);
    const char* format = "x=%d\n";
    probe->LogError(format, 5);
    probe->LogWarning("%s", std::string(300, 'w').c_str());
    probe->LogTrace("hidden");
    ASSERT_EQ(host.logLines.size(), 2u);
    EXPECT_EQ(host.logLines[0].format, format);
    EXPECT_EQ(host.logLines[0].text, "x=5\n");
    EXPECT_EQ(host.logLines[0].type, host.Map(LV2_LOG__Error));
    EXPECT_EQ(host.logLines[1].text.size(), 300u);
    EXPECT_EQ(host.logLines[1].type, host.Map(LV2_LOG__Warning));
}

// Without a host log, messages go to standard output behind a level prefix. A newline is added
// only where the text lacks one, so a text ending in two keeps both. Long text is cut to 254
// characters before the newline, not counting the prefix, and trace prints nothing.
TEST(Lv2Plugin, StandardOutputLoggingWithoutHostLog)
{
    FakeHost host;
    host.withLog = false;
    auto probe = Make(host);
    struct Case
    {
        void (LoggingProbe::*log)(const char*, ...);
        std::string text;
        std::string expected;
    } cases[] = {
        {&LoggingProbe::LogWarning, std::string(300, 'a'), "Warning: " + std::string(254, 'a') + "\n"},
        {&LoggingProbe::LogWarning, "abc\n", "Warning: abc\n"},
        {&LoggingProbe::LogWarning, "abc\n\n", "Warning: abc\n\n"},
        {&LoggingProbe::LogError, "e", "Error: e\n"},
        {&LoggingProbe::LogNote, "n", "Note: n\n"},
        {&LoggingProbe::LogTrace, "t", ""},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case. Finish restores standard output before the comparison, so a
        // failure report is printed normally and not captured.
        CaptureFd out(1);
        ((*probe).*(c.log))("%s", c.text.c_str());
        EXPECT_EQ(out.Finish(), c.expected) << c.text.substr(0, 10);
    }
}
