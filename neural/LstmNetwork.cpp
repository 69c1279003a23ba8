/*
 * Turns two stored LSTM formats into one common definition and runs the resulting network sample
 * by sample. One parser cuts a flat weight stream into layers, the other transposes nested JSON
 * kernels; both produce row-major gate matrices with the input columns ahead of the recurrent
 * ones. The constructor passes these to the cells, pads the head rows to the cells' padded width
 * and loads the start state. ProcessChunk then sends each sample up the stack and through the
 * head. The cells keep their state from one chunk to the next until ResetState reloads the start
 * values, so chunks must come in stream order.
 */
#include "neural/LstmNetwork.h"

#include "neural/Limits.h"
#include "neural/WeightReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorn::neural {

using json = nlohmann::json;

namespace {

// Input samples are held within this (about +120 dB above full scale, so no
// signal is changed): with a bounded input the candidate gate's sums of a
// usual model provably stay far from the tanh's overflow, which saves that
// clamp in every step (LstmCell::SetInputBound).
constexpr float kInputLimit = 0x1p20f;

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error("LSTM: " + what);
}

// A missing or null key gives the fallback, which is not itself checked against lo and hi. The
// JSON type is tested, not the value, so 8.0 is refused where 8 is accepted.
int IntOr(const json& o, const char* key, int fallback, int lo, int hi)
{
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return fallback;
    if (!it->is_number_integer() && !it->is_number_unsigned())
        Fail(std::string("\"") + key + "\" must be a whole number");
    // An unsigned number too large for int64 turns negative here and then fails the lower bound,
    // since the callers pass a lo of 1. The message prints the JSON text, so it still shows the
    // number as written.
    const std::int64_t v = it->get<std::int64_t>();
    if (v < lo || v > hi)
        Fail(std::string("\"") + key + "\" is " + it->dump() + ", outside " + std::to_string(lo) + ".." +
             std::to_string(hi));
    return static_cast<int>(v);
}

std::vector<float> Floats(const json& v, size_t expected, const std::string& what)
{
    if (!v.is_array() || v.size() != expected)
        Fail(what + " must hold " + std::to_string(expected) + " numbers");
    std::vector<float> out;
    out.reserve(expected);
    for (const auto& e : v)
    {
        if (!e.is_number())
            Fail(what + " holds a non-number");
        const float f = e.get<float>();
        // Tested after narrowing: 1e39 is finite as a double but becomes infinity as a float, and
        // is refused here.
        if (!std::isfinite(f))
            Fail(what + " holds a number that is not finite in single precision");
        out.push_back(f);
    }
    return out;
}

}  // namespace

// The order of the Take calls is the file layout: for each layer the gate matrix, bias, h0 and c0,
// then the head and its bias. Swapping two of them would still load, but with the wrong numbers.
// Leftover weights are not checked here; callers follow up with ExpectEnd.
LstmDef ParseNamLstm(const json& config, WeightReader& reader)
{
    if (!config.is_object())
        Fail("\"config\" is not an object");
    if (IntOr(config, "input_size", 1, 1, kMaxDim) != 1 || IntOr(config, "in_channels", 1, 1, kMaxDim) != 1)
        Fail("only models with one input are supported");
    // IntOr would quietly turn a missing key into 1, so the two sizes without a sensible default
    // are tested for presence first.
    auto need = [&](const char* key) {
        if (!config.contains(key))
            Fail(std::string("config has no \"") + key + "\"");
    };
    need("hidden_size");
    need("num_layers");
    const int H = IntOr(config, "hidden_size", 1, 1, kMaxLstmHidden);
    const int N = IntOr(config, "num_layers", 1, 1, kMaxLstmLayers);
    LstmDef def;
    def.outputs = IntOr(config, "out_channels", 1, 1, kMaxDim);
    // Check the count before allocating anything.
    std::int64_t count = 0;
    // The LL factors keep the sum in 64 bits. For H = 16, one layer and one output: 4 * 16 * 17 =
    // 1088 matrix weights, 64 biases and 32 state values, then 16 + 1 for the head, 1201 in all.
    for (int l = 0; l < N; ++l)
        count += 4LL * H * ((l == 0 ? 1 : H) + H) + 4LL * H + 2LL * H;
    count += static_cast<std::int64_t>(def.outputs) * H + def.outputs;
    if (static_cast<std::int64_t>(reader.Remaining()) < count)
        reader.Take(static_cast<size_t>(count));  // throws the weight-count error
    for (int l = 0; l < N; ++l)
    {
        LstmLayerDef L;
        L.inputs = l == 0 ? 1 : H;
        L.hidden = H;
        // The stream already has the layout of L.w, 4H rows of inputs + H values, so it is copied
        // without reordering. The copy also frees the definition from the reader's buffer.
        const float* w = reader.Take(static_cast<size_t>(4 * H) * static_cast<size_t>(L.inputs + H));
        L.w.assign(w, w + static_cast<size_t>(4 * H) * static_cast<size_t>(L.inputs + H));
        const float* b = reader.Take(static_cast<size_t>(4 * H));
        L.bias.assign(b, b + 4 * H);
        const float* h = reader.Take(static_cast<size_t>(H));
        L.h0.assign(h, h + H);
        const float* c = reader.Take(static_cast<size_t>(H));
        L.c0.assign(c, c + H);
        def.layers.push_back(std::move(L));
    }
    const float* head = reader.Take(static_cast<size_t>(def.outputs) * static_cast<size_t>(H));
    def.head.assign(head, head + static_cast<size_t>(def.outputs) * static_cast<size_t>(H));
    const float* hb = reader.Take(static_cast<size_t>(def.outputs));
    def.headBias.assign(hb, hb + def.outputs);
    return def;
}

// Here the kernels are stored by source: row j holds the 4H weights leaving input j. The cell
// wants one row per gate output, so both kernels are transposed into a single matrix, with the
// gate order left as it is.
LstmDef ParseKerasLstm(const json& layers)
{
    if (!layers.is_array() || layers.size() < 2)
        Fail("\"layers\" must hold LSTM layers and a final dense layer");
    // The dense layer counts towards this limit too, so the LSTM layers can number at most
    // kMaxLstmLayers - 1.
    if (layers.size() > static_cast<size_t>(kMaxLstmLayers))
        Fail("too many layers");
    LstmDef def;
    int inputs = 1;
    for (size_t l = 0; l + 1 < layers.size(); ++l)
    {
        const json& layer = layers[l];
        if (!layer.is_object() || !layer.contains("weights") || !layer.at("weights").is_array() ||
            layer.at("weights").size() != 3)
            Fail("an LSTM layer must hold kernel, recurrent kernel and bias weights");
        // The conditional yields a temporary, which the reference keeps alive for the rest of the
        // loop body. Without a "shape" it is null and fails the next test.
        const json& shape = layer.contains("shape") ? layer.at("shape") : json();
        if (!shape.is_array() || shape.empty() || !shape.back().is_number_integer())
            Fail("an LSTM layer has no usable \"shape\"");
        // The last entry of the shape is the layer width: [null, null, 16] gives 16.
        const std::int64_t H64 = shape.back().get<std::int64_t>();
        if (H64 < 1 || H64 > kMaxLstmHidden)
            Fail("LSTM width " + std::to_string(H64) + " is out of range");
        const int H = static_cast<int>(H64);
        const json& kernel = layer.at("weights")[0];
        const json& recurrent = layer.at("weights")[1];
        const json& bias = layer.at("weights")[2];
        if (!kernel.is_array() || static_cast<int>(kernel.size()) != inputs)
            Fail("LSTM kernel must have " + std::to_string(inputs) + " rows");
        if (!recurrent.is_array() || static_cast<int>(recurrent.size()) != H)
            Fail("LSTM recurrent kernel must have " + std::to_string(H) + " rows");
        LstmLayerDef L;
        L.inputs = inputs;
        L.hidden = H;
        const int cols = inputs + H;
        L.w.assign(static_cast<size_t>(4 * H) * static_cast<size_t>(cols), 0.0f);
        for (int j = 0; j < inputs; ++j)
        {
            const std::vector<float> row =
                Floats(kernel[static_cast<size_t>(j)], static_cast<size_t>(4 * H), "LSTM kernel row");
            // With inputs = 1 and H = 8, cols is 9, and value 10 of kernel row 0 lands in w[10 * 9
            // + 0] = w[90]. Row 10 lies in the second block of 8, so it belongs to gate f, unit 2.
            for (int r = 0; r < 4 * H; ++r)
                L.w[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(j)] =
                    row[static_cast<size_t>(r)];
        }
        for (int j = 0; j < H; ++j)
        {
            const std::vector<float> row =
                Floats(recurrent[static_cast<size_t>(j)], static_cast<size_t>(4 * H), "LSTM recurrent kernel row");
            // Recurrent columns start after the input columns. In the same example, value 10 of
            // recurrent row 3 goes to w[90 + 1 + 3] = w[94].
            for (int r = 0; r < 4 * H; ++r)
                L.w[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(inputs + j)] =
                    row[static_cast<size_t>(r)];
        }
        L.bias = Floats(bias, static_cast<size_t>(4 * H), "LSTM bias");
        L.h0.assign(static_cast<size_t>(H), 0.0f);
        L.c0.assign(static_cast<size_t>(H), 0.0f);
        def.layers.push_back(std::move(L));
        // Becomes the row count the next kernel must have, and after the last LSTM layer the one
        // the dense kernel must have.
        inputs = H;
    }
    const json& dense = layers.back();
    if (!dense.is_object() || !dense.contains("weights") || !dense.at("weights").is_array() ||
        dense.at("weights").size() != 2)
        Fail("the dense layer must hold a kernel and a bias");
    const json& kernel = dense.at("weights")[0];
    if (!kernel.is_array() || static_cast<int>(kernel.size()) != inputs)
        Fail("the dense kernel must have " + std::to_string(inputs) + " rows");
    // One row per hidden unit, each with exactly one value, so a dense layer with more outputs is
    // refused here.
    for (const auto& row : kernel)
        def.head.push_back(Floats(row, 1, "dense kernel row")[0]);
    def.headBias = Floats(dense.at("weights")[1], 1, "dense bias");
    def.outputs = 1;
    return def;
}

LstmNetwork::LstmNetwork(const LstmDef& def, long prewarmLength)
    : initial_(def.layers), outputs_(def.outputs), headBias_(def.headBias), prewarmLength_(prewarmLength)
{
    if (def.layers.empty())
        throw std::runtime_error("LSTM: no layers");
    cells_.resize(def.layers.size());
    for (size_t l = 0; l < def.layers.size(); ++l)
    {
        const LstmLayerDef& L = def.layers[l];
        cells_[l].Init(L.inputs, L.hidden, L.w.data(), L.bias.data());
        // The first bound holds only because ProcessChunk clamps its input to the same constant;
        // change the two together. Later cells read nothing but the hidden state of the cell
        // below.
        cells_[l].SetInputBound(l == 0 ? kInputLimit : kHiddenStateLimit);
        // ProcessChunk passes the hidden state of one cell straight to the next, so a layer above
        // 16 hidden units must take 16 inputs.
        if (l > 0 && L.inputs != def.layers[l - 1].hidden)
            throw std::runtime_error("LSTM: layer widths do not chain");
    }
    hidden_ = def.layers.back().hidden;
    paddedHidden_ = cells_.back().PaddedHidden();
    // Rows are spaced by the padded width. With hidden_ 12 and paddedHidden_ 16, row o starts at
    // 16 * o and its columns 12 to 15 stay zero, so they add nothing to the sum.
    paddedHead_.assign(static_cast<size_t>(outputs_) * static_cast<size_t>(paddedHidden_), 0.0f);
    for (int o = 0; o < outputs_; ++o)
        std::copy_n(def.head.begin() + static_cast<std::ptrdiff_t>(o) * hidden_, hidden_,
                    paddedHead_.begin() + static_cast<std::ptrdiff_t>(o) * paddedHidden_);
    ResetState();
    InitScratchOutput(outputs_);
}

// Counts the matrix products without biases, activations or padding. One layer of 16 with one
// output gives 16 + 4 * 16 * 17 = 1104.
long LstmNetwork::MultiplyAddsPerSample() const
{
    long n = static_cast<long>(outputs_) * hidden_;
    for (const auto& c : cells_)
        n += 4L * c.Hidden() * (c.Inputs() + c.Hidden());
    return n;
}

void LstmNetwork::ResetState()
{
    for (size_t l = 0; l < cells_.size(); ++l)
        cells_[l].SetState(initial_[l].h0.data(), initial_[l].c0.data());
}

void LstmNetwork::ProcessChunk(const float* in, float* const* out, int T)
{
    const size_t layers = cells_.size();
    for (int t = 0; t < T; ++t)
    {
        // Keeps the promise made to the first cell: even an infinite sample comes out as 1048576
        // or -1048576.
        const float input = std::min(std::max(in[t], -kInputLimit), kInputLimit);
        const float* x = &input;
        for (size_t l = 0; l < layers; ++l)
        {
            cells_[l].Step(x);
            x = cells_[l].HiddenState();
        }
        // The head in vectors over the padded hidden state (its padding is
        // zero in both the state and the weights).
        for (int o = 0; o < outputs_; ++o)
        {
            const float* w = paddedHead_.data() + static_cast<size_t>(o) * static_cast<size_t>(paddedHidden_);
            // The first product seeds the sum, so the loop starts at kWidth. paddedHidden_ must be
            // a nonzero multiple of kWidth, or a load would run past the end of the row.
            simd::Vec acc = simd::Load(w) * simd::Load(x);
            for (int j = simd::kWidth; j < paddedHidden_; j += simd::kWidth)
                acc = simd::MulAdd(simd::Load(w + j), simd::Load(x + j), acc);
            out[o][t] = simd::SumLanes(acc) + headBias_[static_cast<size_t>(o)];
        }
    }
}

}  // namespace vorn::neural
