#include "dsp/InterpolatingDelay.h"

#include "dsp/NextPowerOfTwo.h"

#include <algorithm>
#include <stdexcept>

namespace QmNumerics {

void InterpolatingDelay::SetMaxDelay(unsigned int maxDelay)
{
    // Two extra samples: a read at maxDelay interpolates with the sample after it, and
    // neither may be the slot the next Put overwrites.
    const unsigned int size = maxDelay <= 0x7FFFFFFEu ? NextPowerOfTwo(maxDelay + 2u) : 0u;
    if (size == 0u)
        throw std::length_error("The delay line cannot be that long.");
    buffer_.resize(size);
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    head_ = 0;
    mask_ = size - 1u;
}

void InterpolatingDelay::Clear()
{
    head_ = 0;
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
}

}  // namespace QmNumerics
