// Streams and lookups on several threads at once: each stream ends with its
// own decoder only, and the metadata cache serves one lookup at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/AudioFileMetadata.h"
#include "audiofile/FfmpegDecoderStream.h"
#include "audiofile/tests/DecoderTestSupport.h"
#include "audiofile/tests/ProgramSeam.h"
#include "framework/util/tests/ScratchFolder.h"

namespace vorn {
namespace {

std::uint64_t ReadToEnd(FfmpegDecoderStream& stream, std::uint64_t limit)
{
    std::vector<float> left(480), right(480);
    float* channels[] = {left.data(), right.data()};
    std::uint64_t total = 0;
    for (std::uint64_t n; total < limit && (n = stream.read(channels, 480)) > 0;)
        total += n;
    return total;
}

class DecoderThreads : public testing::Test
{
protected:
    DecoderThreads() { std::ofstream(audio) << "audio"; }

    test::ScratchFolder scratch;
    test::ProgramSeamReset reset;
    std::filesystem::path audio = scratch.Path() / "audio.wav";
};

// Neither decoder holds the other's pipe: a stream sees its end when its own
// decoder finishes, whichever was opened first, and closing one leaves the
// other streaming.
TEST_F(DecoderThreads, TwoStreamsEachEndWithTheirOwnDecoder)
{
    // 4800 frames are ten full blocks for ReadToEnd.
    const auto finite = test::WriteStandIn(scratch.Path(), "finite", {"--frames", "4800", "--pause-us", "100"});
    const auto endless = test::WriteStandIn(scratch.Path(), "endless", {"--forever"});
    // Both orders matter because a child process can inherit descriptors that are already open. If
    // the later decoder held the write end of the earlier one's pipe, the earlier stream would not
    // see its end until both had exited.
    for (const bool finiteFirst : {true, false})
    {
        SCOPED_TRACE(finiteFirst ? "finite stream opened first" : "endless stream opened first");
        FfmpegDecoderStream finiteStream, endlessStream;
        const auto open = [&](FfmpegDecoderStream& stream, const std::filesystem::path& program) {
            // Set right before the open, so each stream starts its own program.
            test::SetFfmpegProgram(program.string());
            stream.open(audio, 2, 48000, 0);
        };
        if (finiteFirst)
        {
            open(finiteStream, finite);
            open(endlessStream, endless);
        }
        else
        {
            open(endlessStream, endless);
            open(finiteStream, finite);
        }
        const auto took =
            test::RunWithWatchdog([&] { EXPECT_EQ(ReadToEnd(finiteStream, 1 << 30), 4800u); }, test::kWatchdog);
        ASSERT_TRUE(took.has_value()) << "the finite stream never ends while the other decoder runs";
        // Read after the finite stream has ended, which shows that its end did not stop this one:
        // 100 blocks of 480 frames.
        EXPECT_EQ(ReadToEnd(endlessStream, 48000), 48000u);
        endlessStream.close();
    }

    // Closing the endless one first leaves the finite one to finish.
    test::SetFfmpegProgram(endless.string());
    FfmpegDecoderStream endlessStream;
    endlessStream.open(audio, 2, 48000, 0);
    test::SetFfmpegProgram(finite.string());
    FfmpegDecoderStream finiteStream;
    finiteStream.open(audio, 2, 48000, 0);
    endlessStream.close();
    EXPECT_EQ(ReadToEnd(finiteStream, 1 << 30), 4800u);
}

// Opens and closes on four threads at once, two of them keeping endless
// decoders open: every stream gets exactly its frames and its end, and
// nothing is left open.
TEST_F(DecoderThreads, ConcurrentStreamsStayIndependent)
{
    const auto endless = scratch.Path() / "endless.wav";
    std::ofstream(endless) << "audio";
    // One script serves all threads, since switching the program between opens would race. The
    // name of the input file decides whether the decoder ends.
    test::SetFfmpegProgram(
        test::WriteStandIn(scratch.Path(), "decoder", {"--frames", "960", "--endless-for", "endless.wav"}).string());
    // Both baselines are taken before any thread starts and compared once all have been joined.
    const int descriptors = test::OpenDescriptorCount();
    const int children = test::ChildProcessCount();
    std::atomic<int> wrong{0};
    // Keeps the endless threads working until both finite threads are done, so the two kinds
    // overlap throughout.
    std::atomic<int> finiteThreadsLeft{2};
    const auto took = test::RunWithWatchdog(
        [&] {
            std::vector<std::thread> threads;
            for (int t = 0; t < 2; ++t)
                threads.emplace_back([&] {
                    for (int cycle = 0; cycle < 25; ++cycle)
                    {
                        // Destroyed at the end of each cycle without a call to close, so the
                        // destructor has to release the decoder and its pipe.
                        FfmpegDecoderStream stream;
                        stream.open(audio, 2, 48000, 0);
                        if (ReadToEnd(stream, 1 << 30) != 960)
                            ++wrong;
                    }
                    // Comes after the last cycle; the endless threads loop until this reaches
                    // zero.
                    --finiteThreadsLeft;
                });
            for (int t = 0; t < 2; ++t)
                threads.emplace_back([&] {
                    std::vector<std::unique_ptr<FfmpegDecoderStream>> held;
                    while (finiteThreadsLeft.load() > 0)
                    {
                        // Holds at most ten streams, dropping the oldest while its decoder is
                        // still producing.
                        if (held.size() == 10)
                            held.erase(held.begin());
                        held.push_back(std::make_unique<FfmpegDecoderStream>());
                        held.back()->open(endless, 2, 48000, 0);
                        // The limit is checked between blocks, so a limit of 1 still reads one
                        // whole block of 480.
                        if (ReadToEnd(*held.back(), 1) != 480)
                            ++wrong;
                    }
                });
            for (auto& thread : threads)
                thread.join();
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(took.has_value()) << "a stream never ended";
    EXPECT_EQ(wrong.load(), 0);
    // The held streams are destroyed as their threads end, so nothing should remain. The child
    // count includes zombies, so a decoder that was never waited for would show.
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
    EXPECT_EQ(test::ChildProcessCount(), children);
}

TEST_F(DecoderThreads, ConcurrentLookupsProbeEachFileOnce)
{
    const auto answer = scratch.Path() / "answer.json";
    std::ofstream(answer) << R"({"format": {"duration": "2.5"}})";
    const auto runs = scratch.Path() / "runs";
    test::SetFfprobeProgram(
        test::WriteStandIn(scratch.Path(), "ffprobe", {"--print", answer.string(), "--count", runs.string()}).string());
    std::vector<std::filesystem::path> files;
    // The paths lie in this test's own scratch folder, so the process-wide cache has no entries
    // for them yet.
    for (int i = 0; i < 5; ++i)
    {
        files.push_back(scratch.Path() / (std::to_string(i) + ".wav"));
        std::ofstream(files.back()) << "audio";
    }
    // The workers only tally wrong answers; the total is checked after the join.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 10; ++round)
                for (const auto& file : files)
                    if (GetAudioFileDuration(file) != 2.5)
                        ++wrong;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Four threads make 10 rounds over 5 files, 200 lookups in all. A thread asking for a file
    // that another is probing must wait for that result, or the count would pass 5.
    EXPECT_EQ(test::CountRuns(runs), 5);
}

}  // namespace
}  // namespace vorn
