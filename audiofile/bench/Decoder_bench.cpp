// Costs of the external programs, with the real ffmpeg and ffprobe: time from
// open to the first decoded frame of a 3 s WAV (at two open-file limits, since
// the child closes every descriptor above 2), stopping a running decoder, and
// a metadata lookup uncached and cached.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "audiofile/AudioFileMetadata.h"
#include "audiofile/FfmpegDecoderStream.h"

namespace {

// Shifting puts the low byte first whatever the host's byte order: 48000 (0xBB80) in four bytes
// becomes 80 BB 00 00.
void PutLittleEndian(std::ostream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 3 s 48 kHz stereo 16-bit WAV of a quiet ramp, made once.
const std::filesystem::path& ThreeSecondWav()
{
    // The process id keeps simultaneous runs from sharing a file. The stream is closed when the
    // lambda returns, so callers get a fully written file.
    static const std::filesystem::path path = [] {
        const auto file =
            std::filesystem::temp_directory_path() / ("vorn_decoder_bench_" + std::to_string(::getpid()) + ".wav");
        const std::uint32_t frames = 144000, dataBytes = frames * 4;
        std::ofstream out(file, std::ios::binary);
        out << "RIFF";
        // 4 bytes for WAVE, 24 for the format chunk and 8 for the data chunk's header make 36;
        // with 576000 data bytes the size is 576036.
        PutLittleEndian(out, 36 + dataBytes, 4);
        out << "WAVEfmt ";
        for (const auto& [value, bytes] :
             {std::pair{16u, 4}, {1u, 2}, {2u, 2}, {48000u, 4}, {192000u, 4}, {4u, 2}, {16u, 2}})
            PutLittleEndian(out, value, bytes);
        out << "data";
        PutLittleEndian(out, dataBytes, 4);
        for (std::uint32_t i = 0; i < frames * 2; ++i)
            PutLittleEndian(out, i % 2000, 2);
        return file;
    }();
    return path;
}

// On false the run is already marked as skipped, and the caller must return before its timing
// loop.
bool ProgramsPresent(benchmark::State& state)
{
    if (::access("/usr/bin/ffmpeg", X_OK) == 0 && ::access("/usr/bin/ffprobe", X_OK) == 0)
        return true;
    state.SkipWithError("ffmpeg/ffprobe not installed");
    return false;
}

void BM_OpenToFirstFrame(benchmark::State& state)
{
    if (!ProgramsPresent(state))
        return;
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit raised = old;
    // The soft limit can't go above the hard one, so a hard limit of 4096 turns the 20000 case
    // into 4096. The counter shows the limit asked for after this clamp.
    raised.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(state.range(0)), old.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &raised);
    state.counters["fd_limit"] = static_cast<double>(raised.rlim_cur);

    float left = 0, right = 0;
    float* channels[] = {&left, &right};
    for (auto _ : state)
    {
        vorn::FfmpegDecoderStream stream;
        stream.open(ThreeSecondWav(), 2, 48000, 0);
        if (stream.read(channels, 1) != 1)
            state.SkipWithError("no frame decoded");
        // Stopping the decoder is kept out of this figure; BM_CloseRunningDecoder times it.
        state.PauseTiming();
        stream.close();
        state.ResumeTiming();
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
}
// Wall time, because the decoder works in a child process whose CPU time isn't charged to this
// one.
BENCHMARK(BM_OpenToFirstFrame)->Arg(1024)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CloseRunningDecoder(benchmark::State& state)
{
    if (!ProgramsPresent(state))
        return;
    float left = 0, right = 0;
    float* channels[] = {&left, &right};
    for (auto _ : state)
    {
        state.PauseTiming();
        vorn::FfmpegDecoderStream stream;
        stream.open(ThreeSecondWav(), 2, 48000, 0);
        // Asking for a frame before timing starts keeps the decoder's startup out of the cost of
        // close.
        stream.read(channels, 1);
        state.ResumeTiming();
        stream.close();
    }
}
BENCHMARK(BM_CloseRunningDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MetadataUncached(benchmark::State& state)
{
    if (!ProgramsPresent(state))
        return;
    const auto& file = ThreeSecondWav();
    for (auto _ : state)
    {
        // Touching the file is not part of the lookup, so it is done with the clock stopped.
        state.PauseTiming();
        // A new last-write time makes a new cache key.
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(1));
        state.ResumeTiming();
        benchmark::DoNotOptimize(vorn::GetAudioFileDuration(file));
    }
}
BENCHMARK(BM_MetadataUncached)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MetadataCached(benchmark::State& state)
{
    if (!ProgramsPresent(state))
        return;
    const auto& file = ThreeSecondWav();
    // A first lookup outside the loop, so that running the external program is not timed as part
    // of the first iteration.
    vorn::GetAudioFileDuration(file);
    for (auto _ : state)
        benchmark::DoNotOptimize(vorn::GetAudioFileMetadata(file));
}
BENCHMARK(BM_MetadataCached)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must follow the benchmarks, which share this file. If a filter left out those that use it,
    // this call creates the file and then removes it.
    std::filesystem::remove(ThreeSecondWav());
    return 0;
}
