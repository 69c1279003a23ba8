// The triangle both bucket-brigade models sweep with: a value that climbs from
// -1 to 1 by a fixed increment per sample and is reflected by a direction
// flipped at each top, so the output (value x direction) rises and falls
// between -1 and 1 and a quarter of a period rises from 0 to 1.
// Audio thread only; allocates nothing.
#pragma once

#include <cstdint>

namespace vorn::bbd {

class TriangleLfo
{
public:
    // [audio] Climb per sample: four over the period in samples.
    void SetIncrement(float increment) { increment_ = increment; }

    // [audio] Output 0 and rising.
    void Restart()
    {
        value_ = 0.0f;
        direction_ = 1.0f;
    }

    // [audio] One sample on; the new output.
    float Step()
    {
        value_ += increment_;
        if (value_ >= 1.0f)
        {
            direction_ = -direction_;
            value_ -= 2.0f;
        }
        return Output();
    }

    // [audio] `count` Steps, their outputs widened to double.
    void Run(double* out, std::uint32_t count)
    {
        float value = value_;
        float direction = direction_;
        const float increment = increment_;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            value += increment;
            if (value >= 1.0f)
            {
                direction = -direction;
                value -= 2.0f;
            }
            out[i] = static_cast<double>(value * direction);
        }
        value_ = value;
        direction_ = direction;
    }

    float Output() const { return value_ * direction_; }
    float Increment() const { return increment_; }

private:
    float value_ = 0.0f;
    float increment_ = 0.0f;
    float direction_ = 1.0f;
};

}  // namespace vorn::bbd
