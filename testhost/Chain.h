// Plug-ins in series, fed from audio in memory in blocks of chosen sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testhost/PluginInstance.h"
#include "testhost/WavFile.h"

namespace vorn::host {

// The block lengths a host uses: fixed (the last block shorter), or varying
// from block to block (a repeatable pseudo-random walk up to the maximum), with
// zero-length blocks mixed in when asked.
class BlockPlan
{
public:
    static BlockPlan Fixed(std::uint32_t frames);
    static BlockPlan Varying(std::uint32_t maxFrames, std::uint32_t seed = 1, std::uint32_t zeroEvery = 0);
    // An explicit list, repeated.
    static BlockPlan List(std::vector<std::uint32_t> frames);

    // The next block, at most `remaining` frames.
    std::uint32_t Next(std::size_t remaining);
    std::uint32_t MaxFrames() const { return max_; }

private:
    enum class Kind
    {
        Fixed,
        Varying,
        List
    } kind_ = Kind::Fixed;
    std::uint32_t max_ = 256;
    std::uint32_t state_ = 1;
    std::uint32_t zeroEvery_ = 0;
    std::uint64_t count_ = 0;
    std::vector<std::uint32_t> list_;
};

class Chain
{
public:
    // Called before each block with the block index and its length; the place
    // to queue patch messages or move controls.
    using BlockHook = std::function<void(std::uint64_t block, std::uint32_t frames)>;

    Chain(Host& host, InstanceOptions options);

    PluginInstance& Add(const std::string& uri);
    std::size_t Size() const { return stages_.size(); }
    PluginInstance& Stage(std::size_t i) { return *stages_.at(i); }

    // Runs the whole input through every stage; `levels`, when given, gets the
    // output levels of each stage.
    AudioData Process(const AudioData& input, BlockPlan plan, std::vector<Levels>* levels = nullptr,
                      const BlockHook& hook = {});

private:
    void Route(std::size_t channels);

    Host& host_;
    InstanceOptions options_;
    std::vector<std::unique_ptr<PluginInstance>> stages_;
    bool routed_ = false;
};

}  // namespace vorn::host
