// A control port read straight from the host's float, for the hand-written
// modulation effects. A value counts as new when it is a number that differs
// from the last one taken; a NaN never counts, so it keeps the setting (and
// before any number, the setting the owner started with: the port's default).
// Audio thread only.
#pragma once

#include <cmath>
#include <limits>

namespace vorn::bbd {

class PlainControl
{
public:
    // [audio] The host's pointer; null until connected, and then never read.
    void Connect(const float* port) { port_ = port; }

    // [audio] True, with the value, when the port holds a number other than the
    // last one taken.
    bool Take(float* value)
    {
        if (port_ == nullptr)
            return false;
        const float v = *port_;
        if (std::isnan(v) || v == last_)
            return false;
        last_ = v;
        *value = v;
        return true;
    }

    // [audio] The next number counts as new, even if it equals the last one.
    void Forget() { last_ = std::numeric_limits<float>::quiet_NaN(); }

private:
    const float* port_ = nullptr;
    float last_ = std::numeric_limits<float>::quiet_NaN();
};

}  // namespace vorn::bbd
