// audiofile-info and audiofile-info-v3 over every fuzz-corpus file and every
// hostile file: each run ends with exit 0 or 1 before a generous watchdog,
// both builds print the same, and for files written here the frames and the
// peak are what was written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audiofile/tests/HostileFiles.h"
#include "audiofile/tests/TestFiles.h"
#include "framework/util/tests/ScratchFolder.h"

namespace vorn {
namespace {

constexpr double kWatchdogSeconds = 60.0;

struct ProgramRun
{
    int exitCode = -1;  // -1: killed by a signal or by the watchdog
    bool timedOut = false;
    std::string out, err;
};

// Runs the program with an argument vector (no shell), collecting both
// output streams, and kills it when the watchdog runs out.
ProgramRun RunProgram(const std::vector<std::string>& args)
{
    int outPipe[2], errPipe[2];
    // The flag closes the original descriptors when the program starts. The copies that dup2 makes
    // as 1 and 2 do not inherit it and stay open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which outlive the call; execv needs the null
    // pointer at the end.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // The child connects its output to the pipes, reads from /dev/null and becomes the program. If
    // execv fails it leaves through _exit, so it does not run the test program's exit handlers,
    // and the code 127 fails the callers' checks.
    if (pid == 0)
    {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWatchdogSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // Streams that have not yet reached their end. The parent closed its own write ends above; if
    // they were still open, a read would never report the end and each run would last until the
    // watchdog.
    int open = 2;
    while (open > 0)
    {
        // Computed afresh in each round from one fixed deadline, so a program that keeps printing
        // gains no time.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // An interrupted poll just starts another round. One that times out leaves both revents at
        // 0, and the next round finds no time left.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0)
            continue;
        // Both streams are served in one loop: were one read to its end first, the program could
        // block on a full pipe of the other.
        for (int i = 0; i < 2; ++i)
        {
            // A finished stream stays in the array with descriptor -1, which poll ignores. Testing
            // for any event also catches a hang-up without data, where read returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0)
            {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
            else
            {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    // Only a run cut short by the watchdog still has open pipes here.
    for (pollfd& f : fds)
    {
        if (f.fd >= 0)
            ::close(f.fd);
    }
    // Waits after a kill too, so that no dead child is left behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // In every other case the exit code stays -1, which no program can return by itself.
    if (!run.timedOut && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

// Both builds on one file: each exits 0 or 1 in time, and they agree.
ProgramRun Check(const std::filesystem::path& file)
{
    const ProgramRun base = RunProgram({VORN_AUDIOFILE_INFO, file.string()});
    const ProgramRun v3 = RunProgram({VORN_AUDIOFILE_INFO_V3, file.string()});
    EXPECT_FALSE(base.timedOut);
    EXPECT_TRUE(base.exitCode == 0 || base.exitCode == 1) << "exit " << base.exitCode << "\n" << base.err;
    // This also covers a timeout of the second build: its exit code would be -1, which cannot
    // match a valid 0 or 1.
    EXPECT_EQ(v3.exitCode, base.exitCode);
    EXPECT_EQ(v3.out, base.out);
    EXPECT_EQ(v3.err, base.err);
    return base;
}

// Without these instructions the v3 program could die on an illegal one, which would look like a
// failure on the file; the tests that run both builds are skipped instead.
bool CpuRunsV3()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
}

TEST(AudioFileInfo, EveryCorpusFileEndsInTimeAndBothBuildsAgree)
{
    if (!CpuRunsV3())
        GTEST_SKIP() << "this CPU cannot run the x86-64-v3 build";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VORN_AUDIOFILE_CORPUS))
    {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().string());
        Check(entry.path());
        ++files;
    }
    // An empty corpus folder would otherwise pass without a single check.
    EXPECT_GT(files, 20u);
}

TEST(AudioFileInfo, EveryHostileFileEndsInTimeAndBothBuildsAgree)
{
    if (!CpuRunsV3())
        GTEST_SKIP() << "this CPU cannot run the x86-64-v3 build";
    test::ScratchFolder folder;
    int index = 0;
    for (const test::HostileFile& file : test::HostileFiles())
    {
        SCOPED_TRACE(file.name);
        // The counter keeps the names unique, and the extension follows the format the bytes were
        // made for.
        const auto path = folder.Path() / ("hostile" + std::to_string(index++) + (file.flac ? ".flac" : ".wav"));
        test::WriteBytes(path, file.bytes);
        Check(path);
    }
    // Opening a pipe without a writer for reading normally blocks, so a program that did so would
    // hang until the watchdog. The pipe, a folder and a missing file must all give the same
    // message and exit 1.
    const auto fifo = folder.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& path : {fifo, folder.Path(), folder.Path() / "missing.wav"})
    {
        SCOPED_TRACE(path.string());
        const ProgramRun run = Check(path);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "Can't open file \"" + path.string() + "\"\n");
    }
}

// Headers whose rate no real file has: refused, exit 1, the message names the rate and the file.
TEST(AudioFileInfo, ImpossibleRatesAreRefusedWithTheirMessage)
{
    if (!CpuRunsV3())
        GTEST_SKIP() << "this CPU cannot run the x86-64-v3 build";
    test::ScratchFolder folder;
    int refused = 0;
    for (const test::HostileFile& file : test::HostileFiles())
    {
        // The cases are picked by name, so a hostile file belongs to this test when its name
        // contains "rate " and ends in the number.
        if (file.name.find("rate ") == std::string::npos)
            continue;
        SCOPED_TRACE(file.name);
        const auto path = folder.Path() / ("rate" + std::to_string(refused++) + (file.flac ? ".flac" : ".wav"));
        test::WriteBytes(path, file.bytes);
        const ProgramRun run = Check(path);
        EXPECT_EQ(run.exitCode, 1);
        // Takes the text after the last space: a name ending in "rate 500000" would give "500000".
        const std::string rate = file.name.substr(file.name.rfind(' ') + 1);
        EXPECT_EQ(run.err,
                  "Unsupported sample rate: " + rate + " Hz (1 to 384000 Hz are read). \"" + path.string() + "\"\n");
    }
    // Guards the selection by name: a renamed file would otherwise drop out unnoticed. A new rate
    // case has to raise this number.
    EXPECT_EQ(refused, 6);
}

TEST(AudioFileInfo, ReportsWhatWasWritten)
{
    if (!CpuRunsV3())
        GTEST_SKIP() << "this CPU cannot run the x86-64-v3 build";
    test::ScratchFolder folder;
    struct Row
    {
        const char* name;
        unsigned channels, bits, rate;
        std::size_t frames;
        bool flac;
    };
    const Row rows[] = {
        {"16-bit WAV", 2, 16, 44100, 12345, false}, {"24-bit WAV", 1, 24, 48000, 777, false},
        {"16-bit FLAC", 2, 16, 44100, 12345, true}, {"24-bit FLAC", 3, 24, 96000, 5000, true},
        {"empty WAV", 2, 16, 8000, 0, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto samples = test::RandomSamples(row.channels, row.frames, row.bits, row.channels + row.bits);
        // Held in 64 bits, as the size of the most negative 32-bit sample does not fit in 32.
        std::int64_t largest = 0;
        for (const auto& c : samples)
        {
            for (std::int32_t x : c)
                largest = std::max<std::int64_t>(largest, std::llabs(x));
        }
        // Scales by 2^(1 - bits), so full scale is 1: at 16 bits a largest value of 16384 gives
        // 16384 / 32768 = 0.5, and -32768 gives 1. Values of up to 24 bits are exact in a float.
        const float peak = static_cast<float>(largest) * std::ldexp(1.0f, 1 - static_cast<int>(row.bits));
        const auto path = folder.Path() / (std::string(row.name) + (row.flac ? ".flac" : ".wav"));
        if (row.flac)
        {
            test::WriteBytes(path, test::FlacBytes(samples, row.bits, row.rate));
        }
        else
        {
            std::vector<std::uint8_t> data;
            if (row.bits == 16)
            {
                std::vector<std::vector<std::int16_t>> s16(row.channels);
                for (unsigned c = 0; c < row.channels; ++c)
                    s16[c].assign(samples[c].begin(), samples[c].end());
                // With no frames the converter is not called, and the data chunk is empty.
                data = row.frames ? test::Int16Samples(s16) : std::vector<std::uint8_t>{};
            }
            else
            {
                data = test::Int24Samples(samples);
            }
            test::WavLayout layout =
                test::PcmLayout(static_cast<std::uint16_t>(row.channels), static_cast<std::uint16_t>(row.bits), data);
            layout.sampleRate = row.rate;
            test::WriteBytes(path, test::WavBytes(layout));
        }
        const ProgramRun run = Check(path);
        char expected[200];
        // Nine significant digits tell any two floats apart, so comparing the text compares the
        // peak exactly.
        std::snprintf(expected, sizeof expected, "channels=%u rate=%u frames=%zu peak=%.9g\n", row.channels, row.rate,
                      row.frames, static_cast<double>(peak));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
    }
}

// Runs only the base build, so it needs no check of the CPU.
TEST(AudioFileInfo, LongerFilesAreCutAtTheFrameLimitWithAWarning)
{
    test::ScratchFolder folder;
    const auto path = folder.Path() / "long.flac";
    // 25 seconds at 8000 Hz are 200000 frames, 40000 more than the limit below.
    test::WriteBytes(path, test::FlacBytes(test::RandomSamples(1, 25 * 8000, 16, 1), 16, 8000));
    const ProgramRun run = RunProgram({VORN_AUDIOFILE_INFO, "--max-frames", "160000", path.string()});
    EXPECT_EQ(run.exitCode, 0);
    // Only the start of the line is compared, as the peak of the shortened clip is not computed
    // here.
    EXPECT_EQ(run.out.rfind("channels=1 rate=8000 frames=160000 peak=", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "Warning: the file is longer than 160000 frames; only those were read.\n");
    // A call without a file is a usage error with its own code, apart from the 1 for a file that
    // is refused.
    EXPECT_EQ(RunProgram({VORN_AUDIOFILE_INFO}).exitCode, 2);
}

}  // namespace
}  // namespace vorn
