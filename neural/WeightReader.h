// Hands out a model file's flat weight list front to back, refusing to read
// past its end; each network asks for exactly the numbers it consumes.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::neural {

class WeightReader
{
public:
    explicit WeightReader(const std::vector<float>& weights) : w_(weights) {}

    size_t Remaining() const { return w_.size() - pos_; }

    // The next `count` weights; throws when the list is shorter.
    const float* Take(size_t count)
    {
        if (count > Remaining())
            throw std::runtime_error("Weight mismatch: the file holds " + std::to_string(w_.size()) +
                                     " weights, fewer than its configuration needs");
        const float* p = w_.data() + pos_;
        pos_ += count;
        return p;
    }
    float TakeOne() { return *Take(1); }

    // Every weight must have been used.
    void ExpectEnd() const
    {
        if (pos_ != w_.size())
            throw std::runtime_error("Weight mismatch: the configuration uses " + std::to_string(pos_) +
                                     " of the file's " + std::to_string(w_.size()) + " weights");
    }

private:
    const std::vector<float>& w_;
    size_t pos_ = 0;
};

}  // namespace vorn::neural
