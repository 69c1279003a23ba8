// What the recorders' host tests share: tones fed block by block, buttons
// pressed, takes recorded and waited for (a liveness watchdog, never a timed
// pass/fail), and the files checked with the real ffprobe and ffmpeg
// (started with an argument vector, never through a shell).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audiofile/tests/RecordedFiles.h"
#include "plugins/recording/recorder/VornRecord.ports.h"
#include "testhost/kit/Kit.h"
#include "testsupport/Correlation.h"

namespace vorn::test::recorder {

inline constexpr double kRate = 48000;
// Liveness watchdog for anything the background thread does (an MP3
// conversion on a loaded machine among it).
inline constexpr double kWatchdogSeconds = 60;

using Channels = std::vector<std::vector<float>>;

// 1 kHz at -6 dBFS: a sine on the left (mono) channel, a cosine on the right.
Channels Tone(int channels, std::size_t frames);

// Runs `audio` through in blocks of `block` frames, calling `before(b)`
// before block b; returns the outputs.
Channels Feed(host::PluginInstance& p, const Channels& audio, std::uint32_t block,
              const std::function<void(std::uint64_t)>& before = {});
// Runs blocks of silence of `block` frames (0 keeps the test clock still)
// until `done()` holds after one; false when the watchdog ran out.
bool RunUntil(host::PluginInstance& p, const std::function<bool()>& done, std::uint32_t block = 64);
// A button held for one block and released on the next.
void Press(host::PluginInstance& p, const char* button, std::uint32_t block = 64);

// The audio file the recorder published last, "<none>" before any.
std::string LastAudioFile(const host::PluginInstance& p);
// Waits until the recorder publishes a take (a path that is not empty) after
// the notifications it had sent before; its path, or "" when the watchdog ran out.
std::string WaitForTake(host::PluginInstance& p, std::uint32_t block = 64);
// One take of `audio`: record pressed with its first block, stop after its
// last, then waits for the take to be saved; its path ("" when none).
std::string RecordTake(host::PluginInstance& p, const Channels& audio, std::uint32_t block = 256,
                       std::uint32_t waitBlock = 64);

// Presses play and runs blocks of silence until `frames` frames of the take
// have played; returns them from the take's first frame (found as the first
// block whose second frame is not 0, as for Tone). Empty on the watchdog.
Channels PlayBack(host::PluginInstance& p, std::size_t frames, std::uint32_t block = 256);

// What ffprobe says about a file.
struct Probe
{
    std::string codec;
    int channels = 0;
    int sampleRate = 0;
    double duration = 0;
};
Probe ProbeFile(const std::string& path);

// Sets an environment variable for the life of the object, then puts it back.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value);  // value null: unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace vorn::test::recorder
