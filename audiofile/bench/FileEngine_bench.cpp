// The file engine's costs: audio-thread time per 64-frame block while playing
// (plain stream, streamed loop, memory loop) and recording; the time from a
// cue to the first audio for a 10 s WAV and a 3-minute MP3; and the
// background thread's (and the decoder's) CPU time per second played.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "audiofile/Lv2AudioFileProcessor.h"
#include "audiofile/tests/FileEngineTestSupport.h"
#include "framework/util/tests/ScratchFolder.h"
#include "testsupport/Signals.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
constexpr double kRate = 48000;
constexpr std::size_t kBlock = 64;

const char* const kLoops[] = {
    "",
    "{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": 1, \"loopEnd\": 12}}",
    "{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": 1, \"loopEnd\": 3}}",
};

// Audio-thread cost of HandleMessages + Play for one block; the wait for the
// stream (the background thread is far slower than a tight loop) is not timed.
void PlayBlock(benchmark::State& state)
{
    const std::size_t frames = static_cast<std::size_t>(30 * kRate);
    Lv2AudioFileProcessor engine(nullptr, kRate, 2);
    engine.Test_SetFileData(test::Noise(frames, 0.5f, 1), test::Noise(frames, 0.5f, 2));
    engine.Activate();
    engine.CuePlaybackWithLoop("file", kLoops[state.range(0)], 0, false);
    test::PumpUntilState(engine, ProcessorState::Playing);
    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state)
    {
        if (engine.QueuedFrames() < test::FramesNeeded(engine, kBlock) || engine.GetState() != ProcessorState::Playing)
        {
            state.PauseTiming();
            if (engine.GetState() != ProcessorState::Playing)
            {
                engine.SetState(ProcessorState::Idle);
                engine.CuePlaybackWithLoop("file", kLoops[state.range(0)], 0, false);
                test::PumpUntilState(engine, ProcessorState::Playing);
            }
            test::PumpUntil(engine, [&] { return engine.QueuedFrames() >= test::FramesNeeded(engine, kBlock); });
            state.ResumeTiming();
        }
        engine.HandleMessages();
        engine.Play(left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    engine.Deactivate();
}
// 20000 blocks: 26.7 s of the 30 s of test data, so a plain stream never reaches its end.
BENCHMARK(PlayBlock)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("loop_type_0_2_1")
    ->Iterations(20000)
    ->Unit(benchmark::kNanosecond);

void RecordBlock(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    test::ScratchFolder folder;
    Lv2AudioFileProcessor engine(nullptr, kRate, channels);
    engine.Activate();
    engine.StartRecording((folder.Path() / "take.wav").native(), OutputFormat::WavFloat);
    const std::vector<float> input = test::Sine(440, kRate, kBlock);
    test::PumpUntil(engine, [&] { return engine.PoolFreeCount() >= Lv2AudioFileProcessor::kRecordingReserve; });
    const std::size_t allocatedBefore = engine.PoolAllocatedCount();
    for (auto _ : state)
    {
        if (engine.PoolFreeCount() < 3)
        {
            state.PauseTiming();
            test::PumpUntil(engine, [&] { return engine.PoolFreeCount() >= 3; });
            state.ResumeTiming();
        }
        engine.HandleMessages();
        engine.Record(input.data(), input.data(), 1.0f, kBlock);
    }
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["pool_allocations"] = static_cast<double>(engine.PoolAllocatedCount() - allocatedBefore);
    engine.StopRecording();
    engine.Deactivate();
}
BENCHMARK(RecordBlock)->Arg(1)->Arg(2)->ArgName("channels")->Unit(benchmark::kNanosecond);

const fs::path& Fixtures()
{
    static test::ScratchFolder folder;
    static bool made = false;
    if (!made)
    {
        made = true;
        test::WriteFloatWav(folder.Path() / "ten.wav",
                            {test::Noise(static_cast<std::size_t>(10 * kRate), 0.5f, 1),
                             test::Noise(static_cast<std::size_t>(10 * kRate), 0.5f, 2)},
                            static_cast<std::uint32_t>(kRate));
        const std::string make = "/usr/bin/ffmpeg -v error -nostdin -f lavfi -i 'sine=frequency=440:duration=180' "
                                 "-ac 2 -ar 48000 -codec:a libmp3lame -qscale:a 2 '" +
                                 (folder.Path() / "three-minutes.mp3").native() + "'";
        if (std::system(make.c_str()) != 0)
            std::abort();
    }
    return folder.Path();
}

// Wall time from CuePlayback to the first block of audio (state Playing).
void CueToFirstAudio(benchmark::State& state)
{
    const fs::path file = Fixtures() / (state.range(0) == 0 ? "ten.wav" : "three-minutes.mp3");
    Lv2AudioFileProcessor engine(nullptr, kRate, 2);
    engine.Activate();
    for (auto _ : state)
    {
        const auto began = std::chrono::steady_clock::now();
        engine.CuePlayback(file.c_str(), 0, false);
        test::PumpUntilState(engine, ProcessorState::Playing);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        engine.Stop();
    }
    engine.Deactivate();
}
BENCHMARK(CueToFirstAudio)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("wav10s_mp3_3min")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double ThreadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The 10 s WAV played through (paced by the stream, not by a clock): CPU of
// the background thread (the process less this thread) and of the decoder
// processes, per second of audio played.
void BackgroundCpuPerSecondPlayed(benchmark::State& state)
{
    const fs::path file = Fixtures() / "ten.wav";
    double background = 0, decoder = 0, seconds = 0;
    for (auto _ : state)
    {
        Lv2AudioFileProcessor engine(nullptr, kRate, 2);
        const double process0 = ProcessCpuSeconds(RUSAGE_SELF), thread0 = ThreadCpuSeconds();
        const double children0 = ProcessCpuSeconds(RUSAGE_CHILDREN);
        engine.Activate();
        engine.CuePlayback(file.c_str(), 0, false);
        test::PumpUntilState(engine, ProcessorState::Playing);
        test::PlayFrames(engine, static_cast<std::size_t>(10 * kRate), 256);
        engine.Deactivate();
        background += (ProcessCpuSeconds(RUSAGE_SELF) - process0) - (ThreadCpuSeconds() - thread0);
        decoder += ProcessCpuSeconds(RUSAGE_CHILDREN) - children0;
        seconds += 10;
    }
    state.counters["bg_thread_cpu_ms_per_s"] = 1000 * background / seconds;
    state.counters["decoder_cpu_ms_per_s"] = 1000 * decoder / seconds;
}
BENCHMARK(BackgroundCpuPerSecondPlayed)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
