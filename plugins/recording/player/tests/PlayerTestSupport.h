// What the file player's host tests share: test files written by the tests,
// blocks run until the background file engine has answered (with a liveness
// watchdog, never a timed pass/fail), and the player's outputs captured.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audiofile/Lv2AudioFileProcessor.h"
#include "plugins/recording/player/VornPlayer.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::test::player {

inline constexpr double kRate = 48000;
inline constexpr std::uint32_t kBlock = 256;
// Liveness watchdog for anything the background thread does.
inline constexpr double kWatchdogSeconds = 60;

// A stereo float WAV at `rate`: 440 Hz left and 660 Hz right at half scale.
host::AudioData ToneFile(double seconds, double rate = kRate);
// A stereo float WAV whose left sample at frame n is n / 2^24 exactly (its
// own position), and whose right sample is minus that.
host::AudioData PositionFile(double seconds, double rate = kRate);
std::string Write(const std::string& path, const host::AudioData& audio);

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

// The engine's state as the player shows it on its state port.
ProcessorState StateOf(const host::PluginInstance& p);

// Runs blocks with silent input, appending the outputs to `out` when given,
// until `done()` holds after a block; false when the watchdog ran out first.
// While the player plays, the blocks go no faster than real time.
bool RunUntil(host::PluginInstance& p, const std::function<bool()>& done, Stereo* out = nullptr,
              std::uint32_t block = kBlock);
// Runs until the player shows `state`.
bool RunUntilState(host::PluginInstance& p, ProcessorState state, Stereo* out = nullptr);
// Presses a button for one block and releases it on the next.
void Press(host::PluginInstance& p, const char* button, Stereo* out = nullptr);
// The last #loop text the player sent, or "<none>".
std::string LastLoopText(const host::PluginInstance& p);

}  // namespace vorn::test::player
