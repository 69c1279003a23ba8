// Shared pieces of the file engine's tests and benchmark: a host that keeps
// what the engine tells it, a driver that plays and records block by block
// the way a plug-in's run does (waiting for the stream instead of racing the
// background thread, with a liveness watchdog), and files written and read
// for comparison.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audiofile/Lv2AudioFileProcessor.h"

namespace vorn::test {

inline constexpr std::chrono::seconds kEngineWatchdog{60};

// Keeps every call. The audio-thread slots run on the test's thread; the
// background slots are guarded.
class RecordingHost : public ILv2AudioFileProcessorHost
{
public:
    void LogProcessorError(const char* message) override { errors.emplace_back(message); }
    void OnProcessorStateChanged(ProcessorState state) override { states.push_back(state); }
    void OnProcessorRecordingComplete(const char* path) override { completed.emplace_back(path); }
    void OnFgLoopJsonChanged(const char* loopJson) override { loopJsons.emplace_back(loopJson); }
    std::string bgGetLoopJson(const std::string& path) override;
    void bgSaveLoopJson(const std::string& path, const std::string& loopJson) override;

    // The text stored for `path` and how many saves there were.
    std::string Stored(const std::string& path);
    int Saves();
    void Store(const std::string& path, const std::string& loopJson);

    std::vector<ProcessorState> states;
    std::vector<std::string> errors;
    std::vector<std::string> completed;
    std::vector<std::string> loopJsons;

private:
    std::mutex mutex;
    std::map<std::string, std::string> stored;
    int saves = 0;
};

// Calls HandleMessages every millisecond until `done` holds or the watchdog
// ends; returns whether it held.
bool PumpUntil(Lv2AudioFileProcessor& engine, const std::function<bool()>& done,
               std::chrono::milliseconds limit = kEngineWatchdog);
bool PumpUntilState(Lv2AudioFileProcessor& engine, ProcessorState state);

// Frames of file audio the next block needs in the play queue.
std::uint64_t FramesNeeded(const Lv2AudioFileProcessor& engine, std::size_t block);

// Waits, without driving the engine, until its background thread has
// answered every command sent (false when the watchdog ends first).
bool WaitUntilBackgroundIdle(const Lv2AudioFileProcessor& engine, std::chrono::milliseconds limit = kEngineWatchdog);

// Plays `frames` frames in blocks of `block` into zeroed outputs as a host
// does: one HandleMessages and one Play per block. Before a block it waits
// until the background thread has answered what was asked (a host running
// in real time gives it that time). Returns the outputs (one or two
// channels); stops early when the engine leaves Playing.
std::vector<std::vector<float>> PlayFrames(Lv2AudioFileProcessor& engine, std::size_t frames, std::size_t block);

// Records the channels through the engine in blocks of `block` (gain 1) into
// `path`, stops, and waits for the take's end (Recording stopped or Error).
void RecordSignal(Lv2AudioFileProcessor& engine, const std::vector<std::vector<float>>& channels,
                  const std::filesystem::path& path, OutputFormat format, std::size_t block = 256);
// Feeds the channels to Record in blocks, each after one HandleMessages.
void FeedRecording(Lv2AudioFileProcessor& engine, const std::vector<std::vector<float>>& channels,
                   std::size_t block = 256);

// What a loop sounds like by definition, `frames` frames of `x` from the
// loop's start frame: in the crossfade [blendStart, blendEnd) frame p mixes
// p and p - loopLength with weights 1 - d and d; at blendEnd playback jumps
// back one loop length. Without a loop, the file and then silence.
std::vector<float> LoopReference(const std::vector<float>& x, const LoopControlInfo& info, std::size_t frames);

// A 32-bit float WAV (exact through the decoder).
void WriteFloatWav(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels,
                   std::uint32_t sampleRate);

}  // namespace vorn::test
