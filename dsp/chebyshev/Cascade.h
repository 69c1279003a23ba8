// A chain of second-order sections run one after the other, in double precision.
#pragma once

#include "dsp/chebyshev/Biquad.h"

#include <array>
#include <complex>

namespace Iir {

// The largest cascade any design here builds: ten sections, that is order 20.
inline constexpr int kMaxStages = 10;

// Storage for up to kMaxStages sections. A concrete filter fixes how many it has room
// for (its maximum); a design fills the first getNumStages() of those and sets the rest
// to the identity. Samples run through the designed sections only: the identity
// sections would pass every value through unchanged, so skipping them gives the same
// output at a fraction of the cost. Copying copies coefficients and state.
class Cascade
{
public:
    // Sections the current design uses (0 before the first design).
    int getNumStages() const { return numStages_; }
    // Sections every sample runs through.
    int getMaxStages() const { return maxStages_; }
    const Biquad& operator[](int index) const { return stages_[static_cast<unsigned>(index)]; }

    // [any] Complex response at a frequency given as a fraction of the sample rate,
    // 0 to 0.5; throws std::invalid_argument outside that range (or NaN).
    std::complex<double> response(double normalisedFrequency) const;

    // [audio] One sample through the designed sections in order (none: x itself).
    double filter(double x)
    {
        for (int i = 0; i < numStages_; ++i)
            x = states_[i].process(x, stages_[i]);
        return x;
    }

    // [audio] Section `index`'s state, for a caller's loop that runs the
    // section itself (DirectFormII::process with operator[]'s coefficients).
    DirectFormII& state(int index) { return states_[static_cast<unsigned>(index)]; }

    // [audio] Clears the state of every section; the design stays.
    void reset();

    // [any] Calls visit(value) for each value the recursion carries from sample to
    // sample, for checks that it never holds a subnormal number.
    template <class Visit>
    void visitState(Visit&& visit) const
    {
        for (const DirectFormII& s : states_)
        {
            visit(s.v1);
            visit(s.v2);
        }
    }

protected:
    explicit Cascade(int maxStages);

    // Installs a design of `count` sections; the other sections become the identity.
    // Sections that stay in use keep their state (a redesign does not click); sections
    // that come into use start from zero.
    void setDesign(const Biquad* sections, int count);

    std::array<Biquad, kMaxStages> stages_{};
    std::array<DirectFormII, kMaxStages> states_{};
    int maxStages_;
    int numStages_ = 0;
};

}  // namespace Iir
