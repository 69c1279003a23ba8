/*
 * Builds a WaveNet's matrices and buffers from a definition, then computes its output chunk by
 * chunk. Each chunk passes through the arrays in order: a rechannel product fills the first
 * layer's input, the layers add to a head accumulator and hand their residual onward, and the head
 * product of that accumulator starts the next array's accumulator. The last head output is scaled
 * and either written out or run through the post convolutions. Convolutions are dense products
 * over lists of row pointers, so pointer order must match the packed weight columns. RowRing
 * histories carry the signal from one chunk to the next.
 */
#include "neural/WaveNet.h"

#include <algorithm>
#include <stdexcept>

namespace vorn::neural {
namespace {

// Treats a convolution as a plain matrix: each input channel takes kernel neighbouring columns,
// one per tap. The tap lists are filled in the same order, channel outside and tap inside.
PackedMatrix Pack(const ConvWeights& c)
{
    return PackedMatrix(c.out, c.in * c.kernel, c.w.data());
}

const float* BiasOrNull(const std::vector<float>& b)
{
    return b.empty() ? nullptr : b.data();
}

void AddInto(float* y, const float* x, int T)
{
    for (int t = 0; t < T; ++t)
        y[t] = y[t] + x[t];
}

void Scale(const float* x, float* y, float s, int T)
{
    for (int t = 0; t < T; ++t)
        y[t] = s * x[t];
}

}  // namespace

// The row pointers point into data's heap buffer. Moving a Block keeps them valid because the
// vector hands its buffer over; a copied Block would still point into the source.
void WaveNet::Block::Init(int n)
{
    data.assign(static_cast<size_t>(n) * kMaxChunk, 0.0f);
    rows.resize(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r)
        rows[static_cast<size_t>(r)] = data.data() + static_cast<size_t>(r) * kMaxChunk;
}

// The weights must run parallel to the layout, array by array and layer by layer. At least one
// array is needed, and at least one layer in each, because the code reads arrays.back() and
// layers[0] unconditionally.
WaveNet::WaveNet(const WaveNetDef& def, std::unique_ptr<Network> condition)
    : condition_(std::move(condition)), headScale_(def.headScale), conditionRows_(def.conditionRows)
{
    // Without a condition network the raw input is the condition, which is a single row.
    if ((condition_ ? condition_->OutputChannels() : 1) != conditionRows_)
        throw std::runtime_error(
            "WaveNet: the condition network's output count does not match the layers' condition size");

    // Largest row counts over all arrays and layers; they size the scratch blocks that every layer
    // reuses in turn.
    int maxC = 1, maxConv = 1, maxB = 1, maxFilm = 1, maxHead1x1 = 1;
    for (size_t i = 0; i < def.arrays.size(); ++i)
    {
        const ArrayLayout& s = def.arrays[i];
        const ArrayWeights& w = def.weights[i];
        Array A;
        A.C = s.channels;
        A.accRows = s.AccumulatorRows();
        A.headOut = s.headOut;
        A.headKernel = s.headKernel;
        A.rechannel = Pack(w.rechannel);
        maxC = std::max(maxC, s.channels);
        maxB = std::max(maxB, s.bottleneck);
        maxHead1x1 = std::max(maxHead1x1, s.head1x1Out);
        A.layers.resize(static_cast<size_t>(s.Layers()));
        for (int l = 0; l < s.Layers(); ++l)
        {
            const LayerWeights& lw = w.layers[static_cast<size_t>(l)];
            Layer& L = A.layers[static_cast<size_t>(l)];
            L.kernel = s.kernels[static_cast<size_t>(l)];
            L.dilation = s.dilations[static_cast<size_t>(l)];
            L.C = s.channels;
            L.B = s.bottleneck;
            L.convRows = s.ConvRows(l);
            L.gating = s.gating[static_cast<size_t>(l)];
            L.act = s.activations[static_cast<size_t>(l)];
            L.sec = s.secondaries[static_cast<size_t>(l)];
            maxConv = std::max(maxConv, L.convRows);
            for (int f = 0; f < kFilmSlots; ++f)
            {
                if (!s.film[f].active)
                    continue;
                Film& F = L.film[f];
                F.active = true;
                F.shift = s.film[f].shift;
                F.dim = s.FilmDim(static_cast<FilmSlot>(f), l);
                F.m = Pack(lw.film[f]);
                F.bias = lw.film[f].bias;
                maxFilm = std::max(maxFilm, F.m.Rows());
            }
            // With no FiLM on the convolution's output or on either side of the mixin, the two
            // products are simply summed. The condition rows can then be extra columns of the
            // convolution matrix, and one product does both.
            L.mixinFused =
                !L.film[kConvPostFilm].active && !L.film[kMixinPreFilm].active && !L.film[kMixinPostFilm].active;
            const int convCols = L.C * L.kernel;
            const int cols = convCols + (L.mixinFused ? conditionRows_ : 0);
            // With C = 2, kernel 3 and one condition row, convCols is 6 and cols is 7: the second
            // output row has its convolution weights at 7 to 12 and its mixin weight at 13.
            std::vector<float> m(static_cast<size_t>(L.convRows) * static_cast<size_t>(cols));
            for (int o = 0; o < L.convRows; ++o)
            {
                std::copy_n(lw.conv.w.begin() + static_cast<std::ptrdiff_t>(o) * convCols, convCols,
                            m.begin() + static_cast<std::ptrdiff_t>(o) * cols);
                if (L.mixinFused)
                    std::copy_n(lw.mixin.w.begin() + static_cast<std::ptrdiff_t>(o) * conditionRows_, conditionRows_,
                                m.begin() + static_cast<std::ptrdiff_t>(o) * cols + convCols);
            }
            L.conv = PackedMatrix(L.convRows, cols, m.data());
            // KernelForm comes last so that it fills kernelAct only when all the other conditions
            // hold. Anything that must touch the values between convolution and head sum rules
            // this path out.
            L.activationFused = L.mixinFused && L.gating == Gating::None && !L.film[kActivationPreFilm].active &&
                                !L.film[kActivationPostFilm].active && L.act.KernelForm(&L.kernelAct);
            L.convBias = lw.conv.bias;
            if (!L.mixinFused)
                L.mixin = Pack(lw.mixin);
            L.hasLayer1x1 = s.layer1x1;
            if (L.hasLayer1x1)
            {
                L.layer1x1 = Pack(lw.layer1x1);
                L.layer1x1Bias = lw.layer1x1.bias;
            }
            L.hasHead1x1 = s.head1x1;
            if (L.hasHead1x1)
            {
                L.head1x1 = Pack(lw.head1x1);
                L.head1x1Bias = lw.head1x1.bias;
            }
            // The oldest tap lies (kernel - 1) * dilation samples back: kernel 3 with dilation 4
            // needs 8 past samples.
            L.hist.Init(L.C, (L.kernel - 1) * L.dilation, kMaxChunk);
            L.taps.resize(static_cast<size_t>(cols));
            L.inRows.resize(static_cast<size_t>(L.C));
            L.vRows.resize(static_cast<size_t>(L.C));
        }
        A.acc.Init(A.accRows, A.headKernel - 1, kMaxChunk);
        A.head = Pack(w.head);
        A.headBias = w.head.bias;
        A.headTaps.resize(static_cast<size_t>(A.accRows) * static_cast<size_t>(A.headKernel));
        A.accRowPtrs.resize(static_cast<size_t>(A.accRows));
        A.out.Init(A.C);
        A.g.Init(A.headOut);
        arrays_.push_back(std::move(A));
    }
    // postCur_ carries the last array's head output and then the results between post
    // convolutions, so it needs the widest of these.
    int postRows = def.arrays.back().headOut;
    if (def.post)
    {
        postActivation_ = def.post->activation;
        for (const ConvWeights& c : def.postWeights)
        {
            PostConv P;
            P.kernel = c.kernel;
            P.m = Pack(c);
            P.bias = c.bias;
            P.hist.Init(c.in, c.kernel - 1, kMaxChunk);
            P.taps.resize(static_cast<size_t>(c.in) * static_cast<size_t>(c.kernel));
            postRows = std::max(postRows, c.out);
            post_.push_back(std::move(P));
        }
    }
    outRows_ = def.OutputChannels();
    receptiveField_ = def.ReceptiveField();

    cond_.Init(conditionRows_);
    condFilm_.Init(conditionRows_);
    condRows_.resize(static_cast<size_t>(conditionRows_));
    inputRows_.resize(1);
    // xin_ is one buffer for all layers with a pre-convolution FiLM. When two such layers follow
    // each other, a layer's input and its residual output are the same memory.
    xin_.Init(maxC);
    res_.Init(maxC);
    z_.Init(maxConv);
    q_.Init(maxConv);
    a_.Init(maxB);
    tmp_.Init(maxB);
    film_.Init(maxFilm);
    hh_.Init(maxHead1x1);
    postCur_.Init(postRows);
    InitScratchOutput(outRows_);
}

// The condition network has histories of its own, so it must be reset together with the layers,
// accumulators and post convolutions.
void WaveNet::ResetState()
{
    for (auto& A : arrays_)
    {
        for (auto& L : A.layers)
            L.hist.Clear();
        A.acc.Clear();
    }
    for (auto& P : post_)
        P.hist.Clear();
    if (condition_)
        condition_->ResetState();
}

long WaveNet::MultiplyAddsPerSample() const
{
    auto size = [](const PackedMatrix& m) { return static_cast<long>(m.Rows()) * m.Cols(); };
    long n = condition_ ? condition_->MultiplyAddsPerSample() : 0;
    for (const Array& A : arrays_)
    {
        n += size(A.rechannel) + size(A.head);
        for (const Layer& L : A.layers)
        {
            // Fused mixin weights are counted as columns of conv; the separate mixin matrix is
            // filled only for layers that are not fused.
            n += size(L.conv) + size(L.mixin) + (L.hasLayer1x1 ? size(L.layer1x1) : 0) +
                 (L.hasHead1x1 ? size(L.head1x1) : 0);
            for (const Film& F : L.film)
                if (F.active)
                    n += size(F.m) + F.dim;  // the modulation is one multiply(-add) per row
        }
    }
    for (const PostConv& P : post_)
        n += size(P.m);
    return n;
}

long WaveNet::PrewarmLength() const
{
    // The condition has to settle before the layers can fill their histories with settled values,
    // so the two lengths add up; the raw input counts as 1.
    return (condition_ ? condition_->PrewarmLength() : 1) + receptiveField_;
}

// Computes per-sample factors from the current condition rows. The first dim rows of the product
// are scales and, with shift set, the next dim are offsets: for dim 4, rows 0 to 3 scale and 4 to
// 7 shift. in and out may be the same rows, since each sample is read before it is written. film_
// is overwritten by every call.
void WaveNet::ApplyFilm(const Film& f, const float* const* in, float* const* out, int T)
{
    DenseApply(f.m, BiasOrNull(f.bias), condRows_.data(), nullptr, film_.rows.data(), T);
    for (int r = 0; r < f.dim; ++r)
    {
        const float* x = in[r];
        float* y = out[r];
        const float* scale = film_.rows[static_cast<size_t>(r)];
        if (f.shift)
        {
            const float* shift = film_.rows[static_cast<size_t>(f.dim + r)];
            for (int t = 0; t < T; ++t)
                y[t] = x[t] * scale[t] + shift[t];
        }
        else
            for (int t = 0; t < T; ++t)
                y[t] = x[t] * scale[t];
    }
}

// Reads the layer input h, adds the layer's share to acc and writes the next layer's input to
// next. The caller must already have prepared the history and filled h; without a pre-convolution
// FiLM, h is the history's current block itself.
void WaveNet::RunLayer(Layer& L, float* const* h, float* const* next, float* const* acc, int T)
{
    const int p = L.hist.Position();
    const int C = L.C, B = L.B, K = L.kernel;

    // The convolution reads its own history; with a pre-convolution FiLM the
    // history holds the modulated input, not the residual stream.
    if (L.film[kConvPreFilm].active)
        ApplyFilm(L.film[kConvPreFilm], h, L.vRows.data(), T);

    // Taps run from oldest to newest for each channel, matching the weight columns: kernel 3 with
    // dilation 4 points at p - 8, p - 4 and p. Condition rows follow, where the constructor placed
    // their weights.
    size_t n = 0;
    for (int c = 0; c < C; ++c)
    {
        const float* row = L.hist.Row(c) + p;
        for (int k = 0; k < K; ++k)
            L.taps[n++] = row - static_cast<std::ptrdiff_t>(K - 1 - k) * L.dilation;
    }
    if (L.mixinFused)
        for (int r = 0; r < conditionRows_; ++r)
            L.taps[n++] = condRows_[static_cast<size_t>(r)];

    float* const* a = a_.rows.data();
    // The kernel stores the activated values in a and adds them to acc in the same pass. A layer
    // with head1x1 passes null instead, because its accumulator must receive the head1x1 product,
    // not the raw activations.
    if (L.activationFused)
    {
        DenseApplyActivated(L.conv, BiasOrNull(L.convBias), L.taps.data(), L.kernelAct, a, L.hasHead1x1 ? nullptr : acc,
                            T);
        if (L.hasHead1x1)
            HeadContribution(L, a, acc, T);
        Residual(L, h, next, a, T);
        return;
    }

    float* const* z = z_.rows.data();
    DenseApply(L.conv, BiasOrNull(L.convBias), L.taps.data(), nullptr, z, T);
    if (!L.mixinFused)
    {
        if (L.film[kConvPostFilm].active)
            ApplyFilm(L.film[kConvPostFilm], z, z, T);
        const float* const* c = condRows_.data();
        if (L.film[kMixinPreFilm].active)
        {
            ApplyFilm(L.film[kMixinPreFilm], condRows_.data(), condFilm_.rows.data(), T);
            c = condFilm_.rows.data();
        }
        // The mixin gets its own buffer so that its FiLM scales it alone, before it joins the
        // convolution output.
        float* const* q = q_.rows.data();
        DenseApply(L.mixin, nullptr, c, nullptr, q, T);
        if (L.film[kMixinPostFilm].active)
            ApplyFilm(L.film[kMixinPostFilm], q, q, T);
        for (int r = 0; r < L.convRows; ++r)
            AddInto(z[r], q[r], T);
    }
    if (L.film[kActivationPreFilm].active)
        ApplyFilm(L.film[kActivationPreFilm], z, z, T);

    switch (L.gating)
    {
    case Gating::None:
        for (int r = 0; r < B; ++r)
            L.act.Apply(z[r], a[r], r, T);
        break;
    case Gating::Gated:
        for (int r = 0; r < B; ++r)
        {
            // The convolution yields two groups of B rows: the first goes through the main
            // activation, the second through the secondary one, which becomes the factor.
            float* g = tmp_.rows[static_cast<size_t>(r)];
            L.act.Apply(z[r], a[r], r, T);
            L.sec.Apply(z[B + r], g, r, T);
            float* ar = a[r];
            for (int t = 0; t < T; ++t)
                ar[t] = ar[t] * g[t];
        }
        break;
    case Gating::Blended:
        for (int r = 0; r < B; ++r)
        {
            float* alpha = tmp_.rows[static_cast<size_t>(r)];
            L.act.Apply(z[r], a[r], r, T);
            L.sec.Apply(z[B + r], alpha, r, T);
            // Mixes the activated value with the value before activation, which z still holds.
            // With alpha 0.25, activated 0.8 and unactivated 0.4, the result is 0.2 + 0.3 = 0.5.
            const float* top = z[r];
            float* ar = a[r];
            for (int t = 0; t < T; ++t)
                ar[t] = alpha[t] * ar[t] + (1.0f - alpha[t]) * top[t];
        }
        break;
    }
    // Has to run before the head and residual steps, since both read a.
    if (L.film[kActivationPostFilm].active)
        ApplyFilm(L.film[kActivationPostFilm], a, a, T);

    // Contribution to the array's head.
    if (L.hasHead1x1)
        HeadContribution(L, a, acc, T);
    else
        for (int r = 0; r < B; ++r)
            AddInto(acc[r], a[r], T);
    Residual(L, h, next, a, T);
}

void WaveNet::HeadContribution(Layer& L, float* const* a, float* const* acc, int T)
{
    // The FiLM may scale only this layer's contribution, not the sum from earlier layers, so the
    // product goes to scratch first. Without it, acc serves as both addend and output and the
    // product accumulates directly.
    if (L.film[kHead1x1PostFilm].active)
    {
        float* const* hh = hh_.rows.data();
        DenseApply(L.head1x1, BiasOrNull(L.head1x1Bias), a, nullptr, hh, T);
        ApplyFilm(L.film[kHead1x1PostFilm], hh, hh, T);
        for (int r = 0; r < L.head1x1.Rows(); ++r)
            AddInto(acc[r], hh[r], T);
    }
    else
        DenseApply(L.head1x1, BiasOrNull(L.head1x1Bias), a, acc, acc, T);
}

// Residual. The FiLM after layer1x1 only takes effect in blended layers.
void WaveNet::Residual(Layer& L, float* const* h, float* const* next, float* const* a, int T)
{
    const int C = L.C;
    // Without layer1x1 the input passes on unchanged and the activations reach only the head. next
    // can be the same memory as h, when both this layer and the following one read from xin_; the
    // sums then work in place and the copy is skipped.
    if (L.hasLayer1x1)
    {
        // The FiLM must act on the layer1x1 product before h is added, hence the separate buffer.
        if (L.gating == Gating::Blended && L.film[kLayer1x1PostFilm].active)
        {
            float* const* res = res_.rows.data();
            DenseApply(L.layer1x1, BiasOrNull(L.layer1x1Bias), a, nullptr, res, T);
            ApplyFilm(L.film[kLayer1x1PostFilm], res, res, T);
            for (int r = 0; r < C; ++r)
            {
                const float* hr = h[r];
                const float* rr = res[r];
                float* nr = next[r];
                for (int t = 0; t < T; ++t)
                    nr[t] = hr[t] + rr[t];
            }
        }
        else
            DenseApply(L.layer1x1, BiasOrNull(L.layer1x1Bias), a, h, next, T);
    }
    else
        for (int r = 0; r < C; ++r)
            if (next[r] != h[r])
                std::copy(h[r], h[r] + T, next[r]);
}

// T must not exceed kMaxChunk, the length of every scratch row and the block size the histories
// were sized for.
void WaveNet::ProcessChunk(const float* in, float* const* out, int T)
{
    if (condition_)
    {
        condition_->Process(in, cond_.rows.data(), static_cast<size_t>(T));
        for (int r = 0; r < conditionRows_; ++r)
            condRows_[static_cast<size_t>(r)] = cond_.rows[static_cast<size_t>(r)];
    }
    else
        condRows_[0] = in;
    inputRows_[0] = in;

    const float* const* prevOut = inputRows_.data();
    float* const* prevG = nullptr;
    // The first array reads the raw input and starts its accumulator at zero. Later arrays read
    // the previous residual output and start from the previous head output, which must have at
    // least accRows rows.
    for (Array& A : arrays_)
    {
        const int pa = A.acc.Prepare(T);
        float** acc = A.accRowPtrs.data();
        for (int r = 0; r < A.accRows; ++r)
        {
            acc[r] = A.acc.Row(r) + pa;
            if (prevG)
                std::copy(prevG[r], prevG[r] + T, acc[r]);
            else
                std::fill(acc[r], acc[r] + T, 0.0f);
        }

        // Where layer l reads its input: its history (or the FiLM input buffer).
        auto inputRowsOf = [&](Layer& L) -> float** {
            // Prepare may move the history back to the start of its rows, so the pointers are
            // rebuilt for every chunk.
            const int p = L.hist.Prepare(T);
            for (int c = 0; c < L.C; ++c)
            {
                L.vRows[static_cast<size_t>(c)] = L.hist.Row(c) + p;
                L.inRows[static_cast<size_t>(c)] =
                    L.film[kConvPreFilm].active ? xin_.rows[static_cast<size_t>(c)] : L.vRows[static_cast<size_t>(c)];
            }
            return L.inRows.data();
        };

        const size_t nl = A.layers.size();
        float** cur = inputRowsOf(A.layers[0]);
        // Unless the first layer has a pre-convolution FiLM, this writes straight into its
        // history, with no copy in between.
        DenseApply(A.rechannel, nullptr, prevOut, nullptr, cur, T);
        for (size_t l = 0; l < nl; ++l)
        {
            // The next layer's history is prepared before this layer runs, because this layer
            // writes its residual directly there. The last layer writes to the array's output
            // block.
            float** next = l + 1 < nl ? inputRowsOf(A.layers[l + 1]) : A.out.rows.data();
            RunLayer(A.layers[l], cur, next, acc, T);
            cur = next;
        }

        // The head kernel has no dilation: headKernel 3 reads pa - 2, pa - 1 and pa in each
        // accumulator row. Its product must wait until all layers have added to the current block.
        for (int i = 0, n = 0; i < A.accRows; ++i)
            for (int k = 0; k < A.headKernel; ++k)
                A.headTaps[static_cast<size_t>(n++)] = A.acc.Row(i) + pa - (A.headKernel - 1 - k);
        DenseApply(A.head, BiasOrNull(A.headBias), A.headTaps.data(), nullptr, A.g.rows.data(), T);

        // Committing waits until the layers have run, because RunLayer takes Position() as the
        // start of the current block; an earlier commit would shift its taps by T samples.
        for (auto& L : A.layers)
            L.hist.Commit(T);
        A.acc.Commit(T);
        prevOut = A.out.rows.data();
        prevG = A.g.rows.data();
    }

    const int gRows = arrays_.back().headOut;
    if (post_.empty())
    {
        for (int r = 0; r < gRows; ++r)
            Scale(prevG[r], out[r], headScale_, T);
        return;
    }
    // The scale is applied ahead of the post activation, so it also sets the level at which that
    // activation is driven.
    float* const* cur = postCur_.rows.data();
    for (int r = 0; r < gRows; ++r)
        Scale(prevG[r], cur[r], headScale_, T);
    for (size_t j = 0; j < post_.size(); ++j)
    {
        // The activated input is stored in the history before the convolution runs. The result may
        // therefore overwrite cur, which has already been consumed; the last convolution writes to
        // out instead.
        PostConv& P = post_[j];
        const int p = P.hist.Prepare(T);
        const int rows = P.hist.Rows();
        for (int r = 0; r < rows; ++r)
            postActivation_.Apply(cur[r], P.hist.Row(r) + p, r, T);
        for (int i = 0, n = 0; i < rows; ++i)
            for (int k = 0; k < P.kernel; ++k)
                P.taps[static_cast<size_t>(n++)] = P.hist.Row(i) + p - (P.kernel - 1 - k);
        DenseApply(P.m, BiasOrNull(P.bias), P.taps.data(), nullptr, j + 1 == post_.size() ? out : cur, T);
        P.hist.Commit(T);
    }
}

}  // namespace vorn::neural
