// vornhost: runs LV2 plug-ins from their bundles over a WAV file, the way the
// plug-in tests do. See testhost/README.md for every option.
#include <lv2/atom/atom.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testhost/Chain.h"
#include "testhost/FiniteCheck.h"
#include "testhost/RtCheck.h"

using namespace vorn::host;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = R"(usage:
  vornhost --plugin URI [--set SYMBOL=VALUE ...] [--patch-set PROPERTY=VALUE[@BLOCK] ...]
           [--patch-get [PROPERTY][@BLOCK] ...] [--plugin URI ...]
           --in IN.wav --out OUT.wav [--rate R] [--block N | --varying-blocks MAX] [--zero-blocks K]
           [--format float|16|24] [--notify FILE|-] [--state-save DIR [--state-label LABEL]]
           [--state-restore DIR] [--levels] [--bundle DIR ...] [--worker threaded|sync|none|refuse|held]
           [--worker-refuse N] [--in-place] [--late-connect] [--null-atoms] [--no-log] [--no-options]
           [--lv2file-features] [--nan-fill] [--rt-check] [--verbose]
  vornhost --list [--bundle DIR ...]
  vornhost --make-test-wav OUT.wav [--channels N] [--seconds S] [--rate R] [--format float|16|24]
  vornhost --wav-info FILE.wav
  vornhost --compare A.wav B.wav [--tolerance T]
Each --set, --patch-set and --patch-get applies to the --plugin before it.)";

struct Stage
{
    std::string uri;
    std::vector<std::pair<std::string, float>> controls;
    struct Patch
    {
        bool get;
        std::string property;
        std::string value;
        std::uint64_t block;
    };
    std::vector<Patch> patches;
};

[[noreturn]] void Fail(const std::string& message)
{
    std::cerr << "vornhost: " << message << "\n";
    std::exit(2);
}

std::uint64_t SplitBlock(std::string& text)
{
    const auto at = text.rfind('@');
    if (at == std::string::npos)
        return 0;
    const std::string n = text.substr(at + 1);
    text.resize(at);
    char* end = nullptr;
    const unsigned long long b = std::strtoull(n.c_str(), &end, 10);
    if (n.empty() || *end)
        Fail("bad block number '" + n + "'");
    return b;
}

std::string PropertyUri(const std::string& pluginUri, const std::string& property)
{
    if (!property.empty() && property[0] == '#')
        return pluginUri + property;
    return property;
}

PatchValue ParseValue(Host& host, const std::string& property, const std::string& text)
{
    const std::string range = host.PropertyRange(property);
    auto number = [&](double& out) {
        char* end = nullptr;
        out = std::strtod(text.c_str(), &end);
        return !text.empty() && *end == 0;
    };
    double v = 0;
    if (range == LV2_ATOM__Path)
        return PatchValue::Path(fs::absolute(text).lexically_normal().string());
    if (range == LV2_ATOM__String)
        return PatchValue::String(text);
    if (range == LV2_ATOM__URI)
        return PatchValue::Uri(text);
    if (range == LV2_ATOM__URID)
        return PatchValue::Urid(text);
    if (range == LV2_ATOM__Bool)
        return PatchValue::Bool(text == "true" || text == "1");
    if (range == LV2_ATOM__Float && number(v))
        return PatchValue::Float(static_cast<float>(v));
    if (range == LV2_ATOM__Double && number(v))
        return PatchValue::Double(v);
    if (range == LV2_ATOM__Int && number(v))
        return PatchValue::Int(static_cast<std::int32_t>(v));
    if (range == LV2_ATOM__Long && number(v))
        return PatchValue::Long(static_cast<std::int64_t>(v));
    if (range == LV2_ATOM__Vector)
    {
        std::vector<float> values;
        std::stringstream ss(text);
        std::string item;
        while (std::getline(ss, item, ','))
            values.push_back(std::strtof(item.c_str(), nullptr));
        return PatchValue::Vector(values);
    }
    if (!range.empty())
        Fail("value '" + text + "' does not fit the range <" + range + "> of <" + property + ">");
    if (number(v))
        return PatchValue::Float(static_cast<float>(v));
    if (!text.empty() && text[0] == '/')
        return PatchValue::Path(text);
    return PatchValue::String(text);
}

std::string Db(double linear)
{
    char buf[32];
    if (linear <= 0)
        return "-inf dB";
    std::snprintf(buf, sizeof buf, "%.2f dB", 20 * std::log10(linear));
    return buf;
}

void PrintLevels(const std::string& what, const Levels& l)
{
    std::printf("%-40s peak %.6f (%s)  rms %.6f (%s)%s\n", what.c_str(), l.peak, Db(l.peak).c_str(), l.rms,
                Db(l.rms).c_str(), l.finite ? "" : "  NON-FINITE SAMPLES");
}

int MakeTestWav(const std::string& path, int channels, double seconds, double rate, SampleFormat format)
{
    AudioData a;
    a.sampleRate = rate;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    a.channels.assign(channels, std::vector<float>(frames));
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double envelope = std::exp(-3.0 * std::fmod(t, 0.5));  // a pluck every half second
        noise = noise * 1664525u + 1013904223u;
        const double n = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
        for (int c = 0; c < channels; ++c)
        {
            const double f = 110.0 * (c + 1);
            a.channels[c][i] = static_cast<float>(
                0.4 * envelope * (std::sin(2 * M_PI * f * t) + 0.3 * std::sin(2 * M_PI * 3 * f * t)) + n);
        }
    }
    WriteWav(path, a, format);
    return 0;
}

// Two files agree when they have the same shape and no sample differs by more
// than the tolerance; the largest difference is printed either way.
int CompareWavs(const std::string& pathA, const std::string& pathB, double tolerance)
{
    const AudioData a = ReadWav(pathA);
    const AudioData b = ReadWav(pathB);
    if (a.ChannelCount() != b.ChannelCount() || a.Frames() != b.Frames() || a.sampleRate != b.sampleRate)
    {
        std::printf("%s and %s differ in shape: %zu/%zu channel(s), %zu/%zu frames, %.0f/%.0f Hz\n", pathA.c_str(),
                    pathB.c_str(), a.ChannelCount(), b.ChannelCount(), a.Frames(), b.Frames(), a.sampleRate,
                    b.sampleRate);
        return 1;
    }
    double largest = 0;
    std::size_t atChannel = 0, atFrame = 0;
    bool finite = true;
    for (std::size_t c = 0; c < a.ChannelCount(); ++c)
        for (std::size_t i = 0; i < a.Frames(); ++i)
        {
            const double x = a.channels[c][i], y = b.channels[c][i];
            finite = finite && std::isfinite(x) && std::isfinite(y);
            const double d = std::fabs(x - y);
            if (d > largest || std::isnan(d))
            {
                largest = d;
                atChannel = c;
                atFrame = i;
            }
        }
    const bool agree = finite && largest <= tolerance;
    std::printf("%s vs %s: %zu channel(s), %zu frames, largest difference %.3g (channel %zu, frame %zu), "
                "tolerance %.3g: %s\n",
                pathA.c_str(), pathB.c_str(), a.ChannelCount(), a.Frames(), largest, atChannel, atFrame, tolerance,
                agree ? "agree" : (finite ? "DIFFER" : "NON-FINITE"));
    return agree ? 0 : 1;
}

int WavInfo(const std::string& path)
{
    AudioData a = ReadWav(path);
    const Levels l = Measure(a);
    std::printf("%s: %zu channel(s), %.0f Hz, %zu frames, peak %.6f, rms %.6f, %s\n", path.c_str(), a.ChannelCount(),
                a.sampleRate, a.Frames(), l.peak, l.rms, l.finite ? "finite" : "NON-FINITE");
    return l.finite ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<Stage> stages;
    std::vector<std::string> bundles;
    std::string in, out, notifyPath, stateSave, stateLabel, stateRestore, makeWav, wavInfo, compareA, compareB;
    double rate = 0, tolerance = 0;
    std::uint32_t block = 256, varyingMax = 0, zeroBlocks = 0;
    int channels = 1;
    double seconds = 1.0;
    SampleFormat format = SampleFormat::Float32;
    bool levels = false, list = false, rtCheck = false, verbose = false, nanFill = false;
    InstanceOptions options;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail(a + " needs a value");
            return argv[++i];
        };
        auto needStage = [&]() -> Stage& {
            if (stages.empty())
                Fail(a + " must follow a --plugin");
            return stages.back();
        };
        if (a == "--plugin")
            stages.push_back(Stage{next(), {}, {}});
        else if (a == "--set")
        {
            const std::string v = next();
            const auto eq = v.find('=');
            if (eq == std::string::npos)
                Fail("--set takes SYMBOL=VALUE");
            needStage().controls.emplace_back(v.substr(0, eq), std::strtof(v.c_str() + eq + 1, nullptr));
        }
        else if (a == "--patch-set")
        {
            std::string v = next();
            const std::uint64_t b = SplitBlock(v);
            const auto eq = v.find('=');
            if (eq == std::string::npos)
                Fail("--patch-set takes PROPERTY=VALUE[@BLOCK]");
            needStage().patches.push_back({false, v.substr(0, eq), v.substr(eq + 1), b});
        }
        else if (a == "--patch-get")
        {
            std::string v = next();
            const std::uint64_t b = SplitBlock(v);
            needStage().patches.push_back({true, v, "", b});
        }
        else if (a == "--in")
            in = next();
        else if (a == "--out")
            out = next();
        else if (a == "--rate")
            rate = std::strtod(next().c_str(), nullptr);
        else if (a == "--block")
            block = static_cast<std::uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
        else if (a == "--varying-blocks")
            varyingMax = static_cast<std::uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
        else if (a == "--zero-blocks")
            zeroBlocks = static_cast<std::uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
        else if (a == "--format")
        {
            if (!ParseSampleFormat(next(), format))
                Fail("--format takes float, 16 or 24");
        }
        else if (a == "--notify")
            notifyPath = next();
        else if (a == "--state-save")
            stateSave = next();
        else if (a == "--state-label")
            stateLabel = next();
        else if (a == "--state-restore")
            stateRestore = next();
        else if (a == "--levels")
            levels = true;
        else if (a == "--bundle")
            bundles.push_back(next());
        else if (a == "--worker")
        {
            if (!ParseWorkerMode(next().c_str(), options.worker))
                Fail("--worker takes threaded, sync, none, refuse or held");
        }
        else if (a == "--worker-refuse")
        {
            const std::string n = next();
            char* end = nullptr;
            const unsigned long count = std::strtoul(n.c_str(), &end, 10);
            if (n.empty() || *end || n[0] == '-' || count > 1000000)
                Fail("--worker-refuse takes a count of requests");
            options.refuseRequests = static_cast<std::uint32_t>(count);
        }
        else if (a == "--nan-fill")
            nanFill = true;
        else if (a == "--in-place")
            options.inPlace = true;
        else if (a == "--late-connect")
            options.connectAfterActivate = true;
        else if (a == "--null-atoms")
            options.atomPortsUnconnected = true;
        else if (a == "--no-log")
            options.giveLog = false;
        else if (a == "--no-options")
            options.giveOptions = false;
        else if (a == "--lv2file-features")
        {
            options.nullUriEntry = true;
            options.unmapNullData = true;
            options.garbageWorkerEntry = true;
            options.giveLog = false;
            options.worker = WorkerMode::None;
        }
        else if (a == "--rt-check")
            rtCheck = true;
        else if (a == "--verbose")
            verbose = true;
        else if (a == "--list")
            list = true;
        else if (a == "--make-test-wav")
            makeWav = next();
        else if (a == "--wav-info")
            wavInfo = next();
        else if (a == "--compare")
        {
            compareA = next();
            compareB = next();
        }
        else if (a == "--tolerance")
            tolerance = std::strtod(next().c_str(), nullptr);
        else if (a == "--channels")
            channels = std::atoi(next().c_str());
        else if (a == "--seconds")
            seconds = std::strtod(next().c_str(), nullptr);
        else if (a == "--help" || a == "-h")
        {
            std::puts(kUsage);
            return 0;
        }
        else
            Fail("unknown option " + a + "\n" + kUsage);
    }

    try
    {
        if (!makeWav.empty())
            return MakeTestWav(makeWav, channels, seconds, rate > 0 ? rate : 48000, format);
        if (!wavInfo.empty())
            return WavInfo(wavInfo);
        if (!compareA.empty())
            return CompareWavs(compareA, compareB, tolerance);
        if (list)
        {
            Host host(bundles);
            for (const std::string& uri : host.PluginUris())
                std::puts(uri.c_str());
            return 0;
        }
        if (stages.empty() || in.empty() || out.empty())
            Fail(std::string("--plugin, --in and --out are needed\n") + kUsage);

        AudioData input = ReadWav(in);
        if (rate > 0)
            input.sampleRate = rate;
        options.sampleRate = input.sampleRate;
        options.maxBlock = varyingMax ? varyingMax : block;
        options.nominalBlock = varyingMax ? -1 : static_cast<std::int32_t>(block);
        options.minBlock = 0;
        options.nanFill = nanFill;

        Host host(bundles);
        host.Log().SetEcho(verbose);
        Chain chain(host, options);
        for (Stage& s : stages)
        {
            PluginInstance& p = chain.Add(s.uri);
            for (auto& [symbol, value] : s.controls)
                p.SetControl(symbol, value);
        }
        if (!stateRestore.empty())
        {
            for (std::size_t i = 0; i < chain.Size(); ++i)
            {
                const std::string dir = chain.Size() == 1
                                            ? stateRestore
                                            : (fs::path(stateRestore) / ("stage" + std::to_string(i))).string();
                StatePtr state = host.LoadState(dir);
                if (!state)
                    Fail("no state in " + dir);
                chain.Stage(i).RestoreState(state.get());
            }
        }

        BlockPlan plan = varyingMax ? BlockPlan::Varying(varyingMax, 1, zeroBlocks) : BlockPlan::Fixed(block);
        if (rtCheck && !rt::Available())
            Fail("the real-time check is not available in this build");
        rt::Reset();
        finite::Reset();
        std::vector<Levels> stageLevels;
        AudioData output = chain.Process(input, plan, &stageLevels, [&](std::uint64_t b, std::uint32_t) {
            for (std::size_t i = 0; i < chain.Size(); ++i)
            {
                for (const Stage::Patch& patch : stages[i].patches)
                {
                    if (patch.block != b)
                        continue;
                    PluginInstance& p = chain.Stage(i);
                    const std::string prop = PropertyUri(p.Uri(), patch.property);
                    if (patch.get)
                        p.PatchGet(prop);
                    else
                        p.PatchSet(prop, ParseValue(host, prop, patch.value));
                }
            }
        });
        const rt::Report report = rt::Snapshot();
        // Let the workers finish and the plug-ins report what they did: empty
        // blocks, as a host runs while its transport stands still.
        for (int round = 0; round < 4; ++round)
        {
            for (std::size_t i = 0; i < chain.Size(); ++i)
            {
                chain.Stage(i).GetWorker().WaitIdle();
                chain.Stage(i).Run(0);
            }
        }
        WriteWav(out, output, format);

        if (!notifyPath.empty())
        {
            std::ofstream file;
            std::ostream* os = &std::cout;
            if (notifyPath != "-")
            {
                file.open(notifyPath);
                if (!file)
                    Fail("cannot write " + notifyPath);
                os = &file;
            }
            for (std::size_t i = 0; i < chain.Size(); ++i)
                for (const Notification& n : chain.Stage(i).Notifications())
                    *os << "{\"stage\": " << i << ", \"plugin\": " << JsonString(chain.Stage(i).Uri())
                        << ", \"block\": " << n.block << ", \"frame\": " << n.frame << ", \"event\": " << n.json
                        << "}\n";
        }
        if (!stateSave.empty())
        {
            for (std::size_t i = 0; i < chain.Size(); ++i)
            {
                const std::string dir =
                    chain.Size() == 1 ? stateSave : (fs::path(stateSave) / ("stage" + std::to_string(i))).string();
                chain.Stage(i).SaveState(dir, stateLabel);
            }
        }
        if (levels)
        {
            PrintLevels("input", Measure(input));
            for (std::size_t i = 0; i < stageLevels.size(); ++i)
                PrintLevels("stage " + std::to_string(i) + " " + chain.Stage(i).Uri(), stageLevels[i]);
        }
        for (const LogEntry& e : host.Log().Entries())
            if (e.level == LogLevel::Error && !verbose)
                std::fprintf(stderr, "[error] %s", e.text.c_str());
        if (rtCheck)
        {
            std::printf("real-time check: %s\n", report.Text().c_str());
            if (report.Total() != 0)
                return 3;
        }
        const finite::Report lost = finite::Snapshot();
        if (lost.blocks != 0)
        {
            std::fprintf(stderr, "vornhost: %llu blocks with a non-finite output, the first %s\n",
                         static_cast<unsigned long long>(lost.blocks), lost.first.c_str());
            return 1;
        }
        return Measure(output).finite ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        Fail(e.what());
    }
}
