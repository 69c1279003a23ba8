/*
 * Guards a shared transform plan. SetSize validates a size and fetches its plan; the compute calls
 * then check the size and the vector lengths before handing the plan this object's own working
 * data. SetSize must therefore come first, and a failed check throws before the plan is used.
 */
#include "dsp/Fft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace QmNumerics {

namespace {

using Implementation::StagedFftPlan;

StagedFftPlan::Direction PlanDirection(Fft::fft_dir direction)
{
    return direction == Fft::forward ? StagedFftPlan::Forward : StagedFftPlan::Backward;
}

}  // namespace

void Fft::SetSize(uint64_t n)
{
    if (n == size)
        return;
    // Zero needs the n < 2 test, since 0 & (0 - 1) is also 0. Otherwise a power of two shares no
    // bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4.
    if (n < 2 || (n & (n - 1)) != 0 || n > (uint64_t{1} << 32))
        throw std::invalid_argument("FFT size must be a power of two from 2 to 2^32.");

    uint64_t bits = 0;
    while ((uint64_t{1} << bits) < n)
        ++bits;
    // Throws before anything here changes.
    StagedFftPlan* newPlan = StagedFftPlan::GetCachedInstance(static_cast<size_t>(n));
    plan = newPlan;
    size = n;
    log2n = bits;
}

void Fft::CalculateTwiddleFactors(fft_dir direction, std::vector<std::complex<double>>& table) const
{
    // Slot 0 stays zero so that s indexes the table directly. For 8 points forward, entries 1 to 3
    // are -1, i and e^(i pi / 4).
    table.assign(log2n + 1, std::complex<double>(0.0, 0.0));
    for (uint64_t s = 1; s <= log2n; ++s)
    {
        const double theta =
            static_cast<double>(direction) * std::numbers::pi / std::ldexp(1.0, static_cast<int>(s - 1));
        table[s] = {std::cos(theta), std::sin(theta)};
    }
}

void Fft::CheckVectors(size_t inputSize, size_t outputSize) const
{
    // Tested first: the unset size is the largest uint64_t, so the length test below would
    // otherwise blame the vectors.
    if (size == std::numeric_limits<uint64_t>::max())
        throw std::logic_error("FFT used before its size was set.");
    if (inputSize < size || outputSize < size)
        throw std::invalid_argument("FFT input or output holds fewer points than the transform size.");
}

void Fft::Compute(const std::vector<std::complex<double>>& input, std::vector<std::complex<double>>& output,
                  fft_dir direction)
{
    CheckVectors(input.size(), output.size());
    plan->Compute(planData, input, output, PlanDirection(direction));
}

void Fft::Compute(const std::vector<float>& input, std::vector<std::complex<double>>& output, fft_dir direction)
{
    CheckVectors(input.size(), output.size());
    plan->Compute(planData, input, output, PlanDirection(direction));
}

void Fft::ComputeInner(std::vector<std::complex<double>>& data, fft_dir direction)
{
    CheckVectors(data.size(), data.size());
    Implementation::VectorRange<std::complex<double>> range{data.size(), data.data()};
    plan->ComputeInner(planData, range, PlanDirection(direction));
}

}  // namespace QmNumerics
