// A plain FIR filter model: y[t] = bias + sum over j of w[j] * x[t - j].
#pragma once

#include "neural/DenseKernel.h"
#include "neural/Network.h"
#include "neural/RowRing.h"

#include <vector>

namespace vorn::neural {

class LinearNetwork final : public Network
{
public:
    // taps[0] multiplies the current sample.
    LinearNetwork(const std::vector<float>& taps, float bias);

    int OutputChannels() const override { return 1; }
    void ResetState() override { hist_.Clear(); }
    long PrewarmLength() const override { return 0; }
    int ReceptiveField() const override { return static_cast<int>(taps_.size()) - 1; }
    long MultiplyAddsPerSample() const override { return static_cast<long>(taps_.size()); }

protected:
    void ProcessChunk(const float* in, float* const* out, int T) override;

private:
    std::vector<float> taps_;
    float bias_;
    PackedMatrix m_;
    RowRing hist_;
    std::vector<const float*> rows_;
};

}  // namespace vorn::neural
