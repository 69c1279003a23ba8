/*
 * Computes model outputs one sample at a time with plain scalar loops, as expected values to
 * compare a runtime against. MakeRefNam chooses a model by the document's architecture and
 * MakeRefKeras builds a stacked LSTM; both return a RefModel whose Step takes one input sample,
 * advances the state held in the object and returns the outputs. RunReference first feeds zeros
 * until the model has settled, then the real input. Weights come from flat lists read strictly in
 * sequence, so the order of the reads is the file layout. A separate LSTM, RefLstmJson, works in
 * double precision with exact functions and takes two control values beside the sample.
 */
#include "neural/tests/ScalarReference.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace vorn::test {

using json = nlohmann::json;

// A rational approximation of tanh. The numerator is odd and the denominator even, so the result
// is odd, and the denominator is at least 2.445, so the division is defined for x = 0. At x = 1 it
// gives about 0.7618, where tanh gives 0.7616. The coefficients have to stay as they are for
// outputs to match a runtime that uses the same approximation.
float RefFastTanh(float x)
{
    const float a = std::fabs(x);
    const float x2 = x * x;
    const float num =
        x * (2.45550750702956f + 2.45550750702956f * a + (0.893229853513558f + 0.821226666969744f * a) * x2);
    const float den = 2.44506634652299f + (2.44506634652299f + x2) * std::fabs(x + 0.814642734961073f * x * a);
    return num / den;
}

namespace {

float Logistic(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}
// Uses the identity sigmoid(x) = (tanh(x / 2) + 1) / 2 with the approximate tanh, so its values
// differ slightly from Logistic. The LSTM gates use this one, the Sigmoid activation uses
// Logistic.
float FastSigmoid(float x)
{
    return 0.5f * (RefFastTanh(0.5f * x) + 1.0f);
}

// An activation chosen by name, with its parameters. The initial values are the defaults that
// apply when the JSON leaves a parameter out.
struct Act
{
    std::string name = "Tanh";
    float slope = 0.01f;
    std::vector<float> slopes;
    float lo = -1.0f, hi = 1.0f, slo = 0.01f, shi = 0.01f;

    // The channel matters just for PReLU with a slope list, where at() throws if the list is too
    // short. The name is compared on each call, so an unknown activation is reported when first
    // applied and not when parsed.
    float operator()(float x, int ch) const
    {
        // Both names use the approximation; there is no exact tanh among these activations.
        if (name == "Tanh" || name == "Fasttanh")
            return RefFastTanh(x);
        if (name == "Hardtanh")
            return std::min(1.0f, std::max(-1.0f, x));
        if (name == "ReLU")
            return x > 0 ? x : 0.0f;
        if (name == "LeakyReLU")
            return x > 0 ? x : slope * x;
        if (name == "PReLU")
            return x > 0 ? x : (slopes.empty() ? slope : slopes.at(static_cast<size_t>(ch))) * x;
        if (name == "Sigmoid")
            return Logistic(x);
        if (name == "SiLU")
            return x * Logistic(x);
        // For x = 1 the clamp gives 4, so the result is 4 / 6, about 0.667. Below -3 it is 0 and
        // above 3 it is x.
        if (name == "Hardswish")
            return x * std::min(6.0f, std::max(0.0f, x + 3.0f)) / 6.0f;
        // Outside [lo, hi] the line goes on with a small slope, joined at the limits. With the
        // defaults, x = 3 gives (3 - 1) * 0.01 + 1 = 1.02.
        if (name == "LeakyHardtanh" || name == "LeakyHardTanh")
            return x < lo ? (x - lo) * slo + lo : (x > hi ? (x - hi) * shi + hi : x);
        if (name == "Softsign")
            return x / (1.0f + std::fabs(x));
        throw std::runtime_error("reference: unknown activation " + name);
    }
};

// Accepts a bare name, which keeps the default parameters, or an object whose "type" is required
// and whose other keys are optional.
Act ParseAct(const json& v)
{
    Act a;
    if (v.is_string())
    {
        a.name = v.get<std::string>();
        return a;
    }
    a.name = v.at("type").get<std::string>();
    if (v.contains("negative_slope"))
        a.slope = v["negative_slope"].get<float>();
    if (v.contains("negative_slopes"))
        a.slopes = v["negative_slopes"].get<std::vector<float>>();
    if (v.contains("min_val"))
        a.lo = v["min_val"].get<float>();
    if (v.contains("max_val"))
        a.hi = v["max_val"].get<float>();
    if (v.contains("min_slope"))
        a.slo = v["min_slope"].get<float>();
    if (v.contains("max_slope"))
        a.shi = v["max_slope"].get<float>();
    return a;
}

}  // namespace

// Parses the specification on each call, which keeps the function free of state.
float RefActivation(const json& spec, float x, int channel)
{
    return ParseAct(spec)(x, channel);
}

namespace {

// Hands out the flat weight list in file order. Each call to Next moves on by one, so adding,
// dropping or swapping a read shifts the weights that follow. Reading past the end throws.
struct Reader
{
    std::vector<float> w;
    size_t pos = 0;
    float Next()
    {
        if (pos >= w.size())
            throw std::runtime_error("reference: weights exhausted");
        return w[pos++];
    }
};

// Dense [out][in][k] plus optional bias.
struct Mat
{
    int out = 0, in = 0, k = 1;
    // Stored by output, then input, then kernel tap. With in = 2 and k = 3, At(1, 0, 2) reads
    // entry (1 * 2 + 0) * 3 + 2 = 8. An empty b stands for no bias.
    std::vector<float> w, b;
    float At(int o, int i, int kk) const { return w[(static_cast<size_t>(o) * in + i) * k + kk]; }
    float Bias(int o) const { return b.empty() ? 0.0f : b[static_cast<size_t>(o)]; }

    // Leading part: outputs 0..out'-1, inputs 0..in'-1.
    Mat Cut(int o2, int i2) const
    {
        Mat m;
        m.out = o2;
        m.in = i2;
        m.k = k;
        // Entries must be appended in the order At expects, now with the smaller input count.
        // Cutting 3x3 to 2x2 with k = 1 keeps the old entries 0, 1, 3 and 4. The new sizes may not
        // exceed the old ones.
        for (int o = 0; o < o2; ++o)
            for (int i = 0; i < i2; ++i)
                for (int kk = 0; kk < k; ++kk)
                    m.w.push_back(At(o, i, kk));
        if (!b.empty())
            m.b.assign(b.begin(), b.begin() + o2);
        return m;
    }

    // y = b + M x (kernel 1).
    std::vector<float> Apply(const std::vector<float>& x) const
    {
        std::vector<float> y(static_cast<size_t>(out));
        for (int o = 0; o < out; ++o)
        {
            float s = 0.0f;
            for (int i = 0; i < in; ++i)
                s += At(o, i, 0) * x[static_cast<size_t>(i)];
            y[static_cast<size_t>(o)] = s + Bias(o);
        }
        return y;
    }
};

// Reads a grouped convolution into a full matrix. The file holds just the weights inside the
// groups; the rest stay zero, so later code can treat the result as dense. With 4 outputs, 4
// inputs and 2 groups it reads 8 weights per tap, and the second group fills outputs 2 and 3 from
// inputs 2 and 3. Outputs and inputs must be divisible by the group count.
Mat ReadGrouped(Reader& r, int out, int in, int k, int groups, bool bias)
{
    Mat m;
    m.out = out;
    m.in = in;
    m.k = k;
    m.w.assign(static_cast<size_t>(out) * in * k, 0.0f);
    const int og = out / groups, ig = in / groups;
    for (int g = 0; g < groups; ++g)
        for (int o = 0; o < og; ++o)
            for (int i = 0; i < ig; ++i)
                for (int kk = 0; kk < k; ++kk)
                    m.w[(static_cast<size_t>(g * og + o) * in + (g * ig + i)) * k + kk] = r.Next();
    // The biases follow after the weights of all groups, one per output.
    if (bias)
        for (int o = 0; o < out; ++o)
            m.b.push_back(r.Next());
    return m;
}

// A signal history of fixed length: Get(j) is the value j samples ago.
struct History
{
    std::vector<std::vector<float>> ring;
    size_t pos = 0;
    // One slot more than the length, so that Get(length) is still valid next to the current
    // sample. The slots start as zeros, which equals silence before the first Push.
    History(int rows, int length)
        : ring(static_cast<size_t>(length + 1), std::vector<float>(static_cast<size_t>(rows), 0.0f))
    {}
    void Push(const std::vector<float>& v)
    {
        pos = (pos + 1) % ring.size();
        ring[pos] = v;
    }
    const std::vector<float>& Get(int j) const
    {
        // Get(0) is the value pushed last, and j may go up to the length. Adding the ring size
        // first keeps the unsigned subtraction from wrapping: with 3 slots and pos = 0, Get(1)
        // reads slot 2.
        return ring[(pos + ring.size() - static_cast<size_t>(j)) % ring.size()];
    }
};

// The position in this list is the slot number used elsewhere: FilmDim lists its widths, the
// constructor reads the weights and Step calls film() in terms of it. Reordering it means changing
// those as well.
const char* kFilms[8] = {"conv_pre_film",       "conv_post_film",       "input_mixin_pre_film", "input_mixin_post_film",
                         "activation_pre_film", "activation_post_film", "layer1x1_post_film",   "head1x1_post_film"};

struct FilmCfg
{
    bool on = false, shift = true;
    int groups = 1;
};

// The settings of one layer array: C is the channel count, B the bottleneck width, hk the kernel
// size of the head, and K and d the kernel size and dilation per layer. Slim later overwrites the
// widths, so the derived sizes below are functions instead of stored values.
struct ArrayCfg
{
    int in = 1, cond = 1, C = 1, B = 1, headOut = 1, hk = 1;
    bool headBias = false, l1 = true, h1 = false;
    int l1g = 1, h1out = 0, h1g = 1, gin = 1, gmix = 1;
    std::vector<int> K, d, gating;  // gating: 0 none, 1 gated, 2 blended
    std::vector<Act> act, sec;
    FilmCfg film[8];
    std::vector<int> slim;
    // Gated and blended layers need twice the rows: the first B go to the primary activation, the
    // next B to the secondary one.
    int G2(int l) const { return gating[static_cast<size_t>(l)] ? 2 * B : B; }
    int FilmDim(int s, int l) const
    {
        // The width of the signal each slot modulates, in the order of kFilms.
        const int dims[8] = {C, G2(l), cond, G2(l), G2(l), B, C, h1out};
        return dims[s];
    }
    // Width of the sum the layers build up for the array's head.
    int Acc() const { return h1 ? h1out : B; }
};

// Matrices of parts that are switched off stay empty and are not used by Step.
struct LayerW
{
    Mat conv, mixin, l1, h1, film[8];
};

struct ArrayW
{
    Mat rechannel, head;
    std::vector<LayerW> layers;
};

// Reads one entry of "layers". Several settings come in two forms, a value for the whole array or
// a list per layer; both end up as one entry per dilation, so later code can index by layer.
ArrayCfg ParseArrayCfg(const json& o)
{
    ArrayCfg a;
    a.in = o.at("input_size");
    a.cond = o.at("condition_size");
    a.C = o.at("channels");
    a.d = o.at("dilations").get<std::vector<int>>();
    const size_t L = a.d.size();
    if (o.contains("kernel_sizes"))
        a.K = o["kernel_sizes"].get<std::vector<int>>();
    else
        a.K.assign(L, o.at("kernel_size").get<int>());
    // Without a bottleneck the layers work at the full channel count.
    a.B = o.value("bottleneck", a.C);
    // Strings other than "gated" and "blended" map to 0, no gating.
    auto gm = [](const std::string& s) { return s == "gated" ? 1 : (s == "blended" ? 2 : 0); };
    if (o.contains("gating_mode") && !o["gating_mode"].is_null())
    {
        if (o["gating_mode"].is_array())
            for (const auto& g : o["gating_mode"])
                a.gating.push_back(gm(g.get<std::string>()));
        else
            a.gating.assign(L, gm(o["gating_mode"].get<std::string>()));
    }
    else
        a.gating.assign(L, o.value("gated", false) ? 1 : 0);
    const json& act = o.at("activation");
    for (size_t l = 0; l < L; ++l)
        a.act.push_back(ParseAct(act.is_array() ? act[l] : act));
    Act sigmoid;
    sigmoid.name = "Sigmoid";
    // Sigmoid is the default for the second half of the rows. It is replaced just on layers that
    // use gating and have an entry of their own.
    a.sec.assign(L, sigmoid);
    if (o.contains("secondary_activation") && !o["secondary_activation"].is_null())
    {
        const json& s = o["secondary_activation"];
        for (size_t l = 0; l < L; ++l)
        {
            const json& e = s.is_array() ? s[l] : s;
            if (a.gating[l] && !e.is_null() && !(e.is_string() && e.get<std::string>().empty()))
                a.sec[l] = ParseAct(e);
        }
    }
    if (o.contains("layer1x1"))
    {
        a.l1 = o["layer1x1"].value("active", true);
        a.l1g = o["layer1x1"].value("groups", 1);
    }
    if (o.contains("head1x1"))
    {
        a.h1 = o["head1x1"].value("active", false);
        a.h1out = o["head1x1"].value("out_channels", 0);
        a.h1g = o["head1x1"].value("groups", 1);
    }
    a.gin = o.value("groups_input", 1);
    a.gmix = o.value("groups_input_mixin", 1);
    if (o.contains("head") && o["head"].is_object())
    {
        a.headOut = o["head"].at("out_channels");
        a.hk = o["head"].value("kernel_size", 1);
        a.headBias = o["head"].value("bias", false);
    }
    else
    {
        a.headOut = o.at("head_size");
        a.headBias = o.value("head_bias", false);
    }
    // A FiLM entry may be an object or a plain boolean. An object without "active" counts as on; a
    // boolean true keeps the defaults, with shift and one group.
    for (int s = 0; s < 8; ++s)
        if (o.contains(kFilms[s]) && o[kFilms[s]].is_object())
        {
            a.film[s].on = o[kFilms[s]].value("active", true);
            a.film[s].shift = o[kFilms[s]].value("shift", true);
            a.film[s].groups = o[kFilms[s]].value("groups", 1);
        }
        else if (o.contains(kFilms[s]) && o[kFilms[s]].is_boolean())
            a.film[s].on = o[kFilms[s]].get<bool>();
    // Without a list of allowed widths each width from 1 to the channel count is allowed, so 3
    // channels give 1, 2, 3. An empty slim marks an array that can't be narrowed.
    if (o.contains("slimmable") && o["slimmable"].is_object())
    {
        const json& s = o["slimmable"];
        if (s.contains("kwargs") && s["kwargs"].contains("allowed_channels"))
            a.slim = s["kwargs"]["allowed_channels"].get<std::vector<int>>();
        else
            for (int c = 1; c <= a.C; ++c)
                a.slim.push_back(c);
    }
    return a;
}

// A WaveNet evaluated sample by sample. The constructor reads the weights at full width, narrows
// them, then creates the histories; Step relies on the histories matching the narrowed settings.
class RefWaveNet final : public RefModel
{
public:
    RefWaveNet(const json& doc, float size)
    {
        const json& cfg = doc.at("config");
        Reader r;
        r.w = doc.at("weights").get<std::vector<float>>();
        // The condition network is a complete model with its own weight list, so it takes nothing
        // from r. It is built at full size whatever size was asked for.
        if (cfg.contains("condition_dsp") && !cfg["condition_dsp"].is_null())
            cond_ = MakeRefNam(cfg["condition_dsp"], 1.0f);
        for (const auto& o : cfg.at("layers"))
            cfg_.push_back(ParseArrayCfg(o));
        // The reads in this loop follow the file: input rechannel, then per layer the convolution,
        // the mixin, the 1x1s that are active and the FiLM matrices in slot order, and last the
        // array's head.
        for (const auto& a : cfg_)
        {
            ArrayW w;
            w.rechannel = ReadGrouped(r, a.C, a.in, 1, 1, false);
            for (size_t l = 0; l < a.d.size(); ++l)
            {
                LayerW lw;
                const int li = static_cast<int>(l);
                lw.conv = ReadGrouped(r, a.G2(li), a.C, a.K[l], a.gin, true);
                lw.mixin = ReadGrouped(r, a.G2(li), a.cond, 1, a.gmix, false);
                if (a.l1)
                    lw.l1 = ReadGrouped(r, a.C, a.B, 1, a.l1g, true);
                if (a.h1)
                    lw.h1 = ReadGrouped(r, a.h1out, a.B, 1, a.h1g, true);
                // With shift there are twice the rows, the scales first and the offsets after
                // them.
                for (int s = 0; s < 8; ++s)
                    if (a.film[s].on)
                        lw.film[s] = ReadGrouped(r, a.FilmDim(s, li) * (a.film[s].shift ? 2 : 1), a.cond, 1,
                                                 a.film[s].groups, true);
                w.layers.push_back(lw);
            }
            w.head = ReadGrouped(r, a.headOut, a.Acc(), a.hk, 1, a.headBias);
            w_.push_back(w);
        }
        if (cfg.contains("head") && cfg["head"].is_object())
        {
            const json& h = cfg["head"];
            postAct_ = ParseAct(h.at("activation"));
            const auto ks = h.at("kernel_sizes").get<std::vector<int>>();
            // The layers after the arrays form a chain: each takes the outputs of the one before,
            // starting from the head of the last array, and the last one has "out_channels"
            // outputs.
            int in = cfg_.back().headOut;
            for (size_t j = 0; j < ks.size(); ++j)
            {
                const int out = j + 1 == ks.size() ? h.at("out_channels").get<int>() : h.at("channels").get<int>();
                post_.push_back(ReadGrouped(r, out, in, ks[j], 1, true));
                in = out;
            }
        }
        // The output scale is the last weight in the file. If any are left after it, the layout
        // was read wrongly, and failing here is clearer than a wrong reference output.
        headScale_ = r.Next();
        if (r.pos != r.w.size())
            throw std::runtime_error("reference: weights left over");
        // Has to come after the reads, since the file holds full-width weights, and before the
        // histories, whose row counts use the narrowed widths.
        Slim(size);

        // State.
        for (const auto& a : cfg_)
        {
            std::vector<History> hs;
            // The oldest tap lies (K - 1) * d samples back: kernel size 3 with dilation 4 needs 8
            // past samples.
            for (size_t l = 0; l < a.d.size(); ++l)
                hs.emplace_back(a.C, (a.K[l] - 1) * a.d[l]);
            hist_.push_back(hs);
            acc_.emplace_back(a.Acc(), a.hk - 1);
        }
        for (const auto& p : post_)
            postHist_.emplace_back(p.in, p.k - 1);
    }

    // Adds up how far back the output can depend on the input. One array with kernel size 2,
    // dilations 1, 2, 4 and a head of size 1 gives 1 + 2 + 4 + 1 = 8. The result is at least 1, so
    // RunReference doesn't take it for the zero an LSTM reports.
    long SettleLength() const override
    {
        long rf = 0;
        for (const auto& a : cfg_)
        {
            for (size_t l = 0; l < a.d.size(); ++l)
                rf += (a.K[l] - 1) * a.d[l];
            rf += a.hk - 1;
        }
        for (const auto& p : post_)
            rf += p.k - 1;
        return rf + 1 + (cond_ ? cond_->SettleLength() : 0);
    }

    // Runs one sample through the arrays. Three signals travel along: c, the condition, is the
    // same for all layers; u is the residual signal handed from array to array; g is the head
    // output, which starts the next array's sum and becomes the result after the last.
    std::vector<float> Step(float x) override
    {
        // Without a condition network the input sample itself is the condition.
        const std::vector<float> c = cond_ ? cond_->Step(x) : std::vector<float>{x};
        std::vector<float> u = {x};
        std::vector<float> g;
        for (size_t ai = 0; ai < cfg_.size(); ++ai)
        {
            const ArrayCfg& a = cfg_[ai];
            const ArrayW& w = w_[ai];
            std::vector<float> h = w.rechannel.Apply(u);
            // The first array starts its sum at zero, later ones at the previous head output. That
            // output must therefore be as wide as this array's Acc().
            std::vector<float> s = g.empty() ? std::vector<float>(static_cast<size_t>(a.Acc()), 0.0f) : g;
            for (size_t l = 0; l < a.d.size(); ++l)
            {
                const LayerW& lw = w.layers[l];
                const int li = static_cast<int>(l);
                // Scales a signal by values computed from the condition and, with shift, adds an
                // offset: the first D outputs of the matrix multiply, the next D are added. A slot
                // that is off returns its input unchanged.
                auto film = [&](int slot, const std::vector<float>& v) {
                    if (!a.film[slot].on)
                        return v;
                    const std::vector<float> m = lw.film[slot].Apply(c);
                    const size_t D = v.size();
                    std::vector<float> out(D);
                    for (size_t i = 0; i < D; ++i)
                        out[i] = a.film[slot].shift ? v[i] * m[i] + m[D + i] : v[i] * m[i];
                    return out;
                };
                const std::vector<float> v = film(0, h);
                History& H = hist_[ai][l];
                // Pushed before the convolution reads it, because Get(0) has to be the current
                // sample.
                H.Push(v);
                std::vector<float> z(static_cast<size_t>(a.G2(li)));
                for (int o = 0; o < a.G2(li); ++o)
                {
                    float sum = 0.0f;
                    for (int k = 0; k < a.K[l]; ++k)
                    {
                        // The last tap multiplies the current sample and the first one the oldest.
                        // With K = 3 and d = 4 the taps read 8, 4 and 0 samples back.
                        const std::vector<float>& past = H.Get((a.K[l] - 1 - k) * a.d[l]);
                        for (int i = 0; i < a.C; ++i)
                            sum += lw.conv.At(o, i, k) * past[static_cast<size_t>(i)];
                    }
                    z[static_cast<size_t>(o)] = sum + lw.conv.Bias(o);
                }
                z = film(1, z);
                // The condition joins the convolution output before the activation, with its own
                // modulation before and after the mixin.
                std::vector<float> q = lw.mixin.Apply(film(2, c));
                q = film(3, q);
                for (size_t i = 0; i < z.size(); ++i)
                    z[i] += q[i];
                z = film(4, z);
                std::vector<float> act(static_cast<size_t>(a.B));
                for (int i = 0; i < a.B; ++i)
                {
                    const float top = z[static_cast<size_t>(i)];
                    const float primary = a.act[l](top, i);
                    if (a.gating[l] == 0)
                        act[static_cast<size_t>(i)] = primary;
                    else
                    {
                        const float second = a.sec[l](z[static_cast<size_t>(a.B + i)], i);
                        // Gating multiplies the two halves. Blending mixes the activated value
                        // with the value before activation: with second = 0.25, primary = 0.8 and
                        // top = 2 it gives 0.2 + 1.5 = 1.7.
                        act[static_cast<size_t>(i)] =
                            a.gating[l] == 1 ? primary * second : second * primary + (1.0f - second) * top;
                    }
                }
                act = film(5, act);
                // The head takes the activation output directly or through its own 1x1. Its width
                // equals Acc() in both cases, as the sum below requires.
                std::vector<float> head = act;
                if (a.h1)
                    head = film(7, lw.h1.Apply(act));
                for (size_t i = 0; i < s.size(); ++i)
                    s[i] += head[i];
                if (a.l1)
                {
                    std::vector<float> r = lw.l1.Apply(act);
                    if (a.gating[l] == 2)
                        r = film(6, r);
                    for (size_t i = 0; i < h.size(); ++i)
                        h[i] += r[i];
                }
            }
            // The sum is complete once the last layer has run. It is pushed before the head reads
            // it, so that a head of size 1 sees the current sample.
            acc_[ai].Push(s);
            g.assign(static_cast<size_t>(a.headOut), 0.0f);
            for (int o = 0; o < a.headOut; ++o)
            {
                float sum = 0.0f;
                for (int k = 0; k < a.hk; ++k)
                {
                    const std::vector<float>& past = acc_[ai].Get(a.hk - 1 - k);
                    for (int i = 0; i < a.Acc(); ++i)
                        sum += w.head.At(o, i, k) * past[static_cast<size_t>(i)];
                }
                g[static_cast<size_t>(o)] = sum + w.head.Bias(o);
            }
            // The next array gets the residual signal, not the head output, so its input size has
            // to equal this channel count.
            u = h;
        }
        for (float& v : g)
            v *= headScale_;
        // Each of these layers applies the activation first and then convolves over the history of
        // activated values.
        for (size_t j = 0; j < post_.size(); ++j)
        {
            std::vector<float> a(g.size());
            for (size_t i = 0; i < g.size(); ++i)
                a[i] = postAct_(g[i], static_cast<int>(i));
            postHist_[j].Push(a);
            const Mat& m = post_[j];
            std::vector<float> y(static_cast<size_t>(m.out));
            for (int o = 0; o < m.out; ++o)
            {
                float sum = 0.0f;
                for (int k = 0; k < m.k; ++k)
                    for (int i = 0; i < m.in; ++i)
                        sum += m.At(o, i, k) * postHist_[j].Get(m.k - 1 - k)[static_cast<size_t>(i)];
                y[static_cast<size_t>(o)] = sum + m.Bias(o);
            }
            g = y;
        }
        return g;
    }

private:
    // Narrows slimmable arrays to the width `size` selects.
    void Slim(float size)
    {
        bool any = false;
        for (const auto& a : cfg_)
            any = any || !a.slim.empty();
        // Models without slimmable arrays keep their widths whatever the size is.
        if (!any)
            return;
        // Negative sizes count as 0. There is no upper clamp here because the index below is
        // limited to the last width.
        const float s = std::max(0.0f, size);
        std::vector<int> ch;
        for (const auto& a : cfg_)
        {
            if (a.slim.empty())
                ch.push_back(a.C);
            else
            {
                const int n = static_cast<int>(a.slim.size());
                // With the widths 1, 2, 3 a size of 0.3 gives floor(0.9) = 0 and width 1, 0.5
                // gives floor(1.5) = 1 and width 2, and 1.0 gives 3, limited to index 2 and width
                // 3.
                ch.push_back(a.slim[static_cast<size_t>(
                    std::min(static_cast<int>(std::floor(s * static_cast<float>(n))), n - 1))]);
            }
        }
        // The widths of all arrays are chosen before any is changed, because each array also needs
        // the widths of its neighbours.
        for (size_t i = 0; i < cfg_.size(); ++i)
        {
            ArrayCfg& a = cfg_[i];
            ArrayW& w = w_[i];
            const int C = ch[i];
            // The bottleneck shrinks in proportion, rounded down but at least 1: B = 1 with 1 of 3
            // channels would give 0 and becomes 1. It must be computed before a.C is overwritten.
            const int B = a.l1 ? std::max(1, a.B * C / a.C) : C;
            // The input follows the previous array's new width and the head output the next one's.
            // The first input and the last head output face the outside and keep their sizes.
            a.in = i == 0 ? a.in : ch[i - 1];
            a.headOut = i + 1 < cfg_.size() ? ch[i + 1] : a.headOut;
            a.C = C;
            a.B = B;
            // From here on the cuts use the updated C and B, directly and through G2, FilmDim and
            // Acc.
            w.rechannel = w.rechannel.Cut(C, a.in);
            for (size_t l = 0; l < a.d.size(); ++l)
            {
                LayerW& lw = w.layers[l];
                const int li = static_cast<int>(l);
                lw.conv = lw.conv.Cut(a.G2(li), C);
                lw.mixin = lw.mixin.Cut(a.G2(li), a.cond);
                if (a.l1)
                    lw.l1 = lw.l1.Cut(C, B);
                if (a.h1)
                    lw.h1 = lw.h1.Cut(a.h1out, B);
                for (int f = 0; f < 8; ++f)
                    if (a.film[f].on)
                        lw.film[f] = lw.film[f].Cut(a.FilmDim(f, li) * (a.film[f].shift ? 2 : 1), a.cond);
            }
            w.head = w.head.Cut(a.headOut, a.Acc());
        }
    }

    std::unique_ptr<RefModel> cond_;
    std::vector<ArrayCfg> cfg_;
    std::vector<ArrayW> w_;
    std::vector<Mat> post_;
    Act postAct_;
    float headScale_ = 1.0f;
    std::vector<std::vector<History>> hist_;
    std::vector<History> acc_;
    std::vector<History> postHist_;
};

// Stacked LSTM: W [4H][n + H], gates i, f, g, o; fast logistic and tanh.
class RefLstm final : public RefModel
{
public:
    // n is the input size and H the hidden size. W is stored by rows of n + H values, input
    // weights first. h and c hold the initial state at first and are then updated by Step.
    struct Layer
    {
        int n = 1, H = 1;
        std::vector<float> W, b, h, c;
    };

    RefLstm(std::vector<Layer> layers, std::vector<float> head, float headBias)
        : layers_(std::move(layers)), head_(std::move(head)), headBias_(headBias)
    {}

    // Recurrent state has no fixed reach. Zero tells RunReference to use the number of silent
    // samples given by its caller.
    long SettleLength() const override { return 0; }

    std::vector<float> Step(float x) override
    {
        std::vector<float> in = {x};
        for (Layer& L : layers_)
        {
            const int H = L.H, cols = L.n + H;
            // The rows of all gates are computed before h changes, so each of them sees the hidden
            // state of the previous sample.
            std::vector<float> v(static_cast<size_t>(4 * H));
            for (int r = 0; r < 4 * H; ++r)
            {
                float s = L.b[static_cast<size_t>(r)];
                for (int j = 0; j < L.n; ++j)
                    s += L.W[static_cast<size_t>(r * cols + j)] * in[static_cast<size_t>(j)];
                for (int j = 0; j < H; ++j)
                    s += L.W[static_cast<size_t>(r * cols + L.n + j)] * L.h[static_cast<size_t>(j)];
                v[static_cast<size_t>(r)] = s;
            }
            for (int j = 0; j < H; ++j)
            {
                const size_t u = static_cast<size_t>(j);
                // Rows 0 to H - 1 are the input gate, then follow the forget gate, the candidate
                // and the output gate. The cell must be updated first because the new h is taken
                // from it.
                L.c[u] = FastSigmoid(v[u + H]) * L.c[u] + FastSigmoid(v[u]) * RefFastTanh(v[u + 2 * H]);
                L.h[u] = FastSigmoid(v[u + 3 * H]) * RefFastTanh(L.c[u]);
            }
            in = L.h;
        }
        float y = headBias_;
        for (size_t j = 0; j < in.size(); ++j)
            y += head_[j] * in[j];
        return {y};
    }

private:
    std::vector<Layer> layers_;
    std::vector<float> head_;
    float headBias_;
};

// Per layer the file holds the weight matrix, the biases, the initial hidden state and the initial
// cell state; after the last layer come the head weights and one bias. One layer with H = 3 takes
// 48 + 12 + 3 + 3 weights, and the head another 4.
std::unique_ptr<RefModel> MakeRefLstmNam(const json& doc)
{
    const json& cfg = doc.at("config");
    Reader r;
    r.w = doc.at("weights").get<std::vector<float>>();
    const int H = cfg.at("hidden_size"), N = cfg.at("num_layers");
    std::vector<RefLstm::Layer> layers;
    for (int l = 0; l < N; ++l)
    {
        RefLstm::Layer L;
        // The first layer takes the single audio sample, later ones the hidden state of the layer
        // below.
        L.n = l == 0 ? 1 : H;
        L.H = H;
        for (int i = 0; i < 4 * H * (L.n + H); ++i)
            L.W.push_back(r.Next());
        for (int i = 0; i < 4 * H; ++i)
            L.b.push_back(r.Next());
        for (int i = 0; i < H; ++i)
            L.h.push_back(r.Next());
        for (int i = 0; i < H; ++i)
            L.c.push_back(r.Next());
        layers.push_back(L);
    }
    std::vector<float> head;
    for (int i = 0; i < H; ++i)
        head.push_back(r.Next());
    const float bias = r.Next();
    return std::make_unique<RefLstm>(layers, head, bias);
}

// A plain FIR filter with a constant offset, w_[0] being the weight of the current sample.
class RefLinear final : public RefModel
{
public:
    // x_ takes its length from the member w_, since the parameter has been moved from. This works
    // because w_ is declared, and so initialized, before x_.
    RefLinear(std::vector<float> w, float b) : w_(std::move(w)), b_(b), x_(w_.size(), 0.0f) {}
    long SettleLength() const override { return 0; }
    std::vector<float> Step(float x) override
    {
        // Rotating through reverse iterators shifts the samples by one towards the end: a, b, c
        // becomes c, a, b. The oldest then sits in front and is overwritten by the new sample.
        std::rotate(x_.rbegin(), x_.rbegin() + 1, x_.rend());
        x_[0] = x;
        float y = 0.0f;
        for (size_t j = 0; j < w_.size(); ++j)
            y += w_[j] * x_[j];
        return {y + b_};
    }

private:
    std::vector<float> w_;
    float b_;
    std::vector<float> x_;
};

class RefContainer final : public RefModel
{
public:
    RefContainer(const json& doc, float size)
    {
        const json& subs = doc.at("config").at("submodels");
        size_t pick = subs.size() - 1;
        // Takes the first submodel whose limit is greater than the size. A size equal to a limit
        // goes to the next one: with limits 0.5 and 1.0, size 0.5 picks the second. Size 1.0
        // matches none of these and falls back to the last.
        for (size_t i = 0; i < subs.size(); ++i)
            if (size < subs[i].at("max_value").get<float>())
            {
                pick = i;
                break;
            }
        // The size is passed on, so a submodel that is itself slimmable or a container applies it
        // again.
        model_ = MakeRefNam(subs[pick].at("model"), size);
    }
    long SettleLength() const override { return model_->SettleLength(); }
    std::vector<float> Step(float x) override { return model_->Step(x); }

private:
    std::unique_ptr<RefModel> model_;
};

}  // namespace

// Builds the reference for one .nam document and is called again for condition networks and
// submodels. The size affects WaveNets and containers; LSTM and Linear models ignore it. Other
// architectures throw.
std::unique_ptr<RefModel> MakeRefNam(const json& doc, float size)
{
    const std::string arch = doc.at("architecture");
    if (arch == "WaveNet")
        return std::make_unique<RefWaveNet>(doc, size);
    if (arch == "LSTM")
        return MakeRefLstmNam(doc);
    if (arch == "SlimmableContainer")
        return std::make_unique<RefContainer>(doc, size);
    if (arch == "Linear")
    {
        std::vector<float> w = doc.at("weights").get<std::vector<float>>();
        const int R = doc.at("config").at("receptive_field");
        // The bias stands directly behind the R taps, so it has to be read before resize cuts it
        // off.
        const float b = doc.at("config").value("bias", false) ? w.at(static_cast<size_t>(R)) : 0.0f;
        w.resize(static_cast<size_t>(R));
        return std::make_unique<RefLinear>(w, b);
    }
    throw std::runtime_error("reference: architecture " + arch);
}

// Treats the last entry of "layers" as the dense output and those before it as LSTMs, converting
// their weights to the layout RefLstm uses.
std::unique_ptr<RefModel> MakeRefKeras(const json& doc)
{
    const json& layers = doc.at("layers");
    std::vector<RefLstm::Layer> out;
    int n = 1;
    for (size_t l = 0; l + 1 < layers.size(); ++l)
    {
        const json& w = layers[l].at("weights");
        const int H = layers[l].at("shape").back();
        RefLstm::Layer L;
        L.n = n;
        L.H = H;
        L.W.assign(static_cast<size_t>(4 * H * (n + H)), 0.0f);
        // Keras stores the kernels with one row per input and one column per gate unit, so the
        // indices are swapped here. Its gate order, input, forget, cell, output, already matches
        // RefLstm.
        for (int r = 0; r < 4 * H; ++r)
        {
            for (int j = 0; j < n; ++j)
                L.W[static_cast<size_t>(r * (n + H) + j)] =
                    w[0][static_cast<size_t>(j)][static_cast<size_t>(r)].get<float>();
            for (int j = 0; j < H; ++j)
                L.W[static_cast<size_t>(r * (n + H) + n + j)] =
                    w[1][static_cast<size_t>(j)][static_cast<size_t>(r)].get<float>();
        }
        L.b = w[2].get<std::vector<float>>();
        // These files carry no initial state, unlike the .nam LSTM, so both states start at zero.
        L.h.assign(static_cast<size_t>(H), 0.0f);
        L.c.assign(static_cast<size_t>(H), 0.0f);
        out.push_back(L);
        n = H;
    }
    const json& dense = layers.back().at("weights");
    std::vector<float> head;
    for (const auto& row : dense[0])
        head.push_back(row[0].get<float>());
    return std::make_unique<RefLstm>(out, head, dense[1][0].get<float>());
}

// Runs a model file over the input and returns the first output channel. The ending ".nam" decides
// the format, anything else is parsed as Keras JSON; the length check keeps the substr start from
// wrapping on short paths.
std::vector<float> RunReference(const std::string& path, const std::vector<float>& input, float size, long lstmZeros)
{
    std::ifstream in(path);
    const json doc = json::parse(in);
    const bool nam = path.size() > 4 && path.substr(path.size() - 4) == ".nam";
    std::unique_ptr<RefModel> m = nam ? MakeRefNam(doc, size) : MakeRefKeras(doc);
    long settle = m->SettleLength();
    // Models that report 0 get the caller's count instead. That covers LSTMs, Linear models and
    // containers that selected one of these.
    if (settle == 0)
        settle = lstmZeros;
    // The outputs are dropped; these steps bring the state to where it would be after a stretch of
    // silence.
    for (long i = 0; i < settle; ++i)
        m->Step(0.0f);
    std::vector<float> out;
    out.reserve(input.size());
    for (float x : input)
        out.push_back(m->Step(x)[0]);
    return out;
}

}  // namespace vorn::test

namespace vorn::test {

// Loads a single-layer LSTM with a linear output, stored under the parameter names PyTorch uses.
// The row counts are checked against 4 * hidden_size before any row is used.
RefLstmJson::RefLstmJson(const json& doc)
{
    const json& d = doc.at("model_data");
    const json& s = doc.at("state_dict");
    n_ = d.at("input_size").get<int>();
    h_ = d.at("hidden_size").get<int>();
    const auto wih = s.at("rec.weight_ih_l0").get<std::vector<std::vector<float>>>();
    const auto whh = s.at("rec.weight_hh_l0").get<std::vector<std::vector<float>>>();
    const auto bih = s.at("rec.bias_ih_l0").get<std::vector<float>>();
    const auto bhh = s.at("rec.bias_hh_l0").get<std::vector<float>>();
    const auto lin = s.at("lin.weight").get<std::vector<std::vector<float>>>();
    const auto linBias = s.at("lin.bias").get<std::vector<float>>();
    const size_t gates = static_cast<size_t>(4 * h_);
    if (wih.size() != gates || whh.size() != gates || bih.size() != gates || bhh.size() != gates)
        throw std::runtime_error("reference: wrong LSTM shapes");
    for (size_t r = 0; r < gates; ++r)
    {
        wih_.emplace_back(wih[r].begin(), wih[r].end());
        whh_.emplace_back(whh[r].begin(), whh[r].end());
        // PyTorch keeps two bias vectors per layer that are simply added, so one sum is enough.
        bias_.push_back(static_cast<double>(bih[r] + bhh[r]));
    }
    // Takes the first row, the weights of the first output.
    lin_.assign(lin.at(0).begin(), lin.at(0).end());
    linBias_ = linBias.at(0);
    h_state_.assign(static_cast<size_t>(h_), 0.0);
    c_state_.assign(static_cast<size_t>(h_), 0.0);
}

RefLstmJson RefLstmJson::FromFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("reference: cannot open " + path);
    return RefLstmJson(json::parse(in));
}

double RefLstmJson::Step(float x, float gain, float param)
{
    // The network reads the first n_ of these values, so input_size may be 1 to 3, with the audio
    // sample always first.
    const double u[3] = {x, gain, param};
    // Exact sigmoid and tanh in double precision, in contrast to the fast versions in RefLstm.
    const auto sigmoid = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    const size_t H = static_cast<size_t>(h_);
    // Filled completely before the states change, so all gates use the previous hidden state.
    std::vector<double> v(4 * H);
    for (size_t r = 0; r < 4 * H; ++r)
    {
        double sum = bias_[r];
        for (int j = 0; j < n_; ++j)
            sum += wih_[r][static_cast<size_t>(j)] * u[j];
        for (size_t j = 0; j < H; ++j)
            sum += whh_[r][j] * h_state_[j];
        v[r] = sum;
    }
    for (size_t k = 0; k < H; ++k)
    {
        // Same order of gates as in RefLstm: input, forget, candidate, output. h_state_ depends on
        // the new cell value, so the order of the two lines matters.
        c_state_[k] = sigmoid(v[H + k]) * c_state_[k] + sigmoid(v[k]) * std::tanh(v[2 * H + k]);
        h_state_[k] = sigmoid(v[3 * H + k]) * std::tanh(c_state_[k]);
    }
    double y = linBias_;
    for (size_t k = 0; k < H; ++k)
        y += lin_[k] * h_state_[k];
    return y;
}

std::vector<double> RunLstmJsonReference(const std::string& path, const std::vector<float>& input, float gain,
                                         float param, long warmZeros)
{
    RefLstmJson model = RefLstmJson::FromFile(path);
    // Warms up on silence with both controls at 0.5, whatever gain and param the real input uses.
    // The state carries over, so output matches a runtime only if that was warmed up in the same
    // way.
    for (long i = 0; i < warmZeros; ++i)
        model.Step(0.0f, 0.5f, 0.5f);
    std::vector<double> out;
    out.reserve(input.size());
    for (float x : input)
        out.push_back(model.Step(x, gain, param));
    return out;
}

}  // namespace vorn::test
