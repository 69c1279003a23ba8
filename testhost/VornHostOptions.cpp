/*
 * Turns the command line into one Options value in a single pass from left to right.
 * ParseArguments offers each argument to the stage, run and instance parsers in turn, and they
 * pull the values they need through a shared callback that moves the argument index on. Controls
 * and patches go to the last stage added, so their place after a --plugin matters. Errors go to
 * Fail, which ends the process, so a parser returns false only for an option it does not know.
 */
#include "testhost/VornHostOptions.h"

#include <cstdlib>
#include <functional>
#include <iostream>

namespace vorn::host::cli {

const char* const kUsage = R"(usage:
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

// Exit code 2 keeps errors apart from the 1 and 3 that the checks of a run return. std::exit does
// not unwind the stack, so the callers' local objects are not destroyed.
void Fail(const std::string& message)
{
    std::cerr << "vornhost: " << message << "\n";
    std::exit(2);
}

namespace {

// Cuts "@BLOCK" off the end of a patch argument and returns the block (0 without one).
std::uint64_t SplitBlock(std::string& text)
{
    // The last '@' counts, so a value that holds one itself needs a block after it: "#name=a@b@0"
    // leaves "#name=a@b" and returns 0, while "#name=a@b" fails on the block "b".
    const auto at = text.rfind('@');
    if (at == std::string::npos)
        return 0;
    const std::string n = text.substr(at + 1);
    text.resize(at);
    char* end = nullptr;
    const unsigned long long b = std::strtoull(n.c_str(), &end, 10);
    // An empty number has to be tested apart, since strtoull then stops at the terminating zero
    // just as it does after a good number.
    if (n.empty() || *end)
        Fail("bad block number '" + n + "'");
    return b;
}

// The options that set up the plug-in instances as a host would (or would not).
bool ParseInstanceOption(const std::string& a, const std::function<std::string()>& next, InstanceOptions& options)
{
    if (a == "--worker")
    {
        if (!ParseWorkerMode(next().c_str(), options.worker))
            Fail("--worker takes threaded, sync, none, refuse or held");
    }
    else if (a == "--worker-refuse")
    {
        const std::string n = next();
        char* end = nullptr;
        const unsigned long count = std::strtoul(n.c_str(), &end, 10);
        // strtoul accepts a minus sign and wraps the result, hence the test of the first
        // character; the upper limit also keeps the count within 32 bits for the cast.
        if (n.empty() || *end || n[0] == '-' || count > 1000000)
            Fail("--worker-refuse takes a count of requests");
        options.refuseRequests = static_cast<std::uint32_t>(count);
    }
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
        // Several fields are set at once, so the order on the command line counts: a --worker
        // after this option replaces None, one before it is lost.
        options.nullUriEntry = true;
        options.unmapNullData = true;
        options.garbageWorkerEntry = true;
        options.giveLog = false;
        options.worker = WorkerMode::None;
    }
    else
        return false;
    return true;
}

// The options of the plug-in chain: its stages, their controls and patches.
bool ParseStageOption(const std::string& a, const std::function<std::string()>& next, std::vector<Stage>& stages)
{
    // The reference is good until the next push_back on stages, so it is used at once. Fail does
    // not return, so back() is not reached on an empty list.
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
        // The block comes off before the split at the first '=', so "#file=/a=b.wav@3" gives
        // property "#file", value "/a=b.wav" and block 3.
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
    else
        return false;
    return true;
}

// The files, the block sizes and what is reported; the tools' options.
bool ParseRunOption(const std::string& a, const std::function<std::string()>& next, Options& o)
{
    // In a run, a --rate or --varying-blocks of 0 acts as if the option were left out: the input's
    // own rate, or fixed blocks of --block frames.
    if (a == "--in")
        o.in = next();
    else if (a == "--out")
        o.out = next();
    else if (a == "--rate")
        o.rate = std::strtod(next().c_str(), nullptr);
    else if (a == "--block")
        o.block = static_cast<std::uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "--varying-blocks")
        o.varyingMax = static_cast<std::uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "--zero-blocks")
        o.zeroBlocks = static_cast<std::uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "--format")
    {
        if (!ParseSampleFormat(next(), o.format))
            Fail("--format takes float, 16 or 24");
    }
    else if (a == "--notify")
        o.notifyPath = next();
    else if (a == "--state-save")
        o.stateSave = next();
    else if (a == "--state-label")
        o.stateLabel = next();
    else if (a == "--state-restore")
        o.stateRestore = next();
    else if (a == "--levels")
        o.levels = true;
    else if (a == "--bundle")
        o.bundles.push_back(next());
    else if (a == "--nan-fill")
        o.nanFill = true;
    else if (a == "--rt-check")
        o.rtCheck = true;
    else if (a == "--verbose")
        o.verbose = true;
    else if (a == "--list")
        o.list = true;
    else if (a == "--make-test-wav")
        o.makeWav = next();
    else if (a == "--wav-info")
        o.wavInfo = next();
    else if (a == "--compare")
    {
        o.compareA = next();
        o.compareB = next();
    }
    else if (a == "--tolerance")
        o.tolerance = std::strtod(next().c_str(), nullptr);
    else if (a == "--channels")
        o.channels = std::atoi(next().c_str());
    else if (a == "--seconds")
        o.seconds = std::strtod(next().c_str(), nullptr);
    else
        return false;
    return true;
}

}  // namespace

Options ParseArguments(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const std::function<std::string()> next = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail(a + " needs a value");
            // Moving the loop's own index makes the loop skip the value: for "--in a.wav --levels"
            // i goes from 1 to 2 here and the loop goes on at 3. The value is taken as it stands,
            // even when it starts with dashes.
            return argv[++i];
        };
        if (a == "--help" || a == "-h")
        {
            o.help = true;
            return o;
        }
        // A parser that does not know the option returns false before it calls next, so the
        // argument index has not moved when the following parser tries.
        if (!ParseStageOption(a, next, o.stages) && !ParseRunOption(a, next, o) &&
            !ParseInstanceOption(a, next, o.instance))
            Fail("unknown option " + a + "\n" + kUsage);
    }
    return o;
}

}  // namespace vorn::host::cli
