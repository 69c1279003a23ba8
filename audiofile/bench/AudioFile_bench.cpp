// Decode rates of the WAV and FLAC readers (bytes of PCM delivered per
// second), resampling 44.1 to 48 kHz (frames per second), and the packet
// ring's and the buffer pool's operations per second.
//
// The clips are allocated from warm heap memory in every case (the allocator
// is told to keep large blocks), so the rates compare decoding. A first load
// into fresh pages costs more: 10 s of 16-bit stereo took 7 ms instead of 1.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <vector>

#include "audiofile/AudioData.h"
#include "audiofile/AudioFileBufferManager.h"
#include "audiofile/FlacReader.h"
#include "audiofile/VornRingBuffer.h"
#include "audiofile/WavReader.h"
#include "audiofile/tests/TestFiles.h"
#include "framework/util/tests/ScratchFolder.h"

namespace {

using namespace vorn;

constexpr std::size_t kRate = 48000;
constexpr std::size_t kFrames = 10 * kRate;  // 10 s of stereo
constexpr std::size_t kChannels = 2;

test::ScratchFolder& Folder()
{
    static test::ScratchFolder folder;
    return folder;
}

// A 10 s stereo file of the given kind, written once.
std::filesystem::path File(int kind)
{
    static std::filesystem::path paths[5];
    if (!paths[kind].empty())
        return paths[kind];
    const unsigned bits = kind == 0 || kind == 3 ? 16 : kind == 1 || kind == 4 ? 24 : 32;
    const auto samples = test::RandomSamples(kChannels, kFrames, bits, 42);
    std::vector<std::uint8_t> bytes;
    switch (kind)
    {
    case 0: {
        std::vector<std::vector<std::int16_t>> s16(kChannels);
        for (std::size_t c = 0; c < kChannels; ++c)
            s16[c].assign(samples[c].begin(), samples[c].end());
        bytes = test::WavBytes(test::PcmLayout(kChannels, 16, test::Int16Samples(s16)));
        break;
    }
    case 1: bytes = test::WavBytes(test::PcmLayout(kChannels, 24, test::Int24Samples(samples))); break;
    case 2: {
        std::vector<std::vector<float>> f(kChannels, std::vector<float>(kFrames));
        for (std::size_t c = 0; c < kChannels; ++c)
            for (std::size_t i = 0; i < kFrames; ++i)
                f[c][i] = static_cast<float>(samples[c][i]) * 0x1p-31f;
        bytes = test::WavBytes(test::FloatLayout(kChannels, 32, test::Float32Samples(f)));
        break;
    }
    default: bytes = test::FlacBytes(samples, bits, kRate); break;
    }
    paths[kind] = Folder().Path() / ("bench" + std::to_string(kind));
    test::WriteBytes(paths[kind], bytes);
    return paths[kind];
}

void Decode(benchmark::State& state, int kind, unsigned bytesPerSample)
{
    const auto path = File(kind);
    const bool flac = kind >= 3;
    for (auto _ : state)
    {
        AudioData clip = flac ? FlacReader::Load(path) : WavReader::Load(path);
        benchmark::DoNotOptimize(clip.Channel(0).data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kChannels * bytesPerSample));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

void BM_DecodeWav16(benchmark::State& s)
{
    Decode(s, 0, 2);
}
void BM_DecodeWav24(benchmark::State& s)
{
    Decode(s, 1, 3);
}
void BM_DecodeWavFloat(benchmark::State& s)
{
    Decode(s, 2, 4);
}
void BM_DecodeFlac16(benchmark::State& s)
{
    Decode(s, 3, 2);
}
void BM_DecodeFlac24(benchmark::State& s)
{
    Decode(s, 4, 3);
}
BENCHMARK(BM_DecodeWav16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWav24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWavFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFlac16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFlac24)->Unit(benchmark::kMillisecond);

void BM_Resample44To48(benchmark::State& state)
{
    std::vector<float> in(44100);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>((i * 7919) % 1000) * 0.001f - 0.5f;
    for (auto _ : state)
    {
        auto out = AudioData::Resample2(44100.0, 48000.0, in);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * in.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample44To48)->Unit(benchmark::kMillisecond);

// One packet written and read back on one thread: the cost per packet of
// two locked copies.
void BM_RingPacket(benchmark::State& state)
{
    VornRingBuffer<false, true> ring;
    std::vector<std::uint8_t> packet(static_cast<std::size_t>(state.range(0)), 0x5A), in(packet.size());
    for (auto _ : state)
    {
        ring.write_packet(packet.size(), packet.data());
        benchmark::DoNotOptimize(ring.read_packet(in.size(), in.data()));
    }
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RingPacket)->Arg(64)->Arg(2080);

// Take and put back, by 1, 2 and 4 threads sharing one pool; each
// iteration is two pool operations.
void BM_PoolTakePut(benchmark::State& state)
{
    static std::unique_ptr<AudioFileBufferPool> pool;
    if (state.thread_index() == 0)
        pool = std::make_unique<AudioFileBufferPool>(2, 4800, 16);
    for (auto _ : state)
    {
        AudioFileBuffer* b = pool->TakeBuffer();
        benchmark::DoNotOptimize(b);
        pool->PutBuffer(b);
    }
    state.counters["operations/s"] =
        benchmark::Counter(static_cast<double>(2 * state.iterations()), benchmark::Counter::kIsRate);
    if (state.thread_index() == 0)
        state.counters["allocated"] = static_cast<double>(pool->AllocatedCount());
}
BENCHMARK(BM_PoolTakePut)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Without this, whether a clip lands in fresh pages depends on which
    // allocations came before (the allocator's adaptive threshold).
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
