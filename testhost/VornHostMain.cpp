// vornhost: runs LV2 plug-ins from their bundles over a WAV file, the way the
// plug-in tests do. See testhost/README.md for every option. The command line
// is read in VornHostOptions.cpp, the WAV tools are VornHostWavTools.cpp; here
// a run goes: the chain set up, the input processed with the patches sent on
// their blocks, the plug-ins left to settle, then the output, notifications,
// states and levels written and the checks reported.
#include <lv2/atom/atom.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "testhost/Chain.h"
#include "testhost/FiniteCheck.h"
#include "testhost/RtCheck.h"
#include "testhost/VornHostOptions.h"
#include "testhost/VornHostWavTools.h"

using namespace vorn::host;
using namespace vorn::host::cli;
namespace fs = std::filesystem;

namespace {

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

// The folder of stage i's state: the folder itself for a single plug-in.
std::string StageStateDir(const Chain& chain, const std::string& dir, std::size_t i)
{
    return chain.Size() == 1 ? dir : (fs::path(dir) / ("stage" + std::to_string(i))).string();
}

// The tools that run no plug-in; false when none was asked for.
bool RunTool(const Options& o, int& result)
{
    if (!o.makeWav.empty())
        result = MakeTestWav(o.makeWav, o.channels, o.seconds, o.rate > 0 ? o.rate : 48000, o.format);
    else if (!o.wavInfo.empty())
        result = WavInfo(o.wavInfo);
    else if (!o.compareA.empty())
        result = CompareWavs(o.compareA, o.compareB, o.tolerance);
    else if (o.list)
    {
        Host host(o.bundles);
        for (const std::string& uri : host.PluginUris())
            std::puts(uri.c_str());
        result = 0;
    }
    else
        return false;
    return true;
}

// The plug-ins instantiated in order with their controls, and their states restored.
void SetUpStages(Host& host, Chain& chain, const Options& o)
{
    for (const Stage& s : o.stages)
    {
        PluginInstance& p = chain.Add(s.uri);
        for (auto& [symbol, value] : s.controls)
            p.SetControl(symbol, value);
    }
    if (o.stateRestore.empty())
        return;
    for (std::size_t i = 0; i < chain.Size(); ++i)
    {
        const std::string dir = StageStateDir(chain, o.stateRestore, i);
        StatePtr state = host.LoadState(dir);
        if (!state)
            Fail("no state in " + dir);
        chain.Stage(i).RestoreState(state.get());
    }
}

// Before block b: each stage's patches for that block, in the order given.
void SendPatches(Host& host, Chain& chain, const std::vector<Stage>& stages, std::uint64_t b)
{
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
}

// Let the workers finish and the plug-ins report what they did: empty
// blocks, as a host runs while its transport stands still.
void Settle(Chain& chain)
{
    for (int round = 0; round < 4; ++round)
    {
        for (std::size_t i = 0; i < chain.Size(); ++i)
        {
            chain.Stage(i).GetWorker().WaitIdle();
            chain.Stage(i).Run(0);
        }
    }
}

// Every stage's notifications, one JSON object a line, to the file or "-" (standard output).
void WriteNotifications(Chain& chain, const std::string& path)
{
    std::ofstream file;
    std::ostream* os = &std::cout;
    if (path != "-")
    {
        file.open(path);
        if (!file)
            Fail("cannot write " + path);
        os = &file;
    }
    for (std::size_t i = 0; i < chain.Size(); ++i)
        for (const Notification& n : chain.Stage(i).Notifications())
            *os << "{\"stage\": " << i << ", \"plugin\": " << JsonString(chain.Stage(i).Uri())
                << ", \"block\": " << n.block << ", \"frame\": " << n.frame << ", \"event\": " << n.json << "}\n";
}

// The checks' verdict: 3 for real-time faults (when asked), 1 for non-finite output, else 0.
int Verdict(const Options& o, const rt::Report& report, const AudioData& output)
{
    if (o.rtCheck)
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

int RunChain(const Options& o)
{
    if (o.stages.empty() || o.in.empty() || o.out.empty())
        Fail(std::string("--plugin, --in and --out are needed\n") + kUsage);

    AudioData input = ReadWav(o.in);
    if (o.rate > 0)
        input.sampleRate = o.rate;
    InstanceOptions options = o.instance;
    options.sampleRate = input.sampleRate;
    options.maxBlock = o.varyingMax ? o.varyingMax : o.block;
    options.nominalBlock = o.varyingMax ? -1 : static_cast<std::int32_t>(o.block);
    options.minBlock = 0;
    options.nanFill = o.nanFill;

    Host host(o.bundles);
    host.Log().SetEcho(o.verbose);
    Chain chain(host, options);
    SetUpStages(host, chain, o);

    BlockPlan plan = o.varyingMax ? BlockPlan::Varying(o.varyingMax, 1, o.zeroBlocks) : BlockPlan::Fixed(o.block);
    if (o.rtCheck && !rt::Available())
        Fail("the real-time check is not available in this build");
    rt::Reset();
    finite::Reset();
    std::vector<Levels> stageLevels;
    AudioData output = chain.Process(input, plan, &stageLevels,
                                     [&](std::uint64_t b, std::uint32_t) { SendPatches(host, chain, o.stages, b); });
    const rt::Report report = rt::Snapshot();
    Settle(chain);
    WriteWav(o.out, output, o.format);

    if (!o.notifyPath.empty())
        WriteNotifications(chain, o.notifyPath);
    if (!o.stateSave.empty())
        for (std::size_t i = 0; i < chain.Size(); ++i)
            chain.Stage(i).SaveState(StageStateDir(chain, o.stateSave, i), o.stateLabel);
    if (o.levels)
    {
        PrintLevels("input", Measure(input));
        for (std::size_t i = 0; i < stageLevels.size(); ++i)
            PrintLevels("stage " + std::to_string(i) + " " + chain.Stage(i).Uri(), stageLevels[i]);
    }
    for (const LogEntry& e : host.Log().Entries())
        if (e.level == LogLevel::Error && !o.verbose)
            std::fprintf(stderr, "[error] %s", e.text.c_str());
    return Verdict(o, report, output);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseArguments(argc, argv);
    if (options.help)
    {
        std::puts(kUsage);
        return 0;
    }
    try
    {
        int result = 0;
        if (RunTool(options, result))
            return result;
        return RunChain(options);
    }
    catch (const std::exception& e)
    {
        Fail(e.what());
    }
}
