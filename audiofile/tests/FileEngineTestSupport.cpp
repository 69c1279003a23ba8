/*
 * Lets tests play the host's part towards a file engine. RecordingHost keeps loop settings in a
 * map behind a mutex, while the free functions call the engine's HandleMessages between short
 * sleeps or audio blocks, so replies from the background thread take effect on the test's own
 * thread. Playing and recording are cut into blocks as a real-time host would do, and
 * LoopReference computes the samples a looped playback can be compared with.
 */
#include "audiofile/tests/FileEngineTestSupport.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "audiofile/WavWriter.h"

namespace vorn::test {

std::string RecordingHost::bgGetLoopJson(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = stored.find(path);
    return found != stored.end() ? found->second : std::string();
}

// An empty string erases the entry, so reading it back gives the same empty result as a path that
// was never stored. Erasing counts as a save too.
void RecordingHost::bgSaveLoopJson(const std::string& path, const std::string& loopJson)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++saves;
    if (loopJson.empty())
        stored.erase(path);
    else
        stored[path] = loopJson;
}

std::string RecordingHost::Stored(const std::string& path)
{
    // Takes no lock here: bgGetLoopJson locks the same std::mutex, which one thread must not lock
    // twice.
    return bgGetLoopJson(path);
}

int RecordingHost::Saves()
{
    std::lock_guard<std::mutex> lock(mutex);
    return saves;
}

// Leaves the save count alone, so a test can put settings in place beforehand and Saves() still
// counts only bgSaveLoopJson calls.
void RecordingHost::Store(const std::string& path, const std::string& loopJson)
{
    std::lock_guard<std::mutex> lock(mutex);
    stored[path] = loopJson;
}

// The condition is tested before the first pump and again straight after each one, so no further
// message is handled once it holds. False means the limit passed first.
bool PumpUntil(Lv2AudioFileProcessor& engine, const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        engine.HandleMessages();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool PumpUntilState(Lv2AudioFileProcessor& engine, ProcessorState state)
{
    return PumpUntil(engine, [&] { return engine.GetState() == state; });
}

std::uint64_t FramesNeeded(const Lv2AudioFileProcessor& engine, std::size_t block)
{
    const LoopControlInfo& info = engine.GetLoopInfo();
    const std::uint64_t position = engine.GetPosition();
    switch (info.loopType)
    {
    case 1: return 0;
    case 2: return block + GetLoopBlendLength(engine.GetSampleRate());
    // Only frames ahead of the loop start count: at position 900 with the loop starting at 1000, a
    // block of 200 needs 100.
    case 3: return position >= info.loopStartFrame ? 0 : std::min<std::uint64_t>(block, info.loopStartFrame - position);
    default: {
        // Near the end, the end of the stream must have been told, as it is
        // long before in real time.
        const auto fileEnd = static_cast<std::uint64_t>(std::llround(engine.GetDuration() * engine.GetSampleRate()));
        const std::uint64_t rest = fileEnd > position ? fileEnd - position : 0;
        // With 100 frames left and all 100 queued, the answer is 101 until the stream's end is
        // known, more than the rest of the file can supply. After that, a block of 200 needs just
        // 100.
        if (!engine.StreamEnded() && engine.QueuedFrames() >= rest)
            return rest + 1;  // wait for the end to be told
        return std::min<std::uint64_t>(block, rest);
    }
    }
}

// Only polls and handles no messages, so replies still wait for the caller's next HandleMessages.
bool WaitUntilBackgroundIdle(const Lv2AudioFileProcessor& engine, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!engine.BackgroundIdle())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Stops early when the engine leaves Playing; the output keeps its full length and the unplayed
// tail stays zero. The block size must not be 0, or the loop never advances.
std::vector<std::vector<float>> PlayFrames(Lv2AudioFileProcessor& engine, std::size_t frames, std::size_t block)
{
    const int channels = engine.GetChannels();
    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels), std::vector<float>(frames, 0.0f));
    for (std::size_t done = 0; done < frames && engine.GetState() == ProcessorState::Playing;)
    {
        const std::size_t n = std::min(block, frames - done);
        // A host in real time gives the background thread a block's time:
        // everything asked for has been answered when the next block starts.
        WaitUntilBackgroundIdle(engine);
        engine.HandleMessages();
        if (channels == 2)
            engine.Play(out[0].data() + done, out[1].data() + done, n);
        else
            engine.Play(out[0].data() + done, n);
        done += n;
    }
    return out;
}

void FeedRecording(Lv2AudioFileProcessor& engine, const std::vector<std::vector<float>>& channels, std::size_t block)
{
    const std::size_t frames = channels[0].size();
    for (std::size_t done = 0; done < frames; done += block)
    {
        const std::size_t n = std::min(block, frames - done);
        engine.HandleMessages();
        if (channels.size() == 2)
            engine.Record(channels[0].data() + done, channels[1].data() + done, 1.0f, n);
        else
            engine.Record(channels[0].data() + done, 1.0f, n);
    }
}

void RecordSignal(Lv2AudioFileProcessor& engine, const std::vector<std::vector<float>>& channels,
                  const std::filesystem::path& path, OutputFormat format, std::size_t block)
{
    engine.StartRecording(path.native(), format);
    FeedRecording(engine, channels, block);
    engine.StopRecording();
    // Both states are waited out, so the wait can't end early while the engine still reports
    // Recording.
    PumpUntil(engine, [&] {
        return engine.GetState() != ProcessorState::StoppingRecording && engine.GetState() != ProcessorState::Recording;
    });
}

// With loopLength 100, blendStart 140 and blendEnd 150, frame 145 mixes half of x[145] with half
// of x[45], and frame 150 becomes 50, carrying on where the faded-in part left off. When looping,
// x must reach blendEnd and blendStart must be at least loopLength, as neither index is checked.
std::vector<float> LoopReference(const std::vector<float>& x, const LoopControlInfo& info, std::size_t frames)
{
    std::vector<float> out(frames);
    std::uint64_t p = info.startFrame;
    for (std::size_t i = 0; i < frames; ++i)
    {
        if (info.loopType != 0 && p >= info.blendEnd)
            p -= info.loopLength;
        if (info.loopType != 0 && p >= info.blendStart)
        {
            const float d =
                static_cast<float>(p - info.blendStart) / static_cast<float>(info.blendEnd - info.blendStart);
            out[i] = (1 - d) * x[p] + d * x[p - info.loopLength];
        }
        else
        {
            out[i] = p < x.size() ? x[p] : 0.0f;
        }
        ++p;
    }
    return out;
}

void WriteFloatWav(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels,
                   std::uint32_t sampleRate)
{
    WavWriter writer;
    writer.SetSampleRate(sampleRate);
    writer.Open(path.native());
    // These pointers refer to the caller's vectors, each of which must hold at least as many
    // frames as the first.
    std::vector<const float*> data;
    for (const auto& c : channels)
        data.push_back(c.data());
    writer.Write(channels[0].size(), channels.size(), data.data(), 1.0f);
    writer.Close();
}

}  // namespace vorn::test
