// A float delay line of a power-of-two length, for the partitioned
// convolution's set-up and the planning tools. Write moves `head` back by one
// and stores the sample there, so buffer[(head + d) & mask] is the sample
// written d writes ago.
//
// Threads: [any], one thread per object.
#pragma once

#include <cstddef>
#include <vector>

namespace QmNumerics::Implementation {

struct DelayLine
{
    std::vector<float> buffer;
    size_t head = 0;
    size_t mask = 0;

    // A zeroed line of the smallest power of two >= size (at least 2; 1 when
    // size < 2), head 0.
    void SetSize(size_t size)
    {
        size_t length = 1;
        if (size >= 2)
        {
            length = 2;
            while (length < size)
                length *= 2;
        }
        buffer.assign(length, 0.0f);
        head = 0;
        mask = length - 1;
    }

    void Write(float sample)
    {
        head = (head - 1) & mask;
        buffer[head] = sample;
    }
};

}  // namespace QmNumerics::Implementation
