// How often each plug-in's run sleeps: every plug-in of a bundle in a host
// paced in real time (48 kHz, blocks of 256 on a SCHED_FIFO audio thread where
// the system allows it), with a threaded worker, its files loaded (impulses,
// a model, a file to play, a take to record) and every control moving, while
// busy loops keep every core the program may use occupied. For each plug-in:
// the voluntary context switches of the audio thread inside run (a lock that
// was taken, a wait, blocking I/O), the runs that had any, the longest run and
// the runs over the period. A plug-in whose Turtle claims lv2:hardRTCapable
// must show none; the program exits with 1 when one does.
//
//   taskset -c 0-1 vorn_run_waits [--seconds S] [--busy N] [--bundle DIR] [URI-substring ...]
//
// The busy loops (N, default one per usable core) and the audio thread share
// the cores the program is given, so confine it with taskset.
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/Uris.h"
#include "testhost/Host.h"
#include "testhost/PluginInstance.h"
#include "testhost/WavFile.h"

namespace {

using namespace vorn::host;
namespace fs = std::filesystem;

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 256;
constexpr const char* kAtomPath = "http://lv2plug.in/ns/ext/atom#Path";

// Paths handed to plug-ins through FileFor. MakeFiles creates the impulse, the music and the take
// folder; the two model paths are only composed, so those files must already exist under the
// models folder.
struct Files
{
    std::string impulse;
    std::string music;
    std::string takeFolder;
    std::string namModel;
    std::string mlModel;
};

AudioData Noise(std::size_t channels, std::size_t frames, double decaySeconds, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    AudioData a;
    a.sampleRate = kRate;
    a.channels.assign(channels, std::vector<float>(frames));
    for (auto& channel : a.channels)
        for (std::size_t i = 0; i < frames; ++i)
            channel[i] = 0.5f * u(rng) * static_cast<float>(std::exp(-static_cast<double>(i) / kRate / decaySeconds));
    return a;
}

Files MakeFiles(const fs::path& dir, const std::string& models)
{
    fs::create_directories(dir / "takes");
    Files f;
    f.impulse = (dir / "room.wav").string();
    WriteWav(f.impulse, Noise(2, 96000, 0.4, 1));
    f.music = (dir / "music.wav").string();
    AudioData music;
    music.sampleRate = kRate;
    music.channels.assign(2, std::vector<float>(static_cast<std::size_t>(kRate * 20)));
    for (auto& channel : music.channels)
        for (std::size_t i = 0; i < channel.size(); ++i)
            channel[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / kRate));
    WriteWav(f.music, music);
    f.takeFolder = (dir / "takes").string();
    f.namModel = models + "/nam/BossWN-standard.nam";
    f.mlModel = models + "/lstm-json/synthetic_lstm_plugin_n1_h20.json";
    return f;
}

// The file a path property of the plug-in gets, or "" for none.
std::string FileFor(const std::string& property, const Files& files)
{
    // Matched by substring, so any property whose URI contains impulseFile gets the same impulse;
    // the others need an exact URI.
    if (property.find("impulseFile") != std::string::npos)
        return files.impulse;
    if (property == vorn::uris::kNamModelFile)
        return files.namModel;
    if (property == vorn::uris::kMlModelFile)
        return files.mlModel;
    if (property == vorn::uris::kPlayerAudioFile)
        return files.music;
    if (property == vorn::uris::kRecordAudioFile)
        return files.takeFolder + "/take.wav";
    return "";
}

bool ClaimsHardRealTime(Host& host, const std::string& uri)
{
    LilvNode* hardRt = lilv_new_uri(host.World(), LV2_CORE__hardRTCapable);
    LilvNodes* optional = lilv_plugin_get_optional_features(host.Find(uri));
    const bool claims = lilv_nodes_contains(optional, hardRt);
    lilv_nodes_free(optional);
    lilv_node_free(hardRt);
    return claims;
}

struct Control
{
    std::string symbol;
    float minimum, maximum;
    bool toggled, trigger, integer;
};

// Collects the control inputs that MoveControls can move. A port without both limits is left out,
// since a NaN minimum or maximum would end up in the values sent to the plug-in.
std::vector<Control> Controls(Host& host, PluginInstance& p)
{
    const LilvPlugin* plugin = host.Find(p.Uri());
    LilvNode* toggled = lilv_new_uri(host.World(), LV2_CORE__toggled);
    LilvNode* integer = lilv_new_uri(host.World(), LV2_CORE__integer);
    LilvNode* trigger = lilv_new_uri(host.World(), "http://lv2plug.in/ns/ext/port-props#trigger");
    std::vector<Control> controls;
    for (const PortInfo& port : p.Ports())
    {
        if (port.type != PortType::Control || !port.input || std::isnan(port.minimum) || std::isnan(port.maximum))
            continue;
        const LilvPort* lp = lilv_plugin_get_port_by_index(plugin, port.index);
        controls.push_back({port.symbol, port.minimum, port.maximum, lilv_port_has_property(plugin, lp, toggled),
                            lilv_port_has_property(plugin, lp, trigger), lilv_port_has_property(plugin, lp, integer)});
    }
    lilv_node_free(toggled);
    lilv_node_free(integer);
    lilv_node_free(trigger);
    return controls;
}

// Every control input moves: continuous ones sweep their range on a slow sine
// of their own, switches flip every 1.3 s, buttons are pressed every 1.7 s.
void MoveControls(PluginInstance& p, const std::vector<Control>& controls, std::uint64_t block)
{
    // Time is derived from the block number rather than a clock, so the control movement is the
    // same however late the blocks run: block 375 is t = 2.0 s.
    const double t = static_cast<double>(block) * kBlock / kRate;
    int k = 0;
    for (const Control& c : controls)
    {
        ++k;
        float value;
        // Trigger is tested first, so a port that is both trigger and toggled acts as a button.
        // The 50 ms press spans about nine blocks, and 0.1 * k staggers the buttons: the first
        // control is pressed when t + 0.1 has just passed a multiple of 1.7, as at t = 1.62.
        if (c.trigger)
            value = std::fmod(t + 0.1 * k, 1.7) < 0.05 ? c.maximum : c.minimum;
        else if (c.toggled)
            value = static_cast<int>(t / 1.3 + k) % 2 == 0 ? c.maximum : c.minimum;
        else
        {
            // phase stays within 0 to 1, which keeps the value in the port's range. k sets both
            // the period (2.37 s for the first control, 2.74 s for the second) and the starting
            // angle, so the controls do not move in step.
            const double phase = 0.5 + 0.5 * std::sin(2 * M_PI * t / (2.0 + 0.37 * k) + k);
            value = static_cast<float>(c.minimum + (c.maximum - c.minimum) * phase);
            if (c.integer)
                value = std::round(value);
        }
        p.SetControl(c.symbol, value);
    }
}

void BecomeRealTime()
{
    sched_param param{};
    param.sched_priority = 70;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        std::fprintf(stderr, "note: the audio thread runs without real-time priority\n");
}

struct Row
{
    std::string uri;
    bool claims;
    RunStatistics stats;
    std::string error;
};

// Runs one plug-in for the given time against real-time deadlines and returns its statistics. An
// exception on the way ends up in Row::error with the statistics left at their defaults, so main
// can go on to the next plug-in.
Row Measure(Host& host, const std::string& uri, const Files& files, double seconds)
{
    Row row{uri, ClaimsHardRealTime(host, uri), {}, {}};
    InstanceOptions o;
    o.sampleRate = kRate;
    o.maxBlock = kBlock;
    o.nominalBlock = kBlock;
    o.nanFill = false;
    o.countRunWaits = true;
    try
    {
        PluginInstance p(host, uri, o);
        for (const std::string& property : host.Properties(uri, true))
        {
            const std::string file = FileFor(property, files);
            if (!file.empty() && host.PropertyRange(property) == kAtomPath)
                p.PatchSet(property, PatchValue::Path(file));
        }
        p.Activate();
        const std::vector<Control> controls = Controls(host, p);
        std::vector<float> input(kBlock);
        const auto blocks = static_cast<std::uint64_t>(seconds * kRate / kBlock);
        const long periodNs = static_cast<long>(1e9 * kBlock / kRate);
        // Cleared once the files are set and the plug-in is active, so counting starts with the
        // first paced block; periodNs must follow, since the reset wipes it. At 4 s this gives 750
        // blocks of 5333333 ns.
        p.RunStats() = {};
        p.RunStats().periodNs = static_cast<std::uint64_t>(periodNs);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (std::uint64_t b = 0; b < blocks; ++b)
        {
            for (std::uint32_t i = 0; i < kBlock; ++i)
            {
                // A 110 Hz tone restarts at amplitude 0.4 every 0.7 s and decays to about 0.05
                // before the next restart, so the input swings between loud and quiet.
                const double t = static_cast<double>(b * kBlock + i) / kRate;
                input[i] =
                    static_cast<float>(0.4 * std::sin(2 * M_PI * 110.0 * t) * std::exp(-3.0 * std::fmod(t, 0.7)));
            }
            for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
                if (float* in = p.AudioIn(k))
                    std::copy(input.begin(), input.end(), in);
            MoveControls(p, controls, b);
            p.Run(kBlock);
            // The deadline advances by a fixed period from the last deadline, not from now, so
            // lateness does not add up; after an overrun the absolute sleep returns at once until
            // the loop has caught up.
            next.tv_nsec += periodNs;
            // clock_nanosleep rejects a tv_nsec of a full second or more, so the excess is
            // carried: 998000000 + 5333333 becomes 3333333 in the next second.
            while (next.tv_nsec >= 1000000000L)
            {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        row.stats = p.RunStats();
        p.Deactivate();
    }
    catch (const std::exception& e)
    {
        row.error = e.what();
    }
    return row;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 4;
    int busy = -1;
    std::string bundle = VORN_MAIN_BUNDLE;
    std::string models = VORN_MODELS;
    if (const char* shared = std::getenv("VORN_SHARED_DIR"); shared && *shared)
        models = std::string(shared) + "/models";
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--busy" && i + 1 < argc)
            busy = std::atoi(argv[++i]);
        else if (a == "--bundle" && i + 1 < argc)
            bundle = argv[++i];
        else
            only.push_back(a);
    }
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    // The affinity mask already reflects taskset, so the default is one loop per core granted;
    // --busy 0 stays 0 and runs without load.
    if (busy < 0)
        busy = CPU_COUNT(&allowed);

    const fs::path dir = fs::temp_directory_path() / ("vorn-run-waits-" + std::to_string(getpid()));
    const Files files = MakeFiles(dir, models);
    Host host({bundle});

    std::atomic<bool> stop{false};
    std::vector<std::thread> loops;
    for (int i = 0; i < busy; ++i)
        loops.emplace_back([&stop] {
            // volatile keeps the compiler from removing the counting; relaxed ordering is enough,
            // because stop publishes no other data.
            volatile std::uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed))
                x = x + 1;
        });
    // Called after the busy loops start, because new threads inherit the creator's scheduling:
    // started later, the loops would hold the cores at the same FIFO priority as the audio thread.
    BecomeRealTime();

    std::printf("%d busy loops on %d cores, %.1f s per plug-in, 48 kHz, blocks of %u (period %.2f ms)\n", busy,
                CPU_COUNT(&allowed), seconds, kBlock, 1e3 * kBlock / kRate);
    std::printf("%-52s %-6s %9s %9s %7s %10s %6s\n", "plug-in", "hardRT", "switches", "runs-sw", "runs", "longest-ms",
                "over");
    bool failed = false;
    for (const std::string& uri : host.PluginUris())
    {
        if (!only.empty())
        {
            bool wanted = false;
            for (const std::string& o : only)
                wanted |= uri.find(o) != std::string::npos;
            if (!wanted)
                continue;
        }
        const Row row = Measure(host, uri, files, seconds);
        // A plug-in that claims hardRTCapable also fails when it could not be measured; errors of
        // the others are only printed.
        const bool bad = row.claims && (row.stats.voluntarySwitches != 0 || !row.error.empty());
        failed |= bad;
        std::printf("%-52s %-6s %9llu %9llu %7llu %10.3f %6llu%s%s\n", uri.c_str(), row.claims ? "yes" : "no",
                    static_cast<unsigned long long>(row.stats.voluntarySwitches),
                    static_cast<unsigned long long>(row.stats.runsWithSwitches),
                    static_cast<unsigned long long>(row.stats.runs), row.stats.longestNs / 1e6,
                    static_cast<unsigned long long>(row.stats.runsOver), bad ? "  <- claims hardRTCapable" : "",
                    row.error.empty() ? "" : ("  error: " + row.error).c_str());
        std::fflush(stdout);
    }
    stop = true;
    for (std::thread& t : loops)
        t.join();
    // The error_code form reports a failed removal without throwing, so clean-up trouble leaves
    // the exit code alone.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return failed ? 1 : 0;
}
