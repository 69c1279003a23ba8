// The decoder stream against stand-in programs (arguments, descriptors,
// frames in odd pieces, failures, a decoder that ignores SIGINT) and against
// the real ffmpeg (exact samples from a start time, the loop filter).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "audiofile/FfmpegDecoderStream.h"
#include "audiofile/tests/DecoderTestSupport.h"
#include "audiofile/tests/ProgramSeam.h"
#include "framework/util/tests/ScratchFolder.h"

namespace vorn {
namespace {

using test::WriteStandIn;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// Planar buffers for a read.
struct Frames
{
    // The sample vectors get their full size before their addresses are taken, so the pointers
    // stay valid as long as data is not resized. A copy of this struct would still point into the
    // buffers of its source.
    Frames(int channels, std::size_t frames) : data(static_cast<std::size_t>(channels), std::vector<float>(frames))
    {
        for (auto& channel : data)
            pointers.push_back(channel.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// What the stand-in writes: sample c of frame i is i + c / 4.
float StandInSample(std::uint64_t frame, int channel)
{
    // The modulo keeps each value exact in a float: below 1000000, steps of a quarter fit in the
    // 24-bit mantissa, so tests may compare with ==. Frame 7 of channel 1 is 7.25.
    return static_cast<float>(frame % 1000000) + static_cast<float>(channel) / 4.0f;
}

class DecoderStream : public testing::Test
{
protected:
    std::filesystem::path Audio() const
    {
        const auto file = scratch.Path() / "input.wav";
        // Written on first use and shared by later calls in the same test.
        if (!std::filesystem::exists(file))
            test::WriteWav16(file, 48000, 2, 4800);
        return file;
    }
    std::filesystem::path StandIn(const std::vector<std::string>& options)
    {
        // The counter gives each call a new script name (decoder1, decoder2), so a test that
        // changes options in a loop does not rewrite a script used by an earlier decoder.
        const auto script = WriteStandIn(scratch.Path(), "decoder" + std::to_string(++scripts), options);
        test::SetFfmpegProgram(script.string());
        return script;
    }

    test::ScratchFolder scratch;
    test::ProgramSeamReset reset;
    int scripts = 0;
};

TEST_F(DecoderStream, PassesTheArgumentVector)
{
    struct Case
    {
        const char* name;
        std::uint32_t rate;
        std::int32_t channels;
        std::uint64_t startFrame, loopStart, loopEnd;  // openLoop
        double startSeconds;                           // open, when startFrame is not used (-1 frames)
        bool useOpen;
        std::vector<std::string> middle;  // after the file argument, before "-f"
    };
    // The start time is expected as a whole frame printed with six decimals. 0.00001 s at 44.1 kHz
    // is 0.441 frames, which rounds to frame 0 and so to 0.000000, not 0.000010. Frame 1 is 1 /
    // 44100 = 0.0000227 s, printed as 0.000023. The loop's size is its length, 96000 - 48000 =
    // 48000 frames, not its end.
    const std::vector<Case> cases = {
        {"1.5 s at 48 kHz", 48000, 2, 0, 0, 0, 1.5, true, {"-ss", "1.500000"}},
        {"from the start", 48000, 1, 0, 0, 0, 0.0, true, {"-ss", "0.000000"}},
        {"a start that rounds to frame 0", 44100, 2, 0, 0, 0, 0.00001, true, {"-ss", "0.000000"}},
        {"frame 1 at 44.1 kHz", 44100, 3, 1, 0, 0, 0, false, {"-ss", "0.000023"}},
        {"with a loop",
         48000,
         2,
         0,
         48000,
         96000,
         0,
         false,
         {"-ss", "0.000000", "-filter_complex", "aloop=loop=-1:size=48000:start=48000"}},
    };
    const auto log = scratch.Path() / "args";
    const auto fds = scratch.Path() / "fds";
    const auto script = StandIn({"--log", log.string(), "--fds", fds.string(), "--frames", "1"});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FfmpegDecoderStream stream;
        if (c.useOpen)
            stream.open(Audio(), c.channels, c.rate, c.startSeconds);
        else
            stream.openLoop(Audio(), c.channels, c.rate, c.startFrame, c.loopStart, c.loopEnd);
        Frames frames(c.channels, 1);
        ASSERT_EQ(stream.read(frames.pointers.data(), 1), 1u) << "the pipe descriptor named is the one kept open";
        stream.close();

        // The log starts with the first real argument and does not hold the program name, so "-i"
        // comes first and the file second.
        std::vector<std::string> expected{"-i", "file:" + Audio().string()};
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        for (const std::string& arg :
             {std::string("-f"), std::string("f32le"), std::string("-acodec"), std::string("pcm_f32le"),
              std::string("-ac"), std::to_string(c.channels), std::string("-ar"), std::to_string(c.rate)})
            expected.push_back(arg);
        std::vector<std::string> passed = test::ReadArgumentLog(log);
        ASSERT_FALSE(passed.empty());
        // The descriptor number can differ from run to run, so the last argument is taken off
        // before the exact comparison and checked on its own below.
        const std::string pipeArgument = passed.back();
        passed.pop_back();
        EXPECT_EQ(passed, expected);

        // Only standard input (on /dev/null), output, error and the pipe stay open in the decoder.
        ASSERT_EQ(pipeArgument.rfind("pipe:", 0), 0u) << pipeArgument;
        // Skips the five characters of "pipe:", so "pipe:7" gives "7", which can be compared with
        // the listed descriptors as text.
        const std::string pipeFd = pipeArgument.substr(5);
        std::ifstream listed(fds);
        std::vector<std::string> open;
        std::string stdinTarget;
        for (std::string fd, target; listed >> fd >> target;)
        {
            open.push_back(fd);
            if (fd == "0")
                stdinTarget = target;
        }
        // The comparison is exact, so one further descriptor inherited from the test process fails
        // it, and so does a missing pipe.
        EXPECT_EQ(open, (std::vector<std::string>{"0", "1", "2", pipeFd}));
        EXPECT_EQ(stdinTarget, "/dev/null");
    }
}

TEST_F(DecoderStream, NamesEveryFileAsALocalFile)
{
    const auto log = scratch.Path() / "args";
    StandIn({"--log", log.string(), "--frames", "1"});
    // ffmpeg reads a "pipe:" or "http:" prefix as a protocol. The "file:" in front of the path
    // makes it take the rest as a local file name, and the test asks for it whatever the name
    // looks like.
    for (const std::string name : {"-dash.wav", "a:b.wav", "pipe:3", "http:x"})
    {
        SCOPED_TRACE(name);
        const auto file = scratch.Path() / name;
        test::WriteWav16(file, 48000, 1, 10);
        FfmpegDecoderStream stream;
        stream.open(file, 1, 48000, 0);
        float frame = 0;
        float* channels[] = {&frame};
        ASSERT_EQ(stream.read(channels, 1), 1u) << "the stand-in has logged its arguments";
        stream.close();
        const std::vector<std::string> passed = test::ReadArgumentLog(log);
        ASSERT_GE(passed.size(), 2u);
        EXPECT_EQ(passed[1], "file:" + file.string());
    }
}

// Frames arrive in pieces that split samples and frames; the stream hands
// out whole, aligned frames and keeps the split bytes for the next read.
TEST_F(DecoderStream, ReassemblesFramesWrittenInOddPieces)
{
    struct Case
    {
        std::int32_t channels;
        int pieceBytes;
        std::uint64_t request;  // frames per read
    };
    // A frame is 4 bytes for each channel. In stereo with 3-byte pieces, the first 8-byte frame is
    // complete 2 bytes into the third piece, and the byte left over already belongs to the second
    // frame. Requests range from a single frame to more than the whole output.
    const std::vector<Case> cases = {{1, 3, 1000}, {2, 3, 1000}, {2, 4097, 1000}, {3, 5, 7}, {2, 7, 1}, {6, 11, 64}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.pieceBytes << "-byte pieces, reads of "
                                        << c.request);
        StandIn({"--frames", "300", "--piece", std::to_string(c.pieceBytes), "--pause-us", "20"});
        FfmpegDecoderStream stream;
        stream.open(Audio(), c.channels, 48000, 0);
        Frames frames(c.channels, static_cast<std::size_t>(c.request));
        std::uint64_t total = 0;
        bool aligned = true;
        for (;;)
        {
            const std::uint64_t n = stream.read(frames.pointers.data(), c.request);
            // The sample is compared with its position in the whole stream, not in this read. One
            // byte lost or repeated between reads would therefore spoil the frames after it too.
            for (std::uint64_t i = 0; i < n; ++i)
                for (int ch = 0; ch < c.channels; ++ch)
                    aligned = aligned && frames.data[static_cast<std::size_t>(ch)][i] == StandInSample(total + i, ch);
            total += n;
            // A short read has to mean the end of the output, not just that no more has arrived
            // yet. Reads of 7 give 42 full blocks and then 6 frames, while reads of 1 end with a
            // read of 0 after the 300th frame. A read that returned early would stop the loop with
            // a total below 300.
            if (n < c.request)
                break;
        }
        EXPECT_EQ(total, 300u);
        EXPECT_TRUE(aligned);
        EXPECT_EQ(stream.read(frames.pointers.data(), c.request), 0u);
        EXPECT_NE(stream.processId(), -1) << "the decoder is reaped by close, not by the end of its output";
        stream.close();
        EXPECT_EQ(stream.processId(), -1);
    }
}

TEST_F(DecoderStream, ReadOfNoFramesReadsNothing)
{
    StandIn({"--frames", "10"});
    FfmpegDecoderStream stream;
    Frames frames(2, 10);
    EXPECT_EQ(stream.read(frames.pointers.data(), 10), 0u) << "not open";
    stream.open(Audio(), 2, 48000, 0);
    // A request for no frames must not consume output either: the read after it still starts at
    // frame 0.
    EXPECT_EQ(stream.read(frames.pointers.data(), 0), 0u);
    ASSERT_EQ(stream.read(frames.pointers.data(), 10), 10u);
    EXPECT_EQ(frames.data[0][0], StandInSample(0, 0));
}

// A decoder that cannot start or fails shows as a stream that ends at once.
TEST_F(DecoderStream, AFailingDecoderIsAnEmptyStream)
{
    // Three ways to fail after a successful fork: a program that cannot be executed, one that
    // exits with an error, and one ended by a signal. None of them can be reported by open, so
    // each has to appear as a read of 0 frames.
    const std::vector<std::string> programs = {
        (scratch.Path() / "no-such-ffmpeg").string(),
        WriteStandIn(scratch.Path(), "failing", {"--exit", "1"}).string(),
        WriteStandIn(scratch.Path(), "killed", {"--frames", "0", "--kill-self"}).string(),
    };
    for (const std::string& program : programs)
    {
        SCOPED_TRACE(program);
        test::SetFfmpegProgram(program);
        const int children = test::ChildProcessCount();
        FfmpegDecoderStream stream;
        ASSERT_NO_THROW(stream.open(Audio(), 2, 48000, 0));
        Frames frames(2, 100);
        EXPECT_EQ(stream.read(frames.pointers.data(), 100), 0u);
        stream.close();
        // A failed decoder is still a child process until it is waited for, so the count returns
        // to its old value only if close reaps it.
        EXPECT_EQ(test::ChildProcessCount(), children);
    }
}

TEST_F(DecoderStream, PipeOrForkFailuresThrowAndLeaveNothingOpen)
{
    StandIn({"--frames", "5"});
    struct Case
    {
        // Sets how many of the next pipe or fork calls fail.
        void (*inject)(int);
        const char* message;
    };
    for (const Case& c : {Case{test::FailNextPipes, "Failed to create decoder pipe."},
                          Case{test::FailNextForks, "Failed to fork ffmpeg process."}})
    {
        SCOPED_TRACE(c.message);
        // Counted before the failing open. When the fork fails, the pipe already exists, so both
        // of its ends have to be closed again for the count to match afterwards.
        const int descriptors = test::OpenDescriptorCount();
        const int forks = test::ForkCount();
        FfmpegDecoderStream stream;
        // Only one failure is injected and the first open uses it up, which is why the second
        // stream below can open normally.
        c.inject(1);
        try
        {
            stream.open(Audio(), 2, 48000, 0);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
        // The seam counts only forks that succeed, so an injected fork failure leaves the count as
        // it was.
        EXPECT_EQ(test::ForkCount(), forks);
        Frames frames(2, 5);
        EXPECT_EQ(stream.read(frames.pointers.data(), 5), 0u);
        stream.close();

        FfmpegDecoderStream next;
        next.open(Audio(), 2, 48000, 0);
        EXPECT_EQ(next.read(frames.pointers.data(), 5), 5u) << "the next open works";
    }
}

TEST_F(DecoderStream, RefusesChannelCountsAndRatesItCannotRead)
{
    StandIn({"--frames", "5"});
    const int forks = test::ForkCount();
    // Values just outside the accepted range on both sides, and a negative one. The fork count at
    // the end shows that the refusal comes before any process is started.
    for (const std::int32_t channels : {0, -1, FfmpegDecoderStream::kMaxChannels + 1})
    {
        FfmpegDecoderStream stream;
        EXPECT_THROW(stream.open(Audio(), channels, 48000, 0), std::runtime_error) << channels;
    }
    FfmpegDecoderStream stream;
    EXPECT_THROW(stream.open(Audio(), 2, 0, 0), std::runtime_error);
    EXPECT_EQ(test::ForkCount(), forks);
}

TEST_F(DecoderStream, ClosingANewOrClosedStreamDoesNothing)
{
    FfmpegDecoderStream stream;
    stream.close();
    EXPECT_EQ(stream.processId(), -1);
    StandIn({"--frames", "5"});
    stream.open(Audio(), 2, 48000, 0);
    // The first close stops a running decoder. The second finds the process id already at -1 and
    // must not signal or wait for anything.
    stream.close();
    stream.close();
    EXPECT_EQ(stream.processId(), -1);
}

// Close gives a decoder about 20 ms to obey SIGINT, then kills it.
TEST_F(DecoderStream, KillsAndReapsADecoderThatIgnoresSigint)
{
    const auto pidFile = scratch.Path() / "pid";
    StandIn({"--pidfile", pidFile.string(), "--ignore-int", "--frames", "1", "--hang"});
    const int children = test::ChildProcessCount();
    // Held by pointer so that the destructor can be run inside the watchdog below. A destructor
    // that waited for ever would then fail the test instead of blocking the whole run.
    auto stream = std::make_unique<FfmpegDecoderStream>();
    stream->open(Audio(), 2, 48000, 0);
    Frames frames(2, 1);
    ASSERT_EQ(stream->read(frames.pointers.data(), 1), 1u) << "the decoder is running and ignores SIGINT by now";
    // Taken before the stream is destroyed, as there is nothing left to ask for it afterwards.
    const pid_t pid = stream->processId();

    const auto took = test::RunWithWatchdog([&] { stream.reset(); }, test::kWatchdog);
    ASSERT_TRUE(took.has_value()) << "destroying the stream hangs";
    std::cout << "[ measured ] SIGINT-ignoring decoder killed and reaped in " << took->count() << " ms\n";
    RecordProperty("stop_ms", std::to_string(took->count()));
    // Signal 0 delivers nothing and only checks that the process exists. It succeeds for a zombie
    // as well, so -1 proves that the decoder was reaped and not merely killed.
    EXPECT_EQ(::kill(pid, 0), -1) << "the decoder is gone, not a zombie";
    EXPECT_EQ(test::ChildProcessCount(), children);
}

TEST_F(DecoderStream, ManyOpenReadCloseCyclesLeaveNoDescriptorOrProcess)
{
    const auto toEnd = WriteStandIn(scratch.Path(), "to-end", {"--frames", "480", "--piece", "1000"});
    const auto endless = WriteStandIn(scratch.Path(), "endless", {"--forever"});
    const int descriptors = test::OpenDescriptorCount();
    const int children = test::ChildProcessCount();
    Frames frames(2, 480);
    // Even cycles read to the end of the output, and odd ones close while the decoder is still
    // writing, so each way of ending runs 100 times. A leak of one descriptor or process in a
    // cycle adds up to a clear difference in the counts at the end.
    for (int cycle = 0; cycle < 200; ++cycle)
    {
        const bool midStream = cycle % 2 == 1;
        test::SetFfmpegProgram((midStream ? endless : toEnd).string());
        FfmpegDecoderStream stream;
        stream.open(Audio(), 2, 48000, 0);
        if (midStream)
        {
            ASSERT_EQ(stream.read(frames.pointers.data(), 100), 100u) << cycle;
        }
        else
        {
            ASSERT_EQ(stream.read(frames.pointers.data(), 480), 480u) << cycle;
            // Sees the end of the output, so that close meets a decoder that has finished writing.
            ASSERT_EQ(stream.read(frames.pointers.data(), 480), 0u) << cycle;
        }
        stream.close();
    }
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
    EXPECT_EQ(test::ChildProcessCount(), children);
}

// The real ffmpeg: 16-bit samples come back as sample / 32768, from exactly the start time on.
TEST_F(DecoderStream, RealDecoderGivesTheFileSamplesFromTheStartTime)
{
    if (::access(kFfmpeg, X_OK) != 0)
        GTEST_SKIP() << kFfmpeg << " is not installed (Debian package ffmpeg)";
    const auto file = scratch.Path() / "three seconds.wav";
    const std::vector<std::int16_t> samples = test::WriteWav16(file, 48000, 2, 144000);

    FfmpegDecoderStream stream;
    stream.open(file, 2, 48000, 1.5);
    Frames block(2, 4800);
    std::uint64_t total = 0;
    std::uint64_t mismatches = 0;
    // The total grows only after a block has been compared, so inside the loop it is the number of
    // frames before this block.
    for (std::uint64_t n; (n = stream.read(block.pointers.data(), 4800)) > 0; total += n)
        for (std::uint64_t i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
            {
                // 1.5 s at 48 kHz is frame 72000, and the source samples are interleaved. The
                // first decoded frame of the second channel is therefore compared with
                // samples[72000 * 2 + 1] = samples[144001].
                const std::size_t source = static_cast<std::size_t>((72000 + total + i) * 2 + c);
                // The bound is tested first, so frames beyond the end of the file count as
                // mismatches instead of being looked up outside the vector.
                if (source >= samples.size() ||
                    block.data[static_cast<std::size_t>(c)][i] != static_cast<float>(samples[source]) / 32768.0f)
                    ++mismatches;
            }
    EXPECT_EQ(total, 72000u);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(stream.read(block.pointers.data(), 4800), 0u);
}

// The loop filter repeats [loopStart, loopEnd) for ever after playing up to it.
TEST_F(DecoderStream, RealDecoderLoopsTheSection)
{
    if (::access(kFfmpeg, X_OK) != 0)
        GTEST_SKIP() << kFfmpeg << " is not installed (Debian package ffmpeg)";
    const auto file = scratch.Path() / "loop.wav";
    const std::vector<std::int16_t> samples = test::WriteWav16(file, 48000, 1, 24000);

    FfmpegDecoderStream stream;
    stream.openLoop(file, 1, 48000, 0, 4800, 9600);
    // The file up to the loop end, 9600 frames, and then three more passes of 4800. That makes
    // 24000 frames, the same as the file's own length, so the count alone would not show a missing
    // loop; the sample comparison does.
    Frames frames(1, 9600 + 3 * 4800);
    ASSERT_EQ(stream.read(frames.pointers.data(), 9600 + 3 * 4800), 9600u + 3 * 4800);
    std::uint64_t mismatches = 0;
    for (std::size_t i = 0; i < frames.data[0].size(); ++i)
    {
        // Up to the loop end the output follows the file. From there the index wraps within the
        // section: frame 9600 comes from 4800, frame 14399 from 9599, and frame 14400 from 4800
        // again.
        const std::size_t source = i < 9600 ? i : 4800 + (i - 9600) % 4800;
        if (frames.data[0][i] != static_cast<float>(samples[source]) / 32768.0f)
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace vorn
