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

float NumberParam(const nlohmann::ordered_json& obj, const char* key, float fallback)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return fallback;
    if (!it->is_number())
        throw std::runtime_error(std::string("Activation parameter \"") + key + "\" is not a number");
    const float v = it->get<float>();
    if (!std::isfinite(v))
        throw std::runtime_error(std::string("Activation parameter \"") + key + "\" is not finite");
    return v;
}

// x > 0 ? x : slope * x, lane by lane, as the scalar form.
void LeakyRows(const float* in, float* out, float slope, int n)
{
    const simd::Vec s = simd::Splat(slope);
    const simd::Vec zero = simd::Splat(0.0f);
    int t = 0;
    for (; t + simd::kWidth <= n; t += simd::kWidth)
    {
        const simd::Vec x = simd::Load(in + t);
        simd::Store(out + t, x > zero ? x : s * x);
    }
    for (; t < n; ++t)
        out[t] = in[t] > 0.0f ? in[t] : slope * in[t];
}

}  // namespace

Activation Activation::FromJson(const nlohmann::ordered_json& value)
{
    std::string name;
    const nlohmann::ordered_json* params = nullptr;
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
            a.slope_ = NumberParam(*params, "negative_slope", 0.01f);
            auto it = params->find("negative_slopes");
            if (it != params->end() && !it->is_null())
            {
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
    case Kind::FastTanh: return FastTanh(x);
    case Kind::Hardtanh: return std::min(std::max(x, -1.0f), 1.0f);
    case Kind::ReLU: return x > 0.0f ? x : 0.0f;
    case Kind::LeakyReLU: return x > 0.0f ? x : slope_ * x;
    case Kind::PReLU: {
        const float s = slopes_.empty() ? slope_ : slopes_[static_cast<size_t>(channel)];
        return x > 0.0f ? x : s * x;
    }
    case Kind::Sigmoid: return Logistic(x);
    case Kind::SiLU: return x * Logistic(x);
    case Kind::Hardswish: return x * std::min(std::max(x + 3.0f, 0.0f), 6.0f) / 6.0f;
    case Kind::LeakyHardtanh:
        if (x < lo_)
            return (x - lo_) * loSlope_ + lo_;
        if (x > hi_)
            return (x - hi_) * hiSlope_ + hi_;
        return x;
    case Kind::Softsign: return x / (1.0f + std::fabs(x));
    }
    return x;
}

void Activation::Apply(float* row, int channel, int n) const
{
    Apply(row, row, channel, n);
}

void Activation::Apply(const float* in, float* out, int channel, int n) const
{
    // The common kinds get their own loops so that the compiler vectorises them.
    switch (kind_)
    {
    case Kind::Identity:
        if (in != out)
            std::copy(in, in + n, out);
        return;
    case Kind::FastTanh: {
        // Written in vectors: the compiler does not vectorise the argument
        // clamp of the scalar form.
        int t = 0;
        for (; t + simd::kWidth <= n; t += simd::kWidth)
            simd::Store(out + t, simd::FastTanh(simd::Load(in + t)));
        for (; t < n; ++t)
            out[t] = FastTanh(in[t]);
        return;
    }
    case Kind::Hardtanh: {
        int t = 0;
        for (; t + simd::kWidth <= n; t += simd::kWidth)
            simd::Store(out + t, simd::Min(simd::Max(simd::Load(in + t), simd::Splat(-1.0f)), simd::Splat(1.0f)));
        for (; t < n; ++t)
            out[t] = Eval(in[t], channel);
        return;
    }
    // The rectifiers as a lane select (the scalar loop compiled to a branch
    // per sample, which mispredicts on audio).
    case Kind::ReLU: {
        const simd::Vec zero = simd::Splat(0.0f);
        int t = 0;
        for (; t + simd::kWidth <= n; t += simd::kWidth)
        {
            const simd::Vec x = simd::Load(in + t);
            simd::Store(out + t, x > zero ? x : zero);
        }
        for (; t < n; ++t)
            out[t] = in[t] > 0.0f ? in[t] : 0.0f;
        return;
    }
    case Kind::LeakyReLU:
    case Kind::PReLU:
        LeakyRows(in, out, (kind_ == Kind::PReLU && !slopes_.empty()) ? slopes_[static_cast<size_t>(channel)] : slope_,
                  n);
        return;
    default:
        for (int t = 0; t < n; ++t)
            out[t] = Eval(in[t], channel);
        return;
    }
}

}  // namespace vorn::neural
