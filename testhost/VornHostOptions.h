// vornhost's command line, read once into what each option asks for (see
// testhost/README.md for every option).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testhost/PluginInstance.h"
#include "testhost/WavFile.h"

namespace vorn::host::cli {

extern const char* const kUsage;

// One --plugin with the --set, --patch-set and --patch-get that follow it.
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

struct Options
{
    std::vector<Stage> stages;
    std::vector<std::string> bundles;
    std::string in, out, notifyPath, stateSave, stateLabel, stateRestore, makeWav, wavInfo, compareA, compareB;
    double rate = 0, tolerance = 0;
    std::uint32_t block = 256, varyingMax = 0, zeroBlocks = 0;
    int channels = 1;
    double seconds = 1.0;
    SampleFormat format = SampleFormat::Float32;
    bool levels = false, list = false, rtCheck = false, verbose = false, nanFill = false, help = false;
    InstanceOptions instance;
};

// Prints "vornhost: MESSAGE" and exits with 2.
[[noreturn]] void Fail(const std::string& message);

// Reads the arguments; a malformed or unknown one fails. Stops at --help.
Options ParseArguments(int argc, char** argv);

}  // namespace vorn::host::cli
