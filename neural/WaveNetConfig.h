// The full description of a WaveNet read from a model file: its shape (layer
// arrays, gating, FiLM, groups, heads) and its weights as dense matrices.
// A narrower WaveNet for a slimmable size is cut from it with SliceWaveNet.
#pragma once

#include "neural/Activation.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

namespace vorn::neural {

class WeightReader;

enum class Gating
{
    None,
    Gated,
    Blended
};

// FiLM positions inside a layer, in the order their weights are stored.
enum FilmSlot
{
    kConvPreFilm,
    kConvPostFilm,
    kMixinPreFilm,
    kMixinPostFilm,
    kActivationPreFilm,
    kActivationPostFilm,
    kLayer1x1PostFilm,
    kHead1x1PostFilm,
    kFilmSlots
};

struct FilmLayout
{
    bool active = false;
    bool shift = true;
    int groups = 1;
};

// A dense convolution or 1x1 matrix: w is [out][in][kernel]; bias has `out`
// entries or is empty.
struct ConvWeights
{
    int out = 0;
    int in = 0;
    int kernel = 1;
    std::vector<float> w;
    std::vector<float> bias;
};

struct LayerWeights
{
    ConvWeights conv, mixin, layer1x1, head1x1;
    ConvWeights film[kFilmSlots];
};

struct ArrayWeights
{
    ConvWeights rechannel;
    std::vector<LayerWeights> layers;
    ConvWeights head;
};

struct ArrayLayout
{
    int inputSize = 1;
    int conditionSize = 1;
    int channels = 1;
    int bottleneck = 1;
    int headOut = 1;
    int headKernel = 1;
    bool headBias = false;
    bool layer1x1 = true;
    int layer1x1Groups = 1;
    bool head1x1 = false;
    int head1x1Out = 0;
    int head1x1Groups = 1;
    int groupsInput = 1;
    int groupsMixin = 1;
    FilmLayout film[kFilmSlots];
    std::vector<int> kernels, dilations;
    std::vector<Activation> activations, secondaries;
    std::vector<Gating> gating;
    std::vector<int> slimChannels;  // allowed widths, ascending; empty when not slimmable

    int Layers() const { return static_cast<int>(dilations.size()); }
    int ConvRows(int layer) const
    {
        return gating[static_cast<size_t>(layer)] == Gating::None ? bottleneck : 2 * bottleneck;
    }
    int AccumulatorRows() const { return head1x1 ? head1x1Out : bottleneck; }
    int FilmDim(FilmSlot slot, int layer) const;
};

struct PostHeadLayout
{
    int channels = 0;
    int outChannels = 1;
    std::vector<int> kernels;
    Activation activation;
};

struct WaveNetDef
{
    int conditionRows = 1;  // 1: the raw input; else the condition network's outputs
    std::vector<ArrayLayout> arrays;
    std::vector<ArrayWeights> weights;
    std::optional<PostHeadLayout> post;
    std::vector<ConvWeights> postWeights;
    float headScale = 1.0f;

    bool IsSlimmable() const;
    int OutputChannels() const { return post ? post->outChannels : arrays.back().headOut; }
    int ReceptiveField() const;
};

// Reads a WaveNet "config" and consumes its weights (including the final
// head scale) from `reader`. conditionRows is 1, or the output count of the
// model's condition network. allowSlimmable false ignores "slimmable" keys.
// Throws std::runtime_error with a clear message for any shape that does not fit.
WaveNetDef ParseWaveNet(const nlohmann::json& config, WeightReader& reader, int conditionRows, bool allowSlimmable);

// The WaveNet a slimmable file describes at the given width per array
// (non-slimmable arrays must be given their full width).
WaveNetDef SliceWaveNet(const WaveNetDef& full, const std::vector<int>& channels);

}  // namespace vorn::neural
