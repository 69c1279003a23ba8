// The shared amplifier models through the plug-in, against the model runtime's
// own command-line runner: with the gate off, no tone stack, 0 dB gains and
// input calibration off, the plug-in's output is model-run's output times the
// output calibration gain, in every block pattern and in both library builds.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/Uris.h"
#include "plugins/neural/nam/NamCalibration.h"
#include "plugins/neural/nam/NeuralAudioDsp.h"
#include "plugins/neural/nam/tests/NamHost.h"
#include "plugins/neural/nam/tests/NamTestFiles.h"
#include "testsupport/SharedFiles.h"

// The child started in RunProgram gets this environment unchanged; POSIX leaves it to the program
// to declare the variable.
extern char** environ;

namespace vorn::test {
namespace {
// Reads raw floats in the machine's own byte order. A file that cannot be opened gives an empty
// vector rather than an error, so the test compares lengths before samples; a partial float at the
// end is dropped.
std::vector<float> ReadF32(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> out;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof(v)))
        out.push_back(v);
    return out;
}

// Whether the main bundle names the x86-64-v3 library (sanitizer builds, and
// CPUs without it, lay out the baseline library there too).
bool MainBundleIsV3()
{
    std::ifstream manifest(std::filesystem::path(MainBundle()) / "manifest.ttl");
    const std::string text((std::istreambuf_iterator<char>(manifest)), std::istreambuf_iterator<char>());
    // The closing bracket ends a URI in the manifest, so only a reference to exactly that library
    // file matches.
    return text.find("x86-64-v3.so>") != std::string::npos;
}

// Runs a program with its arguments (no shell); its exit status.
int RunProgram(const std::vector<std::string>& args)
{
    // These pointers lead into the strings of args, which must stay alive until the program has
    // been spawned. The list must hold at least the program itself.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    // No search through PATH takes place, so the first argument must be a path. A failed spawn and
    // a child ended by a signal both give -1, which no normal exit status can be.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The output calibration gain the plug-in applies to this model in mode 0.
float OutputGain(const std::filesystem::path& model)
{
    // Loading may print to standard output; the capture lasts until the function returns.
    StdoutCapture quiet;
    auto dsp = get_dsp_ex(model, 1.0f, 48000, 64, 64);
    return nam_impl::CalculateNamVolumeAdjustments(dsp.get(), {false, -6.0f, 0}).outputGain;
}

// One block pattern for both sides. In the varying case model-run keeps to blocks of 64 while the
// plug-in's change size up to 256, so a match also shows that the output does not depend on how
// the input is cut.
struct BlockCase
{
    const char* name;
    std::uint32_t modelRunBlock;
    std::uint32_t maxBlock;
    bool varying;
};

// Pairs a plug-in library with the runner it is compared with, so that rounding differences
// between instruction sets stay out of the tight comparison.
struct Build
{
    const char* name;
    host::Host& (*host)();
    const char* modelRun;
};

class SharedModels : public testing::TestWithParam<const char*>
{};

TEST_P(SharedModels, PluginOutputIsTheRuntimesTimesTheOutputCalibration)
{
    VORN_REQUIRE_BUNDLE(MainBundle());
    const auto model = SharedModel(GetParam());
    const auto input = SharedModel("reference/input_48k_2s.f32");
    VORN_REQUIRE_SHARED_MODEL(model);
    VORN_REQUIRE_SHARED_MODEL(input);
    const std::vector<float> in = ReadF32(input);
    const float gain = OutputGain(model);
    TempDir dir;

    // Each plug-in library against model-run of the same instruction set.
    const bool v3 = MainBundleIsV3();
    // When the main bundle holds the baseline library, both entries use the same runner and the
    // comparison between builds at the end expects next to no difference.
    const Build builds[] = {
        {v3 ? "x86-64-v3" : "main (baseline library)", &MainHost, v3 ? "model-run-v3" : "model-run"},
        {"baseline", &BaselineHost, "model-run"}};
    const BlockCase blocks[] = {{"64", 64, 64, false}, {"256", 256, 256, false}, {"varying", 64, 256, true}};
    std::vector<std::vector<float>> perBuild;
    for (const Build& build : builds)
    {
        for (const BlockCase& b : blocks)
        {
            SCOPED_TRACE(std::string(build.name) + ", blocks " + b.name);
            // One file for each build and pattern, so no run reads another's result. The spaces
            // and brackets a build name may have need no quoting because no shell is involved.
            const auto reference = dir.Path() / (std::string(build.name) + "-" + b.name + ".f32");
            ASSERT_EQ(RunProgram({std::string(VORN_BIN_DIR) + "/" + build.modelRun, model.string(), input.string(),
                                  reference.string(), "--block", std::to_string(b.modelRunBlock), "--max-block",
                                  std::to_string(b.maxBlock)}),
                      0);
            const std::vector<float> expected = ReadF32(reference);
            ASSERT_EQ(expected.size(), in.size());

            host::PluginInstance p(build.host(), kNamUri, NamOptions(b.maxBlock));
            SetNeutral(p);
            {
                StdoutCapture quiet;
                LoadModel(p, model.string());
            }
            // Without a loaded model the samples below would say nothing about the runtime, so the
            // case stops here.
            ASSERT_NE(p.Control("model_type"), 0.0f);
            const std::vector<float> out =
                Process(p, in, b.varying ? host::BlockPlan::Varying(b.maxBlock) : host::BlockPlan::Fixed(b.maxBlock),
                        [](std::uint64_t) {});
            // The largest difference and its place are kept so that a failure gives one message
            // instead of one for each sample.
            double worst = 0.0;
            std::size_t at = 0;
            for (std::size_t i = 0; i < out.size(); ++i)
            {
                const double d = std::fabs(out[i] - expected[i] * gain);
                if (d > worst)
                {
                    worst = d;
                    at = i;
                }
            }
            // The limit grows with the gain because the expected samples were multiplied by it: at
            // a gain of 0.5 it is 5e-7, still 1e-6 of model-run's own scale.
            EXPECT_LE(worst, 1e-6 * gain) << "largest difference at sample " << at;
            // Only the fixed blocks of 64 are kept, one output for each build, which is why
            // exactly two are expected below.
            if (!b.varying && b.maxBlock == 64)
                perBuild.push_back(out);
        }
    }
    ASSERT_EQ(perBuild.size(), 2u);
    double worst = 0.0;
    for (std::size_t i = 0; i < perBuild[0].size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(perBuild[0][i] - perBuild[1][i])));
    // Looser than the limit against model-run, since different instruction sets may round
    // differently, and absolute rather than scaled by the gain.
    EXPECT_LE(worst, 1e-4) << "the two builds";
}

INSTANTIATE_TEST_SUITE_P(NamSharedModels, SharedModels, testing::Values("nam/wavenet_a1_standard.nam", "nam/lstm.nam"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores:
                             // "nam/lstm.nam" becomes "lstm". The cast below keeps a negative char
                             // from reaching isalnum, where it would be undefined.
                             std::string name = std::filesystem::path(info.param).stem().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace
}  // namespace vorn::test
