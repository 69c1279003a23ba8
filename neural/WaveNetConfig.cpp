/*
 * Turns a WaveNet's JSON configuration and flat weight list into a WaveNetDef, and cuts narrower
 * versions out of a finished one. Parsing runs in two stages: the layer arrays and the optional
 * post-stack head are read and checked for fit first, and then the weights are taken from the
 * reader in file order, with sizes derived from those layouts. Because the weight list carries no
 * names or shapes, the order of the reads is part of the file format. Slicing works on the dense
 * matrices alone and needs no reader. Failed checks throw through one helper, so a caller gets a
 * complete definition or an exception.
 */
#include "neural/WaveNetConfig.h"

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

// Indexed by FilmSlot, so the entries must stay in the enum's order. ParseArray uses the index to
// pick the key, and ReadArrayWeights uses the same index to decide which weights come next.
const char* const kFilmKeys[kFilmSlots] = {"conv_pre_film",         "conv_post_film",      "input_mixin_pre_film",
                                           "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                           "layer1x1_post_film",    "head1x1_post_film"};

// Being noreturn lets callers such as ParseGating end in a call to Fail without a return value,
// and lets the code after a check rely on the checked condition.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error("WaveNet: " + what);
}

// A key set to null counts as absent, so optional settings written as null take their defaults and
// required ones are reported as missing.
bool Has(const json& o, const char* key)
{
    auto it = o.find(key);
    return it != o.end() && !it->is_null();
}

// Accepts whole numbers in integer or floating form: 3 and 3.0 both give 3, while 3.5 is refused.
// Comparing as double lets signed, unsigned and float values share one range check.
int AsInt(const json& v, const std::string& what, int lo, int hi)
{
    double d = 0.0;
    if (v.is_number_integer() || v.is_number_unsigned())
    {
        // is_number_integer is also true for unsigned values, so the kind is tested again here.
        // Reading a value above the signed 64-bit range as signed could turn it negative.
        if (v.is_number_unsigned())
            d = static_cast<double>(v.get<std::uint64_t>());
        else
            d = static_cast<double>(v.get<std::int64_t>());
    }
    else if (v.is_number_float() && std::floor(v.get<double>()) == v.get<double>())
        d = v.get<double>();
    else
        Fail(what + " must be a whole number");
    // The range must be checked before the cast below, since converting a double that does not fit
    // in an int is undefined behaviour.
    if (!(d >= lo && d <= hi))
        Fail(what + " is " + v.dump() + ", outside " + std::to_string(lo) + ".." + std::to_string(hi));
    return static_cast<int>(d);
}

int ReadInt(const json& o, const char* key, int lo, int hi)
{
    if (!Has(o, key))
        Fail(std::string("layer array has no \"") + key + "\"");
    return AsInt(o.at(key), std::string("\"") + key + "\"", lo, hi);
}

// The range applies to a value found in the file; the fallback is returned as it is, so callers
// must pass one that is already valid.
int ReadIntOr(const json& o, const char* key, int fallback, int lo, int hi)
{
    return Has(o, key) ? AsInt(o.at(key), std::string("\"") + key + "\"", lo, hi) : fallback;
}

bool ReadBoolOr(const json& o, const char* key, bool fallback)
{
    if (!Has(o, key))
        return fallback;
    const json& v = o.at(key);
    if (!v.is_boolean())
        Fail(std::string("\"") + key + "\" must be true or false");
    return v.get<bool>();
}

// The result has between 1 and maxLen entries, so callers may use back() or divide work per entry
// without testing for an empty list.
std::vector<int> ReadIntList(const json& v, const std::string& what, int lo, int hi, size_t maxLen)
{
    if (!v.is_array() || v.empty() || v.size() > maxLen)
        Fail(what + " must be a list of 1 to " + std::to_string(maxLen) + " numbers");
    std::vector<int> out;
    out.reserve(v.size());
    for (const auto& e : v)
        out.push_back(AsInt(e, what + " entry", lo, hi));
    return out;
}

// There are three forms: a missing key leaves the slot inactive, a boolean switches it with shift
// on and one group, and an object is active unless it says otherwise. An empty object therefore
// turns the slot on.
FilmLayout ReadFilm(const json& o, const char* key)
{
    FilmLayout f;
    if (!Has(o, key))
        return f;
    const json& v = o.at(key);
    if (v.is_boolean())
    {
        f.active = v.get<bool>();
        return f;
    }
    if (!v.is_object())
        Fail(std::string("\"") + key + "\" must be an object or a boolean");
    f.active = ReadBoolOr(v, "active", true);
    f.shift = ReadBoolOr(v, "shift", true);
    f.groups = ReadIntOr(v, "groups", 1, 1, kMaxDim);
    return f;
}

// One activation for all layers, or a list with one per layer. Empty strings
// and nulls in a list mean "not given" (fallback).
std::vector<Activation> ReadActivations(const json& v, int layers, const std::string& what, const Activation* fallback,
                                        const std::vector<bool>* needed)
{
    // Entries begin as the fallback, so parseOne can simply return for a layer that is skipped or
    // not given. Without a fallback, a missing entry is an error instead.
    std::vector<Activation> out(static_cast<size_t>(layers), fallback ? *fallback : Activation());
    auto parseOne = [&](const json& e, int layer) {
        // A layer that does not need the value is skipped before its entry is looked at, so
        // whatever stands there cannot cause a failure.
        if (needed && !(*needed)[static_cast<size_t>(layer)])
            return;
        if (e.is_null() || (e.is_string() && e.get<std::string>().empty()))
        {
            if (!fallback)
                Fail(what + " is missing for layer " + std::to_string(layer));
            return;
        }
        out[static_cast<size_t>(layer)] = Activation::FromJson(e);
    };
    if (v.is_array())
    {
        // The length must match before the loop below indexes the list by layer.
        if (static_cast<int>(v.size()) != layers)
            Fail(what + " lists " + std::to_string(v.size()) + " entries for " + std::to_string(layers) + " layers");
        for (int l = 0; l < layers; ++l)
            parseOne(v[static_cast<size_t>(l)], l);
    }
    else
        for (int l = 0; l < layers; ++l)
            parseOne(v, l);
    return out;
}

Gating ParseGating(const json& v)
{
    if (!v.is_string())
        Fail("\"gating_mode\" entries must be strings");
    const std::string s = v.get<std::string>();
    if (s == "none")
        return Gating::None;
    if (s == "gated")
        return Gating::Gated;
    if (s == "blended")
        return Gating::Blended;
    Fail("unknown gating mode \"" + s + "\"");
}

// Testing groups < 1 first keeps the remainder operations from dividing by zero. For example, 8
// and 12 pass with 4 groups, while 8 and 6 fail because 6 % 4 is 2.
void CheckGroups(int groups, int a, int b, const std::string& what)
{
    if (groups < 1 || a % groups != 0 || b % groups != 0)
        Fail(what + ": " + std::to_string(a) + " and " + std::to_string(b) + " are not both divisible by " +
             std::to_string(groups) + " groups");
}

// Reads a grouped convolution (for each group, output, input, tap) into a
// dense [out][in][k] matrix, then `out` biases when asked.
ConvWeights ReadConv(WeightReader& reader, Budget& budget, int out, int in, int kernel, int groups, bool bias)
{
    // This must precede the divisions below, which would otherwise round down and leave rows or
    // columns out of the groups.
    CheckGroups(groups, out, in, "grouped convolution");
    const std::int64_t dense = static_cast<std::int64_t>(out) * in * kernel;
    const int og = out / groups, ig = in / groups;
    // The file stores just the blocks that connect a group to itself. With out 4, in 4, kernel 3
    // and 2 groups that is 2 * 2 * 3 * 2 = 24 weights, although the dense matrix has 48. A list
    // that is too short throws here, before the allocation.
    const float* p = reader.Take(static_cast<size_t>(static_cast<std::int64_t>(og) * ig * kernel * groups));
    // The budget is charged for the dense size, not the smaller stored count, because the dense
    // matrix is what takes up memory. The charge comes before the allocation.
    budget.Charge(dense);
    ConvWeights c;
    c.out = out;
    c.in = in;
    c.kernel = kernel;
    // The zeros remain wherever an output and an input belong to different groups, which makes the
    // dense matrix equivalent to the grouped one.
    c.w.assign(static_cast<size_t>(dense), 0.0f);
    // The loop order is the storage order, since p simply advances. In the example of 4 by 4,
    // kernel 3 and 2 groups, the first weight of group 1 lands at row 2, column 2, index (2 * 4 +
    // 2) * 3 = 30.
    for (int g = 0; g < groups; ++g)
        for (int o = 0; o < og; ++o)
            for (int i = 0; i < ig; ++i)
                for (int k = 0; k < kernel; ++k)
                    c.w[(static_cast<size_t>(g * og + o) * static_cast<size_t>(in) + static_cast<size_t>(g * ig + i)) *
                            static_cast<size_t>(kernel) +
                        static_cast<size_t>(k)] = *p++;
    if (bias)
    {
        // The biases directly follow the weights in the stream, one per output and not split by
        // group.
        const float* b = reader.Take(static_cast<size_t>(out));
        c.bias.assign(b, b + out);
    }
    return c;
}

// Keeps the first `out` rows and first `in` columns with their full kernels. Neither size may
// exceed the source's. The row stride differs between the two: cutting 8 by 8 with kernel 3 down
// to 4 by 4 moves the start of row 1 from index 24 to index 12.
ConvWeights CutConv(const ConvWeights& c, int out, int in)
{
    ConvWeights r;
    r.out = out;
    r.in = in;
    r.kernel = c.kernel;
    r.w.resize(static_cast<size_t>(out) * static_cast<size_t>(in) * static_cast<size_t>(c.kernel));
    for (int o = 0; o < out; ++o)
        for (int i = 0; i < in; ++i)
            for (int k = 0; k < c.kernel; ++k)
                r.w[(static_cast<size_t>(o) * static_cast<size_t>(in) + static_cast<size_t>(i)) *
                        static_cast<size_t>(c.kernel) +
                    static_cast<size_t>(k)] =
                    c.w[(static_cast<size_t>(o) * static_cast<size_t>(c.in) + static_cast<size_t>(i)) *
                            static_cast<size_t>(c.kernel) +
                        static_cast<size_t>(k)];
    // A convolution without biases stays without them, so an empty bias keeps its meaning after
    // the cut.
    if (!c.bias.empty())
        r.bias.assign(c.bias.begin(), c.bias.begin() + out);
    return r;
}

// Reads one array's fields and then checks them against each other. It touches no weights;
// agreement with neighbouring arrays and with the condition size is left to ParseWaveNet.
ArrayLayout ParseArray(const json& o, int index, bool allowSlimmable)
{
    if (!o.is_object())
        Fail("layer array " + std::to_string(index) + " is not an object");
    ArrayLayout a;
    a.inputSize = ReadInt(o, "input_size", 1, kMaxDim);
    a.conditionSize = ReadInt(o, "condition_size", 1, kMaxDim);
    a.channels = ReadInt(o, "channels", 1, kMaxDim);
    if (!Has(o, "dilations"))
        Fail("layer array has no \"dilations\"");
    // The dilations are read early because their count defines the number of layers, which the
    // other per-layer lists must match.
    a.dilations = ReadIntList(o.at("dilations"), "\"dilations\"", 1, kMaxDilation, kMaxLayers);
    const int L = a.Layers();

    const bool hasK = Has(o, "kernel_size"), hasKs = Has(o, "kernel_sizes");
    if (hasK && hasKs)
        Fail("layer array gives both \"kernel_size\" and \"kernel_sizes\"");
    if (hasK)
        a.kernels.assign(static_cast<size_t>(L), ReadInt(o, "kernel_size", 1, kMaxKernel));
    else if (hasKs)
    {
        a.kernels = ReadIntList(o.at("kernel_sizes"), "\"kernel_sizes\"", 1, kMaxKernel, kMaxLayers);
        if (static_cast<int>(a.kernels.size()) != L)
            Fail("\"kernel_sizes\" and \"dilations\" differ in length");
    }
    else
        Fail("layer array has neither \"kernel_size\" nor \"kernel_sizes\"");
    // A layer looks back (kernel - 1) * dilation samples, so kernel 3 with dilation 512 needs
    // 1024. The product is formed in 64 bits to keep it from overflowing before the comparison.
    for (int l = 0; l < L; ++l)
        if (static_cast<std::int64_t>(a.kernels[static_cast<size_t>(l)] - 1) * a.dilations[static_cast<size_t>(l)] >
            kMaxLayerHistory)
            Fail("a layer looks back more than " + std::to_string(kMaxLayerHistory) + " samples");

    // Defaulting to the channel count also satisfies the later rule that the two must be equal
    // when layer1x1 is inactive.
    a.bottleneck = ReadIntOr(o, "bottleneck", a.channels, 1, kMaxDim);

    // Gating: "gating_mode" (one or per layer) replaces the older "gated".
    if (Has(o, "gating_mode"))
    {
        const json& g = o.at("gating_mode");
        if (g.is_array())
        {
            if (static_cast<int>(g.size()) != L)
                Fail("\"gating_mode\" lists " + std::to_string(g.size()) + " entries for " + std::to_string(L) +
                     " layers");
            for (const auto& e : g)
                a.gating.push_back(ParseGating(e));
        }
        else
            a.gating.assign(static_cast<size_t>(L), ParseGating(g));
    }
    else
        a.gating.assign(static_cast<size_t>(L), ReadBoolOr(o, "gated", false) ? Gating::Gated : Gating::None);

    if (!Has(o, "activation"))
        Fail("layer array has no \"activation\"");
    // With no fallback given, a list must name an activation for every layer.
    a.activations = ReadActivations(o.at("activation"), L, "\"activation\"", nullptr, nullptr);
    // Marks the layers that use a secondary activation. The mask lets ungated layers carry unused
    // entries, and exempts them from the slope check further down.
    std::vector<bool> gatedLayers(static_cast<size_t>(L));
    for (int l = 0; l < L; ++l)
        gatedLayers[static_cast<size_t>(l)] = a.gating[static_cast<size_t>(l)] != Gating::None;
    const Activation sigmoid(Activation::Kind::Sigmoid);
    if (Has(o, "secondary_activation"))
        a.secondaries =
            ReadActivations(o.at("secondary_activation"), L, "\"secondary_activation\"", &sigmoid, &gatedLayers);
    else
        a.secondaries.assign(static_cast<size_t>(L), sigmoid);

    if (Has(o, "layer1x1"))
    {
        const json& v = o.at("layer1x1");
        if (!v.is_object())
            Fail("\"layer1x1\" must be an object");
        // An object without "active" means on here, and a missing "layer1x1" also leaves it on
        // through the struct's default.
        a.layer1x1 = ReadBoolOr(v, "active", true);
        a.layer1x1Groups = ReadIntOr(v, "groups", 1, 1, kMaxDim);
    }
    if (Has(o, "head1x1"))
    {
        const json& v = o.at("head1x1");
        if (!v.is_object())
            Fail("\"head1x1\" must be an object");
        // Unlike layer1x1, this one is off unless the file says "active": true. While it is off,
        // its other keys are not read and head1x1Out stays 0.
        a.head1x1 = ReadBoolOr(v, "active", false);
        if (a.head1x1)
        {
            a.head1x1Out = ReadInt(v, "out_channels", 1, kMaxDim);
            a.head1x1Groups = ReadIntOr(v, "groups", 1, 1, kMaxDim);
        }
    }
    a.groupsInput = ReadIntOr(o, "groups_input", 1, 1, kMaxDim);
    a.groupsMixin = ReadIntOr(o, "groups_input_mixin", 1, 1, kMaxDim);

    // The nested "head" object takes precedence over "head_size" and "head_bias", which are then
    // not read. The flat form cannot set a kernel, so headKernel stays 1.
    if (Has(o, "head"))
    {
        const json& h = o.at("head");
        if (!h.is_object())
            Fail("layer array \"head\" must be an object");
        a.headOut = ReadInt(h, "out_channels", 1, kMaxDim);
        a.headKernel = ReadIntOr(h, "kernel_size", 1, 1, kMaxKernel);
        a.headBias = ReadBoolOr(h, "bias", false);
    }
    else
    {
        a.headOut = ReadInt(o, "head_size", 1, kMaxDim);
        a.headBias = ReadBoolOr(o, "head_bias", false);
    }
    for (int s = 0; s < kFilmSlots; ++s)
        a.film[s] = ReadFilm(o, kFilmKeys[s]);

    // When slimming is not allowed the key is not even checked, and slimChannels stays empty,
    // which marks the array as having a fixed width.
    if (allowSlimmable && Has(o, "slimmable"))
    {
        const json& s = o.at("slimmable");
        if (!s.is_object())
            Fail("\"slimmable\" must be an object");
        // Uniform slicing is the one method that matches CutConv, which keeps leading channels.
        if (!s.contains("method") || !s.at("method").is_string() ||
            s.at("method").get<std::string>() != "slice_channels_uniform")
            Fail("unsupported slimmable method " +
                 (s.contains("method") ? s.at("method").dump() : std::string("(none)")));
        // Without an explicit list, every width from 1 up to the full channel count is allowed.
        if (s.contains("kwargs") && s.at("kwargs").is_object() && Has(s.at("kwargs"), "allowed_channels"))
            a.slimChannels =
                ReadIntList(s.at("kwargs").at("allowed_channels"), "\"allowed_channels\"", 1, a.channels, kMaxDim);
        else
            for (int c = 1; c <= a.channels; ++c)
                a.slimChannels.push_back(c);
        // Strict order rules out duplicates, and together with the check below it makes the last
        // entry the full width. For 8 channels, 2, 4, 8 passes, while 2, 4 and 4, 2, 8 do not.
        for (size_t i = 1; i < a.slimChannels.size(); ++i)
            if (a.slimChannels[i] <= a.slimChannels[i - 1])
                Fail("\"allowed_channels\" must be strictly ascending");
        if (a.slimChannels.back() != a.channels)
            Fail("the last allowed width must equal \"channels\"");
    }

    // Shape checks.
    if (!a.layer1x1 && a.bottleneck != a.channels)
        Fail("\"bottleneck\" must equal \"channels\" when layer1x1 is inactive");
    // These checks run per layer because gating doubles the convolution's rows. With 4 channels,
    // bottleneck 3 and 2 groups, a gated layer has 6 rows and passes, while an ungated one has 3
    // and fails.
    for (int l = 0; l < L; ++l)
    {
        const int rows = a.ConvRows(l);
        CheckGroups(a.groupsInput, a.channels, rows, "\"groups_input\"");
        CheckGroups(a.groupsMixin, a.conditionSize, rows, "\"groups_input_mixin\"");
        const int slopes = a.activations[static_cast<size_t>(l)].ChannelSlopeCount();
        // A slope count of 0 means there is no per-channel list to match, so it fits any
        // bottleneck.
        if (slopes != 0 && slopes != a.bottleneck)
            Fail("PReLU lists " + std::to_string(slopes) + " slopes for " + std::to_string(a.bottleneck) + " channels");
        const int secSlopes = a.secondaries[static_cast<size_t>(l)].ChannelSlopeCount();
        if (gatedLayers[static_cast<size_t>(l)] && secSlopes != 0 && secSlopes != a.bottleneck)
            Fail("PReLU lists " + std::to_string(secSlopes) + " slopes for " + std::to_string(a.bottleneck) +
                 " channels");
        // A FiLM maps the condition to one scale per channel, plus one shift per channel when
        // enabled, hence the doubling. ReadArrayWeights computes the same size, so the two must
        // change together.
        for (int s = 0; s < kFilmSlots; ++s)
            if (a.film[s].active)
                CheckGroups(a.film[s].groups, a.conditionSize,
                            a.FilmDim(static_cast<FilmSlot>(s), l) * (a.film[s].shift ? 2 : 1),
                            std::string("\"") + kFilmKeys[s] + "\"");
    }
    if (a.layer1x1)
        CheckGroups(a.layer1x1Groups, a.bottleneck, a.channels, "\"layer1x1\" groups");
    if (a.head1x1)
        CheckGroups(a.head1x1Groups, a.bottleneck, a.head1x1Out, "\"head1x1\" groups");
    // The group check above cannot catch this case: an inactive head1x1 has 0 outputs, and 0 is
    // divisible by any group count.
    if (a.film[kHead1x1PostFilm].active && !a.head1x1)
        Fail("\"head1x1_post_film\" is active without an active head1x1");
    if (a.film[kLayer1x1PostFilm].active && !a.layer1x1)
        Fail("\"layer1x1_post_film\" is active without an active layer1x1");
    if (!a.slimChannels.empty())
    {
        // Slicing keeps the leading corner of a dense matrix, which does not preserve groups: a 4
        // by 4 matrix with 2 groups cut to 2 by 2 would hold group 0 alone.
        bool grouped = a.groupsInput != 1 || a.groupsMixin != 1 || a.layer1x1Groups != 1 || a.head1x1Groups != 1;
        for (const auto& f : a.film)
            grouped = grouped || (f.active && f.groups != 1);
        if (grouped)
            Fail("a slimmable layer array must not use groups");
        if (a.headKernel != 1)
            Fail("a slimmable layer array must have a head of kernel 1");
    }
    return a;
}

// The sequence of reads is the file's layout, so reordering them would assign weights to the wrong
// matrices without an error as long as the total stays the same. Optional parts take nothing from
// the reader when inactive. The layout must already have passed ParseArray's checks.
ArrayWeights ReadArrayWeights(const ArrayLayout& a, WeightReader& reader, Budget& budget)
{
    ArrayWeights w;
    w.rechannel = ReadConv(reader, budget, a.channels, a.inputSize, 1, 1, false);
    for (int l = 0; l < a.Layers(); ++l)
    {
        LayerWeights lw;
        const int rows = a.ConvRows(l);
        lw.conv = ReadConv(reader, budget, rows, a.channels, a.kernels[static_cast<size_t>(l)], a.groupsInput, true);
        lw.mixin = ReadConv(reader, budget, rows, a.conditionSize, 1, a.groupsMixin, false);
        if (a.layer1x1)
            lw.layer1x1 = ReadConv(reader, budget, a.channels, a.bottleneck, 1, a.layer1x1Groups, true);
        if (a.head1x1)
            lw.head1x1 = ReadConv(reader, budget, a.head1x1Out, a.bottleneck, 1, a.head1x1Groups, true);
        // FiLM weights come after the layer's other matrices, in slot order, and carry biases.
        for (int s = 0; s < kFilmSlots; ++s)
            if (a.film[s].active)
                lw.film[s] =
                    ReadConv(reader, budget, a.FilmDim(static_cast<FilmSlot>(s), l) * (a.film[s].shift ? 2 : 1),
                             a.conditionSize, 1, a.film[s].groups, true);
        w.layers.push_back(std::move(lw));
    }
    w.head = ReadConv(reader, budget, a.headOut, a.AccumulatorRows(), a.headKernel, 1, a.headBias);
    return w;
}

}  // namespace

// Gives the number of channels a FiLM acts on at its position. Before the activation a gated layer
// has 2 * bottleneck rows, after it bottleneck. The result leaves out the doubling for shift,
// which callers add themselves.
int ArrayLayout::FilmDim(FilmSlot slot, int layer) const
{
    switch (slot)
    {
    case kConvPreFilm: return channels;
    case kConvPostFilm: return ConvRows(layer);
    case kMixinPreFilm: return conditionSize;
    case kMixinPostFilm: return ConvRows(layer);
    case kActivationPreFilm: return ConvRows(layer);
    case kActivationPostFilm: return bottleneck;
    case kLayer1x1PostFilm: return channels;
    case kHead1x1PostFilm: return head1x1Out;
    default: return 0;
    }
}

bool WaveNetDef::IsSlimmable() const
{
    for (const auto& a : arrays)
        if (!a.slimChannels.empty())
            return true;
    return false;
}

// Adds up how far back each stage looks, not counting the current sample. One array with kernel 3
// and dilations 1, 2, 4 and a head of kernel 1 gives 2 + 4 + 8 + 0 = 14.
int WaveNetDef::ReceptiveField() const
{
    std::int64_t rf = 0;
    for (const auto& a : arrays)
    {
        for (int l = 0; l < a.Layers(); ++l)
            rf +=
                static_cast<std::int64_t>(a.kernels[static_cast<size_t>(l)] - 1) * a.dilations[static_cast<size_t>(l)];
        rf += a.headKernel - 1;
    }
    if (post)
        for (int k : post->kernels)
            rf += k - 1;
    // The sum is kept in 64 bits and capped at 2^30, so the narrowing to int cannot overflow.
    return static_cast<int>(std::min<std::int64_t>(rf, 1 << 30));
}

// No weight is taken until the whole configuration has been accepted. On success the reader stands
// just past the head scale; whether weights are left over is for the caller to check with
// ExpectEnd.
WaveNetDef ParseWaveNet(const json& config, WeightReader& reader, int conditionRows, bool allowSlimmable)
{
    if (!config.is_object())
        Fail("\"config\" is not an object");
    if (!Has(config, "layers") || !config.at("layers").is_array() || config.at("layers").empty())
        Fail("\"layers\" must be a non-empty list");
    const json& layers = config.at("layers");
    if (layers.size() > static_cast<size_t>(kMaxArrays))
        Fail("too many layer arrays");
    if (ReadIntOr(config, "in_channels", 1, 1, kMaxDim) != 1)
        Fail("only models with one input channel are supported");

    WaveNetDef def;
    def.conditionRows = conditionRows;
    for (size_t i = 0; i < layers.size(); ++i)
        def.arrays.push_back(ParseArray(layers[i], static_cast<int>(i), allowSlimmable));

    // Adds up the sample history the layers would need, so an oversized model is refused before
    // its weights are read.
    std::int64_t ringFloats = 0;
    for (size_t i = 0; i < def.arrays.size(); ++i)
    {
        const ArrayLayout& a = def.arrays[i];
        if (a.conditionSize != conditionRows)
            Fail("layer array " + std::to_string(i) + " expects a condition of " + std::to_string(a.conditionSize) +
                 " rows, the model provides " + std::to_string(conditionRows));
        if (i == 0 && a.inputSize != 1)
            Fail("the first layer array's \"input_size\" must be 1");
        if (i > 0)
        {
            const ArrayLayout& p = def.arrays[i - 1];
            // An array's input is as wide as the channels of the array before it, and SliceWaveNet
            // keeps this true by taking inputSize from the previous width.
            if (a.inputSize != p.channels)
                Fail("layer array " + std::to_string(i) + " \"input_size\" differs from the previous array's channels");
            // The previous head's output must match both this array's channels and its
            // accumulator. SliceWaveNet builds on the first equality when it sets a headOut from
            // the next array's width.
            if (a.channels != p.headOut || a.AccumulatorRows() != p.headOut)
                Fail("layer array " + std::to_string(i) + " does not fit the previous array's head size");
        }
        for (int l = 0; l < a.Layers(); ++l)
        {
            const std::int64_t hist =
                static_cast<std::int64_t>(a.kernels[static_cast<size_t>(l)] - 1) * a.dilations[static_cast<size_t>(l)];
            // Room is counted for the history plus at least 512 further samples. With 16 channels,
            // a history of 1024 gives 16 * (1024 + 1024) = 32768 floats, and a history of 2 gives
            // 16 * (2 + 512) = 8224.
            ringFloats += static_cast<std::int64_t>(a.channels) * (hist + std::max<std::int64_t>(hist, 4 * 128));
        }
    }
    // 2^18 floats of 4 bytes make one megabyte, hence the divisor in the message.
    if (ringFloats > kMaxStateFloats)
        Fail("the model's signal history would need more than " + std::to_string(kMaxStateFloats / (1 << 18)) + " MB");

    if (Has(config, "head"))
    {
        const json& h = config.at("head");
        if (!h.is_object())
            Fail("the post-stack \"head\" must be an object or null");
        PostHeadLayout ph;
        ph.channels = ReadInt(h, "channels", 1, kMaxDim);
        ph.outChannels = ReadInt(h, "out_channels", 1, kMaxDim);
        if (!Has(h, "kernel_sizes"))
            Fail("the post-stack head has no \"kernel_sizes\"");
        ph.kernels = ReadIntList(h.at("kernel_sizes"), "\"kernel_sizes\"", 1, kMaxKernel, 64);
        if (!Has(h, "activation"))
            Fail("the post-stack head has no \"activation\"");
        ph.activation = Activation::FromJson(h.at("activation"));
        if (ph.activation.ChannelSlopeCount() != 0)
            Fail("the post-stack head's activation cannot have per-channel slopes");
        // "in_channels" is optional and merely cross-checked; the width used for the weights comes
        // from the last array's headOut.
        if (Has(h, "in_channels") && ReadInt(h, "in_channels", 1, kMaxDim) != def.arrays.back().headOut)
            Fail("the post-stack head's \"in_channels\" differs from the last array's head size");
        for (const auto& a : def.arrays)
            if (!a.slimChannels.empty())
                Fail("a slimmable WaveNet cannot have a post-stack head");
        def.post = ph;
    }

    // One budget is shared by the arrays and the post-stack head, so their dense sizes count
    // together.
    Budget budget;
    for (const auto& a : def.arrays)
        def.weights.push_back(ReadArrayWeights(a, reader, budget));
    if (def.post)
    {
        // Each convolution's output width becomes the next one's input width, and the last one
        // switches to outChannels. With headOut 8, channels 16, outChannels 1 and three kernels,
        // the shapes are 16 by 8, 16 by 16 and 1 by 16. A single kernel goes straight from 8 to 1.
        int in = def.arrays.back().headOut;
        for (size_t j = 0; j < def.post->kernels.size(); ++j)
        {
            const int out = j + 1 == def.post->kernels.size() ? def.post->outChannels : def.post->channels;
            def.postWeights.push_back(ReadConv(reader, budget, out, in, def.post->kernels[j], 1, true));
            in = out;
        }
    }
    // The scale is the last number the network consumes, so it must be read after the post-stack
    // weights.
    def.headScale = reader.TakeOne();
    return def;
}

// Needs one width per array, from 1 up to that array's channels. The new layout is completed
// first, and its sizes then decide how much of each full matrix is kept. The source is left
// unchanged.
WaveNetDef SliceWaveNet(const WaveNetDef& full, const std::vector<int>& channels)
{
    WaveNetDef def;
    def.conditionRows = full.conditionRows;
    def.headScale = full.headScale;
    def.post = full.post;
    def.postWeights = full.postWeights;
    const size_t n = full.arrays.size();
    for (size_t i = 0; i < n; ++i)
    {
        const ArrayLayout& fa = full.arrays[i];
        const ArrayWeights& fw = full.weights[i];
        ArrayLayout a = fa;
        const int C = channels[i];
        a.channels = C;
        // The bottleneck shrinks in proportion, rounded down but at least 1: with bottleneck 4 of
        // 8 channels, width 3 gives 12 / 8 = 1, and width 1 gives 0, raised to 1. Without layer1x1
        // it must equal the channels.
        a.bottleneck = fa.layer1x1 ? std::max(1, fa.bottleneck * C / fa.channels) : C;
        a.inputSize = i == 0 ? fa.inputSize : channels[i - 1];
        // An inner array's head feeds the next array and takes on its new width, while the last
        // array keeps its full output count.
        a.headOut = i + 1 < n ? channels[i + 1] : fa.headOut;
        // The cut layout has a fixed width, so IsSlimmable returns false for the result.
        a.slimChannels.clear();
        // Per-channel slopes must shrink with the bottleneck to keep the match that ParseArray
        // enforced.
        for (auto& act : a.activations)
            act.TruncateSlopes(a.bottleneck);
        for (auto& act : a.secondaries)
            act.TruncateSlopes(a.bottleneck);

        ArrayWeights w;
        w.rechannel = CutConv(fw.rechannel, C, a.inputSize);
        for (int l = 0; l < a.Layers(); ++l)
        {
            const LayerWeights& fl = fw.layers[static_cast<size_t>(l)];
            LayerWeights lw;
            lw.conv = CutConv(fl.conv, a.ConvRows(l), C);
            lw.mixin = CutConv(fl.mixin, a.ConvRows(l), a.conditionSize);
            if (a.layer1x1)
                lw.layer1x1 = CutConv(fl.layer1x1, C, a.bottleneck);
            if (a.head1x1)
                lw.head1x1 = CutConv(fl.head1x1, a.head1x1Out, a.bottleneck);
            for (int s = 0; s < kFilmSlots; ++s)
                if (a.film[s].active)
                    lw.film[s] = CutConv(fl.film[s], a.FilmDim(static_cast<FilmSlot>(s), l) * (a.film[s].shift ? 2 : 1),
                                         a.conditionSize);
            w.layers.push_back(std::move(lw));
        }
        w.head = CutConv(fw.head, a.headOut, a.AccumulatorRows());
        def.arrays.push_back(std::move(a));
        def.weights.push_back(std::move(w));
    }
    return def;
}

}  // namespace vorn::neural
