// The file player driven directly (no host in between) at 48 kHz in blocks of
// 64: the audio thread's cost per sample while a 30 s WAV plays without a
// loop, with a loop held in memory and with a long loop streamed (input
// passed through, file mixed in); and the time from the cue of a file, with
// play pressed at once, to the first block that carries its audio: a 10 s WAV
// and a 3 min MP3 (made by ffmpeg; skipped when this one cannot).
//
// Blocks are not paced by a clock: when the engine's queue runs low the
// timing pauses while blocks run until the background thread has caught up
// (in real time it is far ahead).
#include <benchmark/benchmark.h>

#include <lv2/atom/atom.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/WavWriter.h"
#include "framework/util/FloatingPointMode.h"
#include "plugins/bench/PluginBench.h"
#include "plugins/recording/player/VornPlayer.h"
#include "testsupport/ProgramRun.h"

namespace {

using vorn::ProcessorState;
using vorn::plugin_bench::kBlock;
using vorn::plugin_bench::kRate;
using vorn::plugin_bench::Urids;
namespace fs = std::filesystem;

// Enough queued for the next 16 blocks and a loop's crossfade, which reads
// its 25 ms ahead.
constexpr std::uint64_t kLowQueue = 16 * kBlock + 2400;
constexpr std::uint32_t kPauseButton = 7;
constexpr std::uint32_t kPlayButton = 8;

const fs::path& Folder()
{
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("vorn-player-bench-" + std::to_string(::getpid()));
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

struct RemoveFolder
{
    ~RemoveFolder()
    {
        std::error_code ignored;
        fs::remove_all(Folder(), ignored);
    }
} removeFolder;

// A stereo float WAV: a chord at -12 dBFS, never zero at its first frame.
fs::path ToneWav(const std::string& name, double seconds)
{
    const fs::path path = Folder() / name;
    if (fs::exists(path))
        return path;
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / kRate;
        left[i] = static_cast<float>(0.1 + 0.15 * std::sin(2 * M_PI * 220 * t));
        right[i] = static_cast<float>(0.1 + 0.15 * std::sin(2 * M_PI * 330 * t));
    }
    vorn::WavWriter writer;
    writer.SetSampleRate(static_cast<std::uint32_t>(kRate));
    writer.Open(path.native());
    const float* data[] = {left.data(), right.data()};
    writer.Write(frames, 2, data, 1.0f);
    writer.Close();
    return path;
}

// A stereo MP3 made by ffmpeg from a sine; empty when it cannot be made.
fs::path Mp3(const std::string& name, int seconds)
{
    const fs::path path = Folder() / name;
    if (fs::exists(path))
        return path;
    const int status =
        vorn::test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=" + std::to_string(seconds), "-ac", "2", "-ar", "48000",
                                "-codec:a", "libmp3lame", "-b:a", "192k", path.native()});
    return status == 0 ? path : fs::path();
}

// The player with its ports connected: silent input, a block of output, the
// controls at their defaults.
class PlayerRig
{
public:
    PlayerRig() : player_(kRate, "/tmp", urids_.Features()), in_(kBlock, 0.0f), left_(kBlock), right_(kBlock)
    {
        for (std::uint32_t i = 0; i < 16; ++i)
            controls_[i] = vorn::player_ports::kPorts[i].defaultValue;
        player_.ConnectPort(0, in_.data());
        player_.ConnectPort(1, in_.data());
        player_.ConnectPort(2, left_.data());
        player_.ConnectPort(3, right_.data());
        for (std::uint32_t i = 6; i < 16; ++i)
            player_.ConnectPort(i, &controls_[i]);
        player_.Activate();
    }
    ~PlayerRig() { player_.Deactivate(); }

    void Run() { player_.Run(kBlock); }
    bool Audible() const
    {
        for (std::uint32_t i = 0; i < kBlock; ++i)
            if (left_[i] != 0.0f || right_[i] != 0.0f)
                return true;
        return false;
    }
    void SetFile(const fs::path& path)
    {
        player_.OnPatchPathSet(player_.MapURI(vorn::uris::kPlayerAudioFile), path.c_str());
    }
    void SetLoop(const std::string& json)
    {
        std::vector<std::uint8_t> atom(sizeof(LV2_Atom) + json.size() + 1);
        auto* header = reinterpret_cast<LV2_Atom*>(atom.data());
        header->size = static_cast<std::uint32_t>(json.size() + 1);
        header->type = player_.MapURI(LV2_ATOM__String);
        std::memcpy(atom.data() + sizeof(LV2_Atom), json.c_str(), json.size() + 1);
        player_.OnPatchSet(player_.MapURI(vorn::uris::kPlayerLoop), header);
    }
    // Presses a button for one block.
    void Press(std::uint32_t port)
    {
        controls_[port] = 1.0f;
        Run();
        controls_[port] = 0.0f;
    }
    // Runs blocks, a little apart, until `done` or about ten seconds.
    template <class Done>
    bool RunUntil(Done&& done)
    {
        for (int i = 0; i < 50000; ++i)
        {
            Run();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    const vorn::Lv2AudioFileProcessor& Engine() const { return player_.Engine(); }

private:
    Urids urids_;
    vorn::VornPlayer player_;
    std::vector<float> in_, left_, right_;
    float controls_[16] = {};
};

// Playing again with the play queue well filled (or the stream at its end,
// or a loop held in memory that needs no stream): the file waits paused
// meanwhile, so that the blocks run while waiting take nothing from the queue.
bool Settle(PlayerRig& rig)
{
    const auto& engine = rig.Engine();
    if (engine.GetState() == ProcessorState::Playing)
        rig.Press(kPauseButton);
    const bool filled = rig.RunUntil([&] {
        return engine.GetState() == ProcessorState::Paused &&
               (engine.GetLoopInfo().loopType == 1 || engine.StreamEnded() || engine.QueuedFrames() >= 40000);
    });
    if (!filled)
        return false;
    rig.Press(kPlayButton);
    return engine.GetState() == ProcessorState::Playing;
}

const char* const kLoops[] = {
    "",
    R"({"loopParameters": {"loopEnable": true, "loopStart": 1, "loopEnd": 3}})",
    R"({"loopParameters": {"loopEnable": true, "loopStart": 2, "loopEnd": 14}})",
};

// Arg: 0 no loop, 1 a 2 s loop in memory, 2 a 12 s loop streamed.
void BM_PlayerPlaying(benchmark::State& state)
{
    PlayerRig rig;
    rig.SetFile(ToneWav("tone30.wav", 30));
    const std::string loop = kLoops[state.range(0)];
    if (!loop.empty())
    {
        rig.Run();  // the file's cue goes out first; the loop then replaces it
        rig.SetLoop(loop);
    }
    if (!Settle(rig))
    {
        state.SkipWithError("the file did not start playing");
        return;
    }
    const auto& engine = rig.Engine();
    const vorn::ScopedFlushDenormals flushDenormals;
    std::uint64_t block = 0;
    for (auto _ : state)
    {
        // Looked at every 16 blocks (1024 frames): the check is not what is measured.
        if ((++block & 15) == 0 &&
            (engine.GetState() != ProcessorState::Playing ||
             (engine.GetLoopInfo().loopType != 1 && !engine.StreamEnded() && engine.QueuedFrames() < kLowQueue)))
        {
            state.PauseTiming();
            if (!Settle(rig))
            {
                state.SkipWithError("the stream did not catch up");
                break;
            }
            state.ResumeTiming();
        }
        rig.Run();
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayerPlaying)->ArgName("loop")->Arg(0)->Arg(1)->Arg(2);

// Wall time from setting the file (play pressed in the same block) to the
// first block with its audio; blocks run about every 0.2 ms. Two copies
// alternate so that each cue is of a new path; both are in the system's file
// cache after the first rounds.
void CueToFirstAudio(benchmark::State& state, const fs::path& a, const fs::path& b)
{
    PlayerRig rig;
    bool useA = true;
    for (auto _ : state)
    {
        rig.SetFile(useA ? a : b);
        useA = !useA;
        const auto start = std::chrono::steady_clock::now();
        rig.Press(kPlayButton);
        const bool heard = rig.Audible() || rig.RunUntil([&] { return rig.Audible(); });
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!heard)
        {
            state.SkipWithError("no audio within the watchdog");
            return;
        }
        state.SetIterationTime(took.count());
    }
}

void BM_CueToFirstAudioWav10s(benchmark::State& state)
{
    CueToFirstAudio(state, ToneWav("tone10a.wav", 10), ToneWav("tone10b.wav", 10));
}
BENCHMARK(BM_CueToFirstAudioWav10s)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_CueToFirstAudioMp3_3min(benchmark::State& state)
{
    const fs::path a = Mp3("tone180a.mp3", 180), b = Mp3("tone180b.mp3", 180);
    if (a.empty() || b.empty())
    {
        state.SkipWithError("ffmpeg with an MP3 encoder is needed to make the file");
        return;
    }
    CueToFirstAudio(state, a, b);
}
BENCHMARK(BM_CueToFirstAudioMp3_3min)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
