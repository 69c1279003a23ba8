// A runnable network: mono input, one or more output rows, state carried from
// call to call. Every concrete network (WaveNet, LSTM, Linear, the slimmable
// sets) derives from it; the loader wraps one in a NeuralAudio::NeuralModel.
#pragma once

#include <cstddef>
#include <vector>

namespace vorn::neural {

class Network
{
public:
    // Largest block a network computes at once; longer calls are cut into
    // blocks of this size (the result does not depend on the cut).
    static constexpr int kMaxChunk = 128;

    virtual ~Network() = default;

    virtual int OutputChannels() const = 0;

    // Runs n samples (any n). out holds OutputChannels() row pointers.
    // Allocates nothing.
    void Process(const float* in, float* const* out, size_t n);
    // Mono convenience: one output row.
    void Process(const float* in, float* out, size_t n) { Process(in, &out, n); }

    // Back to the state right after loading, before any prewarm.
    virtual void ResetState() = 0;

    // Zero samples the loader's prewarm feeds (before rounding to blocks).
    virtual long PrewarmLength() const = 0;

    // Samples of input history the output depends on (-1 when unbounded).
    virtual int ReceptiveField() const { return -1; }

    // Multiply-adds per sample in the matrix and recurrent kernels (weights
    // times values; activations and elementwise steps are not counted), for
    // the size that runs now. The work that any implementation must do.
    virtual long MultiplyAddsPerSample() const = 0;

    // Slimmable networks: choose a size in [0, 1]. A network that changes
    // width or submodel resets and prewarms the new one, feeding its prewarm
    // length rounded up to whole blocks of prewarmBlock. Allocates nothing.
    virtual bool IsSlimmable() const { return false; }
    virtual void SetSize(float /*size*/, int /*prewarmBlock*/) {}

    // Feeds `count` zero samples and discards the output; false when any
    // output sample was not finite.
    bool FeedZeros(long count);
    // Feeds PrewarmLength() zeros rounded up to whole blocks of `block` (>= 1);
    // false when any output sample was not finite.
    bool PrewarmInBlocks(int block);

protected:
    // T <= kMaxChunk.
    virtual void ProcessChunk(const float* in, float* const* out, int T) = 0;

    // Called by derived constructors once OutputChannels() is known.
    void InitScratchOutput(int rows);

private:
    std::vector<float> scratch_;
    std::vector<float*> scratchRows_;  // rows of scratch_, the discarded output of FeedZeros
    std::vector<float*> offsetRows_;   // caller's rows advanced to the current block
};

}  // namespace vorn::neural
