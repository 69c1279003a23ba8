/*
 * Checks a cascade's size, multiplies its section responses together and swaps designs while the
 * sections still in use keep their state.
 */
#include "dsp/chebyshev/Cascade.h"

#include <stdexcept>

namespace Iir {

Cascade::Cascade(int maxStages) : maxStages_(maxStages)
{
    if (maxStages < 1 || maxStages > kMaxStages)
        throw std::invalid_argument("A cascade holds between 1 and 10 second-order sections.");
}

std::complex<double> Cascade::response(double normalisedFrequency) const
{
    if (!(normalisedFrequency >= 0.0 && normalisedFrequency <= 0.5))
        throw std::invalid_argument("The normalised frequency must lie between 0 and 0.5.");
    std::complex<double> h = 1.0;
    for (int i = 0; i < numStages_; ++i)
        h *= stages_[i].response(normalisedFrequency);
    return h;
}

void Cascade::reset()
{
    for (DirectFormII& s : states_)
        s.reset();
}

void Cascade::setDesign(const Biquad* sections, int count)
{
    // Must run before numStages_ changes, as it needs the old count: going from 2 to 5 sections
    // clears states 2 to 4, which may hold values from an earlier, longer design.
    for (int i = numStages_; i < count; ++i)
        states_[i].reset();
    numStages_ = count;
    for (int i = 0; i < kMaxStages; ++i)
    {
        if (i < count)
            stages_[i] = sections[i];
        else
            stages_[i].setIdentity();
    }
}

}  // namespace Iir
