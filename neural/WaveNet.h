// WaveNet runtime: stacks of dilated causal convolution layers computed a
// block of samples at a time, with every layer's input history kept in a
// RowRing. Handles the classic layout and the extended one (gating and
// blending, FiLM, groups, layer heads with a kernel, condition networks,
// post-stack head) from one WaveNetDef.
#pragma once

#include "neural/DenseKernel.h"
#include "neural/Network.h"
#include "neural/RowRing.h"
#include "neural/WaveNetConfig.h"

#include <memory>
#include <vector>

namespace vorn::neural {

class WaveNet final : public Network
{
public:
    // condition: the network whose outputs are the layers' condition, or null
    // for the raw input.
    WaveNet(const WaveNetDef& def, std::unique_ptr<Network> condition);

    int OutputChannels() const override { return outRows_; }
    void ResetState() override;
    long PrewarmLength() const override;
    int ReceptiveField() const override { return receptiveField_; }
    long MultiplyAddsPerSample() const override;

protected:
    void ProcessChunk(const float* in, float* const* out, int T) override;

private:
    // Rows of kMaxChunk samples.
    struct Block
    {
        std::vector<float> data;
        std::vector<float*> rows;
        void Init(int n);
    };
    struct Film
    {
        bool active = false;
        bool shift = false;
        int dim = 0;
        PackedMatrix m;
        std::vector<float> bias;
    };
    struct Layer
    {
        int kernel = 1, dilation = 1, C = 1, B = 1, convRows = 1;
        Gating gating = Gating::None;
        Activation act, sec;
        bool mixinFused = false;
        // The activation applied by the convolution's kernel as it stores
        // (and the head sum added there): plain layers only.
        bool activationFused = false;
        KernelActivation kernelAct;
        PackedMatrix conv;  // [convRows][C*kernel (+ condition rows when fused)]
        std::vector<float> convBias;
        PackedMatrix mixin;
        bool hasLayer1x1 = false, hasHead1x1 = false;
        PackedMatrix layer1x1, head1x1;
        std::vector<float> layer1x1Bias, head1x1Bias;
        Film film[kFilmSlots];
        RowRing hist;  // the convolution's input (after the pre-convolution FiLM)
        std::vector<const float*> taps;
        std::vector<float*> inRows;  // where this layer's input is written for the current block
        std::vector<float*> vRows;   // the history's current block
    };
    struct Array
    {
        int C = 1, accRows = 1, headOut = 1, headKernel = 1;
        PackedMatrix rechannel;
        std::vector<Layer> layers;
        RowRing acc;  // head accumulator, with history for a head kernel
        PackedMatrix head;
        std::vector<float> headBias;
        std::vector<const float*> headTaps;
        std::vector<float*> accRowPtrs;
        Block out;  // residual output of the last layer
        Block g;    // head output
    };
    struct PostConv
    {
        int kernel = 1;
        PackedMatrix m;
        std::vector<float> bias;
        RowRing hist;
        std::vector<const float*> taps;
    };

    void RunLayer(Layer& L, float* const* h, float* const* next, float* const* acc, int T);
    void HeadContribution(Layer& L, float* const* a, float* const* acc, int T);
    void Residual(Layer& L, float* const* h, float* const* next, float* const* a, int T);
    void ApplyFilm(const Film& f, const float* const* in, float* const* out, int T);

    std::unique_ptr<Network> condition_;
    std::vector<Array> arrays_;
    std::vector<PostConv> post_;
    Activation postActivation_;
    float headScale_ = 1.0f;
    int conditionRows_ = 1;
    int outRows_ = 1;
    int receptiveField_ = 0;

    Block cond_, condFilm_, xin_, z_, q_, a_, tmp_, film_, hh_, res_, postCur_;
    std::vector<const float*> condRows_;
    std::vector<const float*> inputRows_;
};

}  // namespace vorn::neural
