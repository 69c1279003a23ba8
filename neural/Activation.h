// Elementwise activation functions named in model files, applied row by row to
// a block of samples (a row is one channel; PReLU has a slope per channel).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace vorn::neural {

struct KernelActivation;

class Activation
{
public:
    enum class Kind
    {
        Identity,
        FastTanh,
        Hardtanh,
        ReLU,
        LeakyReLU,
        PReLU,
        Sigmoid,
        SiLU,
        Hardswish,
        LeakyHardtanh,
        Softsign
    };

    Activation() = default;
    explicit Activation(Kind kind) : kind_(kind) {}

    // A name or {"type": name, parameters...}; throws std::runtime_error
    // "Unknown activation type: NAME" for a name it does not know.
    static Activation FromJson(const nlohmann::json& value);

    Kind GetKind() const { return kind_; }
    bool IsIdentity() const { return kind_ == Kind::Identity; }

    // Number of per-channel slopes (PReLU with a slope list), else 0.
    int ChannelSlopeCount() const { return static_cast<int>(slopes_.size()); }
    // Keeps the first n per-channel slopes (used when a network is narrowed).
    void TruncateSlopes(int n);

    // Applies the function in place to n samples of channel `channel`.
    void Apply(float* row, int channel, int n) const;
    // Writes f(in) to out for n samples of channel `channel`.
    void Apply(const float* in, float* out, int channel, int n) const;

    float Eval(float x, int channel) const;

    // The same function as the matrix kernel can apply it (every channel
    // alike); false for the kinds it does not have.
    bool KernelForm(KernelActivation* f) const;

private:
    Kind kind_ = Kind::Identity;
    float slope_ = 0.01f;                                               // LeakyReLU, PReLU (single)
    float lo_ = -1.0f, hi_ = 1.0f, loSlope_ = 0.01f, hiSlope_ = 0.01f;  // LeakyHardtanh
    std::vector<float> slopes_;                                         // PReLU per channel
};

}  // namespace vorn::neural
