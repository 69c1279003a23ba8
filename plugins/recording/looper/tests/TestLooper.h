// An engine with settings held in fields instead of ports, for the engine's
// unit tests and benchmark: a master and `layers - 1` further loops.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/recording/looper/VornLooperEngine.h"

namespace vorn::looper::test {

class TestLooper : public VornLooperEngine
{
public:
    explicit TestLooper(std::size_t loopCount = 4, double rate = 48000, std::uint32_t maxBlock = 0)
        : VornLooperEngine(2, rate, maxBlock)
    {
        loops.reserve(16);
        loops.resize(loopCount);
        for (Loop& loop : loops)
            loop.Init(this);
        loops[0].isMaster = true;
    }
    ~TestLooper() { StopBackgroundThread(); }

    float getTempo() override { return tempo; }
    int getTimesig() override { return timeSignature; }
    float getOutputLevel() override { return outputLevel; }
    bool getTriggerRecord() override { return triggerRecord; }
    bool getEnableRecordCountin() override { return countIn; }
    std::uint64_t getNumberOfBars() override { return bars; }
    bool getRecordSyncOption() override { return recordSync; }
    bool GetRecordToOverdubOption() override { return toOverdub; }
    void OnLoopEnd(Loop& loop) override { loopEnds.push_back(static_cast<int>(&loop - loops.data())); }
    void fgError(const char* message) override { errors.emplace_back(message); }
    void bgError(const char* message) override { backgroundErrors.emplace_back(message); }

    // One block of stereo audio (in place is not allowed: the caller's buffers differ).
    void Block(const float* inL, const float* inR, float* outL, float* outR, std::uint64_t n)
    {
        ProcessInputTrigger(inL, inR, n);
        fgHandleMessages();
        Mix(n, inL, inR, outL, outR);
        sampleTime += n;
    }

    float tempo = 120;
    int timeSignature = 2;
    float outputLevel = 1;
    bool triggerRecord = false;
    bool countIn = false;
    std::uint64_t bars = 0;
    bool recordSync = false;
    bool toOverdub = true;
    std::vector<int> loopEnds;
    std::vector<std::string> errors;
    std::vector<std::string> backgroundErrors;  // written by the background thread: read after it stopped
};

// Runs a mono signal (the same on both channels, or `right` when given)
// through the engine in blocks, calling `before(frame)` ahead of each block.
template <class Before>
std::vector<float> Drive(TestLooper& looper, const std::vector<float>& input, std::uint64_t block, Before&& before,
                         std::vector<float>* rightOut = nullptr)
{
    std::vector<float> outL(input.size()), outR(input.size());
    for (std::uint64_t at = 0; at < input.size(); at += block)
    {
        const std::uint64_t n = std::min<std::uint64_t>(block, input.size() - at);
        before(at);
        looper.Block(input.data() + at, input.data() + at, outL.data() + at, outR.data() + at, n);
    }
    if (rightOut)
        *rightOut = outR;
    return outL;
}

inline std::vector<float> Drive(TestLooper& looper, const std::vector<float>& input, std::uint64_t block)
{
    return Drive(looper, input, block, [](std::uint64_t) {});
}

}  // namespace vorn::looper::test
