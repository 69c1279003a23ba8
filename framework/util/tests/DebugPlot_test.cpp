#include "framework/util/DebugPlot.h"

#include "framework/util/tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kScript = "set title 'Debug Plot'\n"
                            "set xlabel 'Index'\n"
                            "set ylabel 'Value'\n"
                            "set grid\n"
                            "plot 'debug_data.tmp' with linespoints title 'Data'\n"
                            "pause mouse close\n";

// Stands in for gnuplot: records where and how it was started, then stays
// alive until the test releases it, so the test can see that the caller did
// not wait for it.
const std::string kFakeGnuplot = R"SH(#!/bin/sh
PATH=/usr/bin:/bin
log="$VORN_FAKE_GNUPLOT_LOG"
{
  echo "cwd=$(pwd -P)"
  echo "argc=$#"
  for a in "$@"; do echo "arg=$a"; done
  echo "stdin=$(readlink /proc/self/fd/0)"
} > "$log.part"
mv "$log.part" "$log"
i=0
while [ ! -e "$log.release" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
touch "$log.done"
)SH";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text, fs::perms mode)
{
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

// Liveness only: waits up to 10 s for a file to appear.
bool AppearsSoon(const fs::path& path)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool NoChildProcessesLeft()
{
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// A working folder as the current directory and a PATH of test folders, both
// restored afterwards.
class DebugPlotTest : public testing::Test
{
protected:
    void SetUp() override
    {
        work = scratch.Path() / "work";
        bin = scratch.Path() / "bin";
        fs::create_directories(work);
        fs::create_directories(bin);
        log = scratch.Path() / "gnuplot.log";
        previousDirectory = fs::current_path();
        fs::current_path(work);
        if (const char* path = getenv("PATH"))
            previousPath = path;
        setenv("PATH", bin.c_str(), 1);
        setenv("VORN_FAKE_GNUPLOT_LOG", log.c_str(), 1);
    }

    void TearDown() override
    {
        // Let a still-waiting stand-in finish before its folder goes.
        std::ofstream(log.string() + ".release");
        if (fs::exists(log))
            AppearsSoon(log.string() + ".done");
        fs::current_path(previousDirectory);
        if (previousPath)
            setenv("PATH", previousPath->c_str(), 1);
        else
            unsetenv("PATH");
        unsetenv("VORN_FAKE_GNUPLOT_LOG");
    }

    void InstallFakeGnuplot(const fs::path& folder) { WriteFile(folder / "gnuplot", kFakeGnuplot, fs::perms(0755)); }

    void Release() { std::ofstream(log.string() + ".release"); }

    // For tests that released the stand-in up front: runs `call`, which must
    // start it, and waits until that run of it has finished.
    template <typename Call>
    void PlotAndWait(Call call)
    {
        fs::remove(log);
        fs::remove(log.string() + ".done");
        call();
        ASSERT_TRUE(AppearsSoon(log.string() + ".done")) << "gnuplot was not started";
    }

    std::string ExpectedLog() const
    {
        return "cwd=" + work.string() + "\nargc=1\narg=plot_script.gnu\nstdin=/dev/null\n";
    }

    // Runs `call` and returns what it wrote to standard error.
    template <typename Call>
    static std::string StandardErrorOf(Call call)
    {
        testing::internal::CaptureStderr();
        call();
        return testing::internal::GetCapturedStderr();
    }

    vorn::test::ScratchFolder scratch;
    fs::path work, bin, log;
    fs::path previousDirectory;
    std::optional<std::string> previousPath;
};

TEST_F(DebugPlotTest, WritesDataAndScriptAndStartsGnuplotWithoutWaitingForIt)
{
    InstallFakeGnuplot(bin);
    const float values[] = {0.5f, 2.0f};
    const std::string errors = StandardErrorOf([&] { plotArray(values, 2); });

    EXPECT_EQ(errors, "");
    EXPECT_EQ(ReadFile(work / "debug_data.tmp"), "0 0.5\n1 2\n");
    EXPECT_EQ(ReadFile(work / "plot_script.gnu"), kScript);
    ASSERT_TRUE(AppearsSoon(log)) << "gnuplot was not started";
    EXPECT_EQ(ReadFile(log), ExpectedLog());
    // The stand-in is still holding on: the call returned before it ended.
    EXPECT_FALSE(fs::exists(log.string() + ".done"));
    Release();
    ASSERT_TRUE(AppearsSoon(log.string() + ".done"));
    // gnuplot belongs to init, not to the caller: nothing is left to reap.
    EXPECT_TRUE(NoChildProcessesLeft());
}

TEST_F(DebugPlotTest, ValuesAreWrittenInShortestGeneralFormat)
{
    InstallFakeGnuplot(bin);
    Release();
    const float values[] = {1e-7f, 123456789.0f, -3.25f, 0.1f, 0.0f, 1.0f / 3.0f};
    PlotAndWait([&] { plotArray(values, 6); });
    EXPECT_EQ(ReadFile(work / "debug_data.tmp"), "0 1e-07\n1 1.23457e+08\n2 -3.25\n3 0.1\n4 0\n5 0.333333\n");
}

TEST_F(DebugPlotTest, NothingToPlotStillWritesScriptAndStartsGnuplot)
{
    InstallFakeGnuplot(bin);
    Release();
    const float one = 1.0f;
    struct Case
    {
        const float* values;
        int32_t count;
    };
    // A null pointer with a positive count is treated as nothing to plot.
    for (const Case c : {Case{&one, 0}, Case{nullptr, -5}, Case{nullptr, 3}})
    {
        SCOPED_TRACE(c.count);
        std::string errors;
        PlotAndWait([&] { errors = StandardErrorOf([&] { plotArray(c.values, c.count); }); });
        EXPECT_EQ(errors, "");
        EXPECT_EQ(ReadFile(work / "debug_data.tmp"), "");
        EXPECT_EQ(ReadFile(work / "plot_script.gnu"), kScript);
        EXPECT_EQ(ReadFile(log), ExpectedLog());
    }
}

TEST_F(DebugPlotTest, SecondCallReplacesBothFiles)
{
    InstallFakeGnuplot(bin);
    Release();
    PlotAndWait([] { DebugPlotter::plot({1.0f, 2.0f, 3.0f}, "A rather long title", "Samples", "Level"); });
    PlotAndWait([] { DebugPlotter::plot({7.0f}, "T", "x", "y"); });
    EXPECT_EQ(ReadFile(work / "debug_data.tmp"), "0 7\n");
    EXPECT_EQ(ReadFile(work / "plot_script.gnu"),
              "set title 'T'\nset xlabel 'x'\nset ylabel 'y'\nset grid\n"
              "plot 'debug_data.tmp' with linespoints title 'Data'\npause mouse close\n");
}

TEST_F(DebugPlotTest, SearchesPathLikeAShell)
{
    // Entries that are not executable programs are passed over.
    const fs::path first = scratch.Path() / "first";
    const fs::path second = scratch.Path() / "second";
    fs::create_directories(first / "gnuplot");  // a folder of that name
    fs::create_directories(second);
    WriteFile(second / "gnuplot", "#!/bin/sh\n", fs::perms(0644));
    const fs::path third = scratch.Path() / "third";
    fs::create_directories(third);
    InstallFakeGnuplot(third);
    setenv("PATH", (first.string() + ":" + second.string() + ":" + third.string()).c_str(), 1);

    Release();
    std::string errors;
    PlotAndWait([&] { errors = StandardErrorOf([] { plotArray(nullptr, 0); }); });
    EXPECT_EQ(errors, "");
    EXPECT_EQ(ReadFile(log), ExpectedLog());
}

struct StartFailure
{
    const char* what;
    std::string contents;  // empty: no gnuplot at all
    fs::perms mode;
};

void PrintTo(const StartFailure& c, std::ostream* out)
{
    *out << c.what;
}

class DebugPlotStartFailureTest : public DebugPlotTest, public testing::WithParamInterface<StartFailure>
{};

TEST_P(DebugPlotStartFailureTest, IsReportedAndFilesAreStillWritten)
{
    const StartFailure& c = GetParam();
    if (!c.contents.empty())
        WriteFile(bin / "gnuplot", c.contents, c.mode);
    const float values[] = {4.0f};
    const std::string errors = StandardErrorOf([&] { plotArray(values, 1); });
    EXPECT_EQ(errors, "Error: Failed to execut gnuplot.\n");
    EXPECT_EQ(ReadFile(work / "debug_data.tmp"), "0 4\n");
    EXPECT_EQ(ReadFile(work / "plot_script.gnu"), kScript);
    EXPECT_TRUE(NoChildProcessesLeft());
}

INSTANTIATE_TEST_SUITE_P(Cases, DebugPlotStartFailureTest,
                         testing::Values(StartFailure{"missing", "", fs::perms(0)},
                                         StartFailure{"not executable", kFakeGnuplot, fs::perms(0644)},
                                         // Executable bits but no program inside: the exec itself fails.
                                         StartFailure{"not a program",
                                                      std::string("\x7f"
                                                                  "ELF garbage",
                                                                  12),
                                                      fs::perms(0755)}),
                         [](const testing::TestParamInfo<StartFailure>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

}  // namespace
