#include "plugins/recording/player/tests/PlayerTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace vorn::test::player {

host::AudioData ToneFile(double seconds, double rate)
{
    host::AudioData audio;
    audio.sampleRate = rate;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    audio.channels.assign(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        audio.channels[0][i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t));
        audio.channels[1][i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 660 * t));
    }
    return audio;
}

host::AudioData PositionFile(double seconds, double rate)
{
    host::AudioData audio;
    audio.sampleRate = rate;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    audio.channels.assign(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
    {
        audio.channels[0][i] = std::ldexp(static_cast<float>(i), -24);
        audio.channels[1][i] = -audio.channels[0][i];
    }
    return audio;
}

std::string Write(const std::string& path, const host::AudioData& audio)
{
    host::WriteWav(path, audio);
    return path;
}

ProcessorState StateOf(const host::PluginInstance& p)
{
    return static_cast<ProcessorState>(static_cast<int>(p.Control("state")));
}

bool RunUntil(host::PluginInstance& p, const std::function<bool()>& done, Stereo* out, std::uint32_t block)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(kWatchdogSeconds);
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(block / kRate));
    auto due = Clock::now();
    while (Clock::now() < deadline)
    {
        std::memset(p.AudioIn(0), 0, sizeof(float) * block);
        std::memset(p.AudioIn(1), 0, sizeof(float) * block);
        p.Run(block);
        if (out)
        {
            out->left.insert(out->left.end(), p.AudioOut(0), p.AudioOut(0) + block);
            out->right.insert(out->right.end(), p.AudioOut(1), p.AudioOut(1) + block);
        }
        if (done())
            return true;
        if (StateOf(p) == ProcessorState::Playing)
        {
            // While it plays, the next block comes no sooner than a host
            // running in real time would ask for it: the read-ahead is two
            // seconds of audio, which audio run many times faster than real
            // time outruns whenever the machine stalls the decoder for a
            // moment. A host late for a block never makes up for it.
            due = std::max(due + period, Clock::now());
            std::this_thread::sleep_until(due);
        }
        else
        {
            // Room for the background thread to answer.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            due = Clock::now();
        }
    }
    return false;
}

bool RunUntilState(host::PluginInstance& p, ProcessorState state, Stereo* out)
{
    // A player that leaves another state for Error while we wait for a
    // different one will not get there: say so now rather than when the
    // watchdog runs out. On a good file that is the decoder falling behind
    // the audio by more than its read-ahead, which only a machine far too
    // busy can cause.
    bool leftError = StateOf(p) != ProcessorState::Error;
    bool fellIntoError = false;
    const bool reached = RunUntil(
        p,
        [&] {
            const ProcessorState now = StateOf(p);
            fellIntoError = leftError && now == ProcessorState::Error && state != ProcessorState::Error;
            leftError |= now != ProcessorState::Error;
            return now == state || fellIntoError;
        },
        out);
    if (fellIntoError)
    {
        ADD_FAILURE() << "the player went to Error while waiting for state " << static_cast<int>(state)
                      << " (an underrun, if the file is good: the decoder fell behind)";
        return false;
    }
    return reached;
}

void Press(host::PluginInstance& p, const char* button, Stereo* out)
{
    p.SetControl(button, 1.0f);
    RunUntil(
        p, [] { return true; }, out);
    p.SetControl(button, 0.0f);
}

std::string LastLoopText(const host::PluginInstance& p)
{
    const auto sent = NotificationsOf(p, uris::kPlayerLoop);
    return sent.empty() ? "<none>" : sent.back().text;
}

}  // namespace vorn::test::player
