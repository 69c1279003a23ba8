/*
 * Cuts audio into blocks and passes it through a row of plug-in instances, each fed by the one
 * before. A BlockPlan decides how long each block is; Chain owns the instances and runs them.
 * Process settles which optional ports are used, activates the stages, then takes each block
 * through them in the order they were added. Each stage's full output is kept until the end, both
 * to feed the next stage and to measure levels.
 */
#include "testhost/Chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vorn::host {

BlockPlan BlockPlan::Fixed(std::uint32_t frames)
{
    BlockPlan p;
    p.kind_ = Kind::Fixed;
    // A length of 0 is raised to 1, or the audio would never advance.
    p.max_ = std::max(frames, 1u);
    return p;
}

BlockPlan BlockPlan::Varying(std::uint32_t maxFrames, std::uint32_t seed, std::uint32_t zeroEvery)
{
    BlockPlan p;
    p.kind_ = Kind::Varying;
    p.max_ = std::max(maxFrames, 1u);
    // Xorshift never leaves a state of 0, so a seed of 0 is replaced by 1.
    p.state_ = seed ? seed : 1;
    p.zeroEvery_ = zeroEvery;
    return p;
}

BlockPlan BlockPlan::List(std::vector<std::uint32_t> frames)
{
    BlockPlan p;
    p.kind_ = Kind::List;
    p.list_ = std::move(frames);
    if (p.list_.empty())
        p.list_.push_back(256);
    p.max_ = *std::max_element(p.list_.begin(), p.list_.end());
    return p;
}

std::uint32_t BlockPlan::Next(std::size_t remaining)
{
    const std::uint64_t index = count_++;
    std::uint32_t n = max_;
    switch (kind_)
    {
    case Kind::Fixed: break;
    case Kind::List: n = list_[index % list_.size()]; break;
    case Kind::Varying:
        // With zeroEvery_ at 4, blocks 3, 7 and 11 are empty. Returning here leaves the generator
        // untouched, so the other blocks draw the same sequence of sizes as they would without
        // empty ones.
        if (zeroEvery_ && index % zeroEvery_ == zeroEvery_ - 1)
            return 0;
        // xorshift32: repeatable across runs and machines.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        n = 1 + state_ % max_;
        break;
    }
    // The last block is cut to what is left: 1000 frames in blocks of 256 give 256, 256, 256 and
    // 232.
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, remaining));
}

Chain::Chain(Host& host, InstanceOptions options) : host_(host), options_(options) {}

PluginInstance& Chain::Add(const std::string& uri)
{
    InstanceOptions o = options_;
    o.advanceClock = stages_.empty();  // one clock step per block, not per stage
    // Stages are held by pointer, so the reference returned stays valid when later calls grow the
    // vector.
    stages_.push_back(std::make_unique<PluginInstance>(host_, uri, o));
    routed_ = false;
    return *stages_.back();
}

// Decides which optional audio ports stay unconnected: a stage fed fewer
// channels than it has inputs leaves its optional inputs (and as many optional
// outputs) unconnected, as a host does when it runs a stereo-capable plug-in
// in mono.
void Chain::Route(std::size_t channels)
{
    for (auto& stage : stages_)
    {
        PluginInstance& p = *stage;
        std::size_t dropped = 0;
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
        {
            if (k >= channels && p.AudioInputPort(k).optional)
            {
                p.DisconnectAudio(p.AudioInputPort(k).index);
                ++dropped;
            }
        }
        // Goes from the last output down, so the first channels stay connected. For mono into a
        // plug-in whose second input and second output are optional, both second ports are
        // dropped.
        for (std::uint32_t k = p.AudioOutputCount(); k-- > 0 && dropped > 0;)
        {
            if (p.AudioOutputPort(k).optional)
            {
                p.DisconnectAudio(p.AudioOutputPort(k).index);
                --dropped;
            }
        }
        std::size_t out = 0;
        for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
            out += p.AudioOut(k) ? 1 : 0;
        // The next stage is routed by the outputs this one still has.
        channels = out;
    }
    routed_ = true;
}

AudioData Chain::Process(const AudioData& input, BlockPlan plan, std::vector<Levels>* levels, const BlockHook& hook)
{
    if (stages_.empty())
        return input;
    if (plan.MaxFrames() > options_.maxBlock)
        throw std::runtime_error("block plan exceeds the maximum block length given to the plug-ins");
    if (!routed_)
        Route(input.ChannelCount());
    for (auto& s : stages_)
        s->Activate();

    const std::size_t total = input.Frames();
    std::vector<std::vector<std::vector<float>>> stageOut(stages_.size());
    for (std::size_t s = 0; s < stages_.size(); ++s)
    {
        std::size_t outs = 0;
        for (std::uint32_t k = 0; k < stages_[s]->AudioOutputCount(); ++k)
            outs += stages_[s]->AudioOut(k) ? 1 : 0;
        stageOut[s].assign(outs, std::vector<float>(total));
    }

    std::size_t pos = 0;
    std::uint64_t block = 0;
    std::size_t zeroRun = 0;
    while (pos < total)
    {
        const std::uint32_t n = plan.Next(total - pos);
        // Called before any stage gets the block, so controls set here are in place when it runs.
        // Empty blocks are counted too.
        if (hook)
            hook(block, n);
        const std::vector<std::vector<float>>* feed = &input.channels;
        for (std::size_t s = 0; s < stages_.size(); ++s)
        {
            PluginInstance& p = *stages_[s];
            const std::size_t have = feed->size();
            for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
            {
                float* dst = p.AudioIn(k);
                if (!dst || have == 0)
                    continue;
                // Inputs beyond the channels available repeat the last one: mono into two required
                // inputs gives both of them channel 0.
                const std::vector<float>& src = (*feed)[std::min<std::size_t>(k, have - 1)];
                std::memcpy(dst, src.data() + pos, n * sizeof(float));
            }
            p.Run(n);
            std::size_t c = 0;
            for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
            {
                const float* o = p.AudioOut(k);
                if (!o)
                    continue;
                std::memcpy(stageOut[s][c].data() + pos, o, n * sizeof(float));
                ++c;
            }
            // The next stage reads the same frames at pos, which were written just above.
            feed = &stageOut[s];
        }
        pos += n;
        ++block;
        // A plan of only zero-length blocks would never finish.
        zeroRun = n == 0 ? zeroRun + 1 : 0;
        if (zeroRun > 1000)
            throw std::runtime_error("block plan gives only empty blocks");
    }

    if (levels)
    {
        // Levels have to be measured before the last stage's output is moved into the result.
        levels->clear();
        for (auto& out : stageOut)
        {
            AudioData a;
            a.channels = out;
            levels->push_back(Measure(a));
        }
    }
    AudioData result;
    result.sampleRate = options_.sampleRate;
    result.channels = std::move(stageOut.back());
    return result;
}

}  // namespace vorn::host
