// The one-loop looper's footswitch on the host's test clock (the seam bundle,
// build/lv2-seams): taps, holds and their thresholds, the lamps and layer
// count after each scenario, and ten thousand random changes. The clock moves
// by each block's duration: 480 frames at 48 kHz are exactly 10 ms.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "plugins/recording/looper/VornLooperOne.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::looper_one::test {
namespace {

using namespace vorn::test;
using looper_one_ports::kPlugin;

constexpr std::uint32_t kBlock = 480;  // 10 ms

#define VORN_REQUIRE_SEAM_BUNDLE()                                                                                     \
    if (!std::filesystem::exists(std::filesystem::path(VORN_LOOPER_SEAM_BUNDLE) / "manifest.ttl"))                     \
    GTEST_SKIP() << "seam bundle not laid out: " << VORN_LOOPER_SEAM_BUNDLE << " (configure with -DVORN_SEAM_BUNDLE=ON)"

host::InstanceOptions ClockOptions()
{
    host::InstanceOptions o;
    o.testClock = true;
    o.maxBlock = 8192;
    return o;
}

// A footswitch driven in 10 ms blocks.
class Pedal
{
public:
    explicit Pedal(host::PluginInstance& p) : p_(p) {}

    void Run(int milliseconds, float level = 0.0f)
    {
        for (int t = 0; t < milliseconds; t += 10)
        {
            for (std::uint32_t k = 0; k < p_.AudioInputCount(); ++k)
                for (std::uint32_t i = 0; i < kBlock; ++i)
                    p_.AudioIn(k)[i] = level * std::sin(0.05f * static_cast<float>(i));
            p_.Run(kBlock);
        }
    }
    // Pressed for `heldMs`, then released and `afterMs` of blocks.
    void Hold(int heldMs, int afterMs = 100)
    {
        p_.SetControl("footswitch", 1.0f);
        Run(heldMs);
        p_.SetControl("footswitch", 0.0f);
        Run(afterMs);
    }
    void Tap(int afterMs = 500) { Hold(20, afterMs); }

private:
    host::PluginInstance& p_;
};

struct Shown
{
    float layers, record, play;
};

Shown Read(const host::PluginInstance& p)
{
    return {p.Control("layers"), p.Control("record_lamp"), p.Control("play_lamp")};
}

// Each scenario from an empty looper, with the footswitch state it ends in.
struct Scenario
{
    const char* what;
    void (*actions)(Pedal&);
    Shown expected;
};

void TwoLayersPlaying(Pedal& pedal)
{
    pedal.Tap();  // record
    pedal.Tap();  // play
    pedal.Tap();  // layer 1 overdubs
    pedal.Tap();  // closed
}

const Scenario kScenarios[] = {
    {"first tap records at once (state 2)", [](Pedal& d) { d.Tap(); }, {1, 1, 0}},
    {"second tap plays the loop (state 3)", [](Pedal& d) { d.Tap(), d.Tap(); }, {1, 0, 1}},
    {"third tap overdubs layer 1 (state 5)", [](Pedal& d) { d.Tap(), d.Tap(), d.Tap(); }, {2, 1, 1}},
    {"fourth tap closes it (state 3)", [](Pedal& d) { TwoLayersPlaying(d); }, {2, 0, 1}},
    {"0.6 s hold with two layers stops the new one and layer 1 (state 3)",
     [](Pedal& d) { TwoLayersPlaying(d), d.Hold(600); },
     {1, 0, 1}},
    {"0.6 s hold with the first loop alone stops everything (state 0)",
     [](Pedal& d) { d.Tap(), d.Tap(), d.Hold(600); },
     {0, 0, 0}},
    {"2.5 s hold clears everything (state 0)", [](Pedal& d) { TwoLayersPlaying(d), d.Hold(2500); }, {0, 0, 0}},
    {"release after exactly 500 ms is a tap: layer 2 overdubs (state 5)",
     [](Pedal& d) { TwoLayersPlaying(d), d.Hold(500); },
     {3, 1, 1}},
    {"release after 501 ms undoes (state 3)", [](Pedal& d) { TwoLayersPlaying(d), d.Hold(510); }, {1, 0, 1}},
    {"release after 2001 ms clears (state 0)", [](Pedal& d) { TwoLayersPlaying(d), d.Hold(2010); }, {0, 0, 0}},
};

TEST(LooperOneFootswitch, Scenarios)
{
    VORN_REQUIRE_SEAM_BUNDLE();
    host::Host host({VORN_LOOPER_SEAM_BUNDLE});
    for (const Scenario& s : kScenarios)
    {
        SCOPED_TRACE(s.what);
        host::PluginInstance p(host, kPlugin.uri, ClockOptions());
        p.Activate();
        Pedal pedal(p);
        s.actions(pedal);
        const Shown shown = Read(p);
        EXPECT_EQ(shown.layers, s.expected.layers);
        EXPECT_EQ(shown.record, s.expected.record);
        EXPECT_EQ(shown.play, s.expected.play);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        p.Deactivate();
    }
    EXPECT_TRUE(host.Log().Texts(host::LogLevel::Error).empty());
}

// While the switch is held the loop lamps and the layer count keep their
// values; the beat lamp goes on moving.
TEST(LooperOneFootswitch, HeldSwitchFreezesTheLoopLamps)
{
    VORN_REQUIRE_SEAM_BUNDLE();
    host::Host host({VORN_LOOPER_SEAM_BUNDLE});
    host::PluginInstance p(host, kPlugin.uri, ClockOptions());
    p.Activate();
    Pedal pedal(p);
    pedal.Tap();
    pedal.Tap();                       // playing, one layer
    p.SetControl("footswitch", 1.0f);  // pushes layer 1, overdubbing
    int beatChanges = 0;
    float beat = p.Control("beat_lamp");
    for (int b = 0; b < 150; ++b)
    {
        pedal.Run(10);
        EXPECT_EQ(Read(p).layers, 1.0f);
        EXPECT_EQ(Read(p).play, 1.0f);
        beatChanges += p.Control("beat_lamp") != beat;
        beat = p.Control("beat_lamp");
    }
    EXPECT_GE(beatChanges, 4) << "1.5 s at 120 BPM";
    p.SetControl("footswitch", 0.0f);  // after 1.5 s: undo, and with one loop that stops everything
    pedal.Run(100);
    EXPECT_EQ(Read(p).layers, 0.0f);
    EXPECT_EQ(Read(p).record, 0.0f);
    p.Deactivate();
}

// Record mode 2: the tap arms (the record lamp blinks with the beat); the
// first frame over the trigger level starts the recording.
TEST(LooperOneFootswitch, TriggerModeArmsThenRecordsOnInput)
{
    VORN_REQUIRE_SEAM_BUNDLE();
    host::Host host({VORN_LOOPER_SEAM_BUNDLE});
    host::PluginInstance p(host, kPlugin.uri, ClockOptions());
    p.SetControl("record_mode", 2.0f);
    p.Activate();
    Pedal pedal(p);
    pedal.Tap(0);
    std::vector<float> lamp;
    for (int b = 0; b < 100; ++b)
    {
        pedal.Run(10, 0.01f);  // below -25 dB
        lamp.push_back(p.Control("record_lamp"));
        EXPECT_EQ(p.Control("trigger_lamp"), 0.0f);
    }
    EXPECT_GT(std::count(lamp.begin(), lamp.end(), 1.0f), 20);
    EXPECT_GT(std::count(lamp.begin(), lamp.end(), 0.0f), 20);
    pedal.Run(10, 0.5f);
    EXPECT_EQ(p.Control("record_lamp"), 1.0f);
    EXPECT_EQ(p.Control("play_lamp"), 0.0f);
    pedal.Run(70, 0.5f);  // the trigger lamp shows about 15 times a second
    EXPECT_EQ(p.Control("trigger_lamp"), 1.0f);
    pedal.Run(500, 0.0f);
    EXPECT_EQ(p.Control("record_lamp"), 1.0f) << "still recording";
    p.Deactivate();
}

// Record sync: a layer tap waits for the first loop's start (the record lamp
// shows the bar pattern), records from it, and at the loop's end plays.
TEST(LooperOneFootswitch, SyncedLayerWaitsForTheLoopStart)
{
    VORN_REQUIRE_SEAM_BUNDLE();
    host::Host host({VORN_LOOPER_SEAM_BUNDLE});
    host::PluginInstance p(host, kPlugin.uri, ClockOptions());
    p.SetControl("record_sync", 1.0f);
    p.SetControl("fixed_end", 1.0f);
    p.Activate();
    Pedal pedal(p);
    pedal.Tap(2000);
    pedal.Tap(500);  // a 2 s loop, 0.5 s into its playback
    pedal.Tap(10);   // the layer waits
    EXPECT_EQ(Read(p).layers, 2.0f);
    // Waiting (state 4): the play lamp shows the beat.
    std::vector<float> play;
    for (int b = 0; b < 100; ++b)
    {
        pedal.Run(10);
        play.push_back(Read(p).play);
    }
    EXPECT_GT(std::count(play.begin(), play.end(), 0.0f), 10);
    EXPECT_GT(std::count(play.begin(), play.end(), 1.0f), 10);
    pedal.Run(600);  // past the loop start: recording (state 5)
    EXPECT_EQ(Read(p).record, 1.0f);
    EXPECT_EQ(Read(p).play, 1.0f);
    pedal.Run(2000);  // past the loop's end: the layer plays
    EXPECT_EQ(Read(p).record, 0.0f);
    EXPECT_EQ(Read(p).play, 1.0f);
    EXPECT_EQ(Read(p).layers, 2.0f);
    p.Deactivate();
}

// Ten thousand random changes of every control, footswitch included, in
// blocks of random length: every output stays finite in every block and
// nothing is logged but a refused tap's "Unexpected state.".
TEST(LooperOneFootswitch, RandomChangesStayFiniteAndQuiet)
{
    VORN_REQUIRE_SEAM_BUNDLE();
    host::Host host({VORN_LOOPER_SEAM_BUNDLE});
    host::PluginInstance p(host, kPlugin.uri, ClockOptions());
    p.Activate();
    std::mt19937 random(1234);
    const char* controls[] = {"footswitch", "tempo",       "time_signature", "record_mode",  "trigger_level",
                              "bars",       "record_sync", "fixed_end",      "output_level", "footswitch"};
    std::uniform_int_distribution<int> which(0, 9);
    std::uniform_real_distribution<float> value(-5.0f, 250.0f);
    std::uniform_int_distribution<std::uint32_t> frames(0, 1024);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (int change = 0; change < 10000; ++change)
    {
        const char* symbol = controls[which(random)];
        const float v = std::string(symbol) == "footswitch" ? static_cast<float>(random() % 2) : value(random);
        p.SetControl(symbol, v);
        const std::uint32_t n = frames(random);
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
            for (std::uint32_t i = 0; i < n; ++i)
                p.AudioIn(k)[i] = sample(random);
        p.Run(n);
    }
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    p.Deactivate();
    for (const std::string& line : host.Log().Texts(host::LogLevel::Error))
        EXPECT_NE(line.find("Unexpected state."), std::string::npos) << line;
}

}  // namespace
}  // namespace vorn::looper_one::test
