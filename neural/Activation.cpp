/*
 * Turns the JSON description of an activation into a kind with its parameters and evaluates it for
 * one sample or a whole row. FromJson validates while loading and throws on what it cannot use, so
 * the evaluating methods only read members. Eval and Apply build the same small functors from
 * those members; Apply passes them to Rows, which works in vectors, while Sigmoid and SiLU call
 * the scalar Logistic for each sample. KernelForm translates the kinds that the dense kernel can
 * apply itself.
 */
#include "neural/Activation.h"

#include "neural/DenseKernel.h"
#include "neural/FastMath.h"
#include "neural/Simd.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorn::neural {
namespace {

// Reads an optional number: an absent key and an explicit null both give the fallback, while any
// other non-number throws.
float NumberParam(const nlohmann::json& obj, const char* key, float fallback)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return fallback;
    if (!it->is_number())
        throw std::runtime_error(std::string("Activation parameter \"") + key + "\" is not a number");
    const float v = it->get<float>();
    // Tested after the conversion to float, because 1e39 is finite as a double but becomes
    // infinite as a float.
    if (!std::isfinite(v))
        throw std::runtime_error(std::string("Activation parameter \"") + key + "\" is not finite");
    return v;
}

// f over a row: whole vectors with f's lane-wise form, the rest with its
// scalar form. Both are the same IEEE operations in the same order, so every
// sample gets the same bits wherever the row is cut.
template <class F>
void Rows(const float* in, float* out, int n, F f)
{
    int t = 0;
    // With a width of 8 and n = 19, two vectors cover samples 0 to 15 and the scalar loop does 16
    // to 18. Each step loads before it stores, so in and out may be the same row.
    for (; t + simd::kWidth <= n; t += simd::kWidth)
        simd::Store(out + t, f(simd::Load(in + t)));
    for (; t < n; ++t)
        out[t] = f(in[t]);
}

// The lane-wise forms, one per kind. The rectifiers are lane selects (a
// scalar loop compiled to a branch per sample, which mispredicts on audio);
// the clamps are one min or max instruction each.
struct TanhRow
{
    simd::Vec operator()(simd::Vec x) const { return simd::FastTanh(x); }
    float operator()(float x) const { return FastTanh(x); }
};
struct HardtanhRow
{
    simd::Vec operator()(simd::Vec x) const { return simd::Min(simd::Max(x, simd::Splat(-1.0f)), simd::Splat(1.0f)); }
    float operator()(float x) const { return std::min(std::max(x, -1.0f), 1.0f); }
};
struct LeakyRow
{
    float slope;  // 0 for ReLU
    // Both arms are computed and the comparison picks per lane. Zero and NaN fail the comparison
    // and take the slope arm, so NaN stays NaN.
    simd::Vec operator()(simd::Vec x) const { return x > simd::Splat(0.0f) ? x : simd::Splat(slope) * x; }
    float operator()(float x) const { return x > 0.0f ? x : slope * x; }
};
// Not the same as LeakyRow with slope 0: there, minus infinity times 0 gives NaN and negative
// samples give -0. Here both give plain 0, and so does NaN.
struct ReluRow
{
    simd::Vec operator()(simd::Vec x) const { return x > simd::Splat(0.0f) ? x : simd::Splat(0.0f); }
    float operator()(float x) const { return x > 0.0f ? x : 0.0f; }
};
struct HardswishRow
{
    // x times (x + 3 clamped to 0..6), divided by 6: -4 gives 0, 1 gives 4/6 and 5 gives 5. The
    // scalar form keeps the same order, multiplying before dividing, so that the bits agree.
    simd::Vec operator()(simd::Vec x) const
    {
        return x * simd::Min(simd::Max(x + simd::Splat(3.0f), simd::Splat(0.0f)), simd::Splat(6.0f)) /
               simd::Splat(6.0f);
    }
    float operator()(float x) const { return x * std::min(std::max(x + 3.0f, 0.0f), 6.0f) / 6.0f; }
};
// Passes samples between lo and hi unchanged and continues beyond them with separate slopes. The
// pieces meet at the limits: with hi = 1 and hiSlope = 0.01, 1 gives 1 and 3 gives 1.02.
struct LeakyHardtanhRow
{
    float lo, hi, loSlope, hiSlope;
    simd::Vec operator()(simd::Vec x) const
    {
        using simd::Splat;
        const simd::Vec above = x > Splat(hi) ? (x - Splat(hi)) * Splat(hiSlope) + Splat(hi) : x;
        // The low test is the outer select, so it wins just as the scalar form's first test does,
        // even if lo were above hi.
        return x < Splat(lo) ? (x - Splat(lo)) * Splat(loSlope) + Splat(lo) : above;
    }
    float operator()(float x) const
    {
        if (x < lo)
            return (x - lo) * loSlope + lo;
        if (x > hi)
            return (x - hi) * hiSlope + hi;
        return x;
    }
};
struct SoftsignRow
{
    // The divisor is at least 1, so zero needs no special case: 3 gives 0.75 and -1 gives -0.5.
    simd::Vec operator()(simd::Vec x) const { return x / (simd::Splat(1.0f) + simd::Abs(x)); }
    float operator()(float x) const { return x / (1.0f + std::fabs(x)); }
};

}  // namespace

Activation Activation::FromJson(const nlohmann::json& value)
{
    std::string name;
    // Stays null for a plain name; the parameters then keep the defaults from the class. For an
    // object it points into the caller's value and is used only during this call.
    const nlohmann::json* params = nullptr;
    if (value.is_string())
        name = value.get<std::string>();
    else if (value.is_object())
    {
        auto it = value.find("type");
        if (it == value.end() || !it->is_string())
            throw std::runtime_error("Activation object has no \"type\" name");
        name = it->get<std::string>();
        params = &value;
    }
    else
        throw std::runtime_error("Activation must be a name or an object");

    Activation a;
    // Both names select the same fast form. Matching is case-sensitive, and Identity has no name
    // here, so asking for it throws like any unknown type.
    if (name == "Tanh" || name == "Fasttanh")
        a.kind_ = Kind::FastTanh;
    else if (name == "Hardtanh")
        a.kind_ = Kind::Hardtanh;
    else if (name == "ReLU")
        a.kind_ = Kind::ReLU;
    else if (name == "LeakyReLU")
    {
        a.kind_ = Kind::LeakyReLU;
        if (params)
            a.slope_ = NumberParam(*params, "negative_slope", 0.01f);
    }
    else if (name == "PReLU")
    {
        a.kind_ = Kind::PReLU;
        if (params)
        {
            // Read even when a slope list follows; if there is a list, evaluation uses that and
            // ignores this value.
            a.slope_ = NumberParam(*params, "negative_slope", 0.01f);
            auto it = params->find("negative_slopes");
            if (it != params->end() && !it->is_null())
            {
                // An empty slopes_ means "use slope_ for every channel", so an empty array is
                // rejected and not mistaken for that.
                if (!it->is_array() || it->empty())
                    throw std::runtime_error("PReLU \"negative_slopes\" must be a non-empty array");
                for (const auto& s : *it)
                {
                    if (!s.is_number())
                        throw std::runtime_error("PReLU \"negative_slopes\" holds a non-number");
                    const float v = s.get<float>();
                    if (!std::isfinite(v))
                        throw std::runtime_error("PReLU slope is not finite");
                    a.slopes_.push_back(v);
                }
            }
        }
    }
    else if (name == "Sigmoid")
        a.kind_ = Kind::Sigmoid;
    else if (name == "SiLU")
        a.kind_ = Kind::SiLU;
    else if (name == "Hardswish")
        a.kind_ = Kind::Hardswish;
    else if (name == "LeakyHardtanh" || name == "LeakyHardTanh")
    {
        a.kind_ = Kind::LeakyHardtanh;
        if (params)
        {
            a.lo_ = NumberParam(*params, "min_val", -1.0f);
            a.hi_ = NumberParam(*params, "max_val", 1.0f);
            a.loSlope_ = NumberParam(*params, "min_slope", 0.01f);
            a.hiSlope_ = NumberParam(*params, "max_slope", 0.01f);
        }
    }
    else if (name == "Softsign")
        a.kind_ = Kind::Softsign;
    else
        throw std::runtime_error("Unknown activation type: " + name);
    return a;
}

void Activation::TruncateSlopes(int n)
{
    // Only ever shortens: with 8 slopes, n = 4 keeps channels 0 to 3 and n = 10 changes nothing. n
    // must not be negative, and n = 0 would empty the list and put slope_ back in use.
    if (static_cast<int>(slopes_.size()) > n)
        slopes_.resize(static_cast<size_t>(n));
}

bool Activation::KernelForm(KernelActivation* f) const
{
    using K = KernelActivation::Kind;
    switch (kind_)
    {
    case Kind::Identity: *f = {K::Identity, 0.0f}; return true;
    case Kind::FastTanh: *f = {K::FastTanh, 0.0f}; return true;
    case Kind::ReLU: *f = {K::ReLU, 0.0f}; return true;
    case Kind::LeakyReLU: *f = {K::Leaky, slope_}; return true;
    case Kind::PReLU:
        // The kernel form carries one slope for all channels, so a slope list cannot be expressed.
        // On false, *f is left untouched and the caller has to use Apply.
        if (!slopes_.empty())
            return false;
        *f = {K::Leaky, slope_};
        return true;
    default: return false;
    }
}

float Activation::Eval(float x, int channel) const
{
    switch (kind_)
    {
    case Kind::Identity: return x;
    case Kind::FastTanh: return TanhRow{}(x);
    case Kind::Hardtanh: return HardtanhRow{}(x);
    case Kind::ReLU: return ReluRow{}(x);
    case Kind::LeakyReLU: return LeakyRow{slope_}(x);
    // The channel matters only here. With a slope list it must lie between 0 and
    // ChannelSlopeCount() - 1, as the index is not checked.
    case Kind::PReLU: return LeakyRow{slopes_.empty() ? slope_ : slopes_[static_cast<size_t>(channel)]}(x);
    case Kind::Sigmoid: return Logistic(x);
    case Kind::SiLU: return x * Logistic(x);
    case Kind::Hardswish: return HardswishRow{}(x);
    case Kind::LeakyHardtanh: return LeakyHardtanhRow{lo_, hi_, loSlope_, hiSlope_}(x);
    case Kind::Softsign: return SoftsignRow{}(x);
    }
    // The switch has no default, so the compiler can warn when a new Kind lacks a case. This
    // return serves only values outside the enumeration.
    return x;
}

void Activation::Apply(float* row, int channel, int n) const
{
    Apply(row, row, channel, n);
}

void Activation::Apply(const float* in, float* out, int channel, int n) const
{
    // One loop per kind, no choice per sample (the exact logistic stays a
    // scalar call of the float expf).
    switch (kind_)
    {
    case Kind::Identity:
        // In place there is nothing to do, and std::copy does not allow its output to start at its
        // own input.
        if (in != out)
            std::copy(in, in + n, out);
        return;
    case Kind::FastTanh: Rows(in, out, n, TanhRow{}); return;
    case Kind::Hardtanh: Rows(in, out, n, HardtanhRow{}); return;
    case Kind::ReLU: Rows(in, out, n, ReluRow{}); return;
    case Kind::LeakyReLU: Rows(in, out, n, LeakyRow{slope_}); return;
    case Kind::PReLU:
        // The slope is chosen once for the row, since a row holds a single channel.
        Rows(in, out, n, LeakyRow{slopes_.empty() ? slope_ : slopes_[static_cast<size_t>(channel)]});
        return;
    case Kind::Sigmoid:
        for (int t = 0; t < n; ++t)
            out[t] = Logistic(in[t]);
        return;
    case Kind::SiLU:
        // The input sample is used twice, but both reads come before the store, so working in
        // place gives the same result.
        for (int t = 0; t < n; ++t)
            out[t] = in[t] * Logistic(in[t]);
        return;
    case Kind::Hardswish: Rows(in, out, n, HardswishRow{}); return;
    case Kind::LeakyHardtanh: Rows(in, out, n, LeakyHardtanhRow{lo_, hi_, loSlope_, hiSlope_}); return;
    case Kind::Softsign: Rows(in, out, n, SoftsignRow{}); return;
    }
}

}  // namespace vorn::neural
