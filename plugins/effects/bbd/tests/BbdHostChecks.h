// What the chorus and flanger host tests share: both outputs of a run, the lag of a delayed signal measured by windowed
// cross-correlation, the mix past 1 clamped, and the table of bad control values run
// at every host rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "framework/portgen/PortTable.h"
#include "testhost/PluginInstance.h"

namespace vorn::effects::test {

// Host rates every check here runs at, and the rate of the single-rate tests.
inline constexpr double kHostRates[] = {22050, 32000, 44100, 48000, 96000, 192000};
inline constexpr double kRate = 48000;

struct StereoOut
{
    std::vector<float> left;
    std::vector<float> right;  // empty when the right output is not connected
};

// `input` through the plug-in's input in blocks of `block`; `before(b)` is
// called before block b.
StereoOut RunBoth(host::PluginInstance& p, const std::vector<float>& input, std::uint32_t block,
                  const std::function<void(std::uint64_t)>& before = {});

// A mix beyond the range (set before the first block, so without a ramp)
// after `settings` acts as its end: 2 and 1e9 give exactly the output at 1,
// -1 the output at 0; no block is non-finite.
void ExpectMixIsClampedToItsRange(const char* uri, const std::function<void(host::PluginInstance&)>& settings);

// How many samples y lags behind `reference` in each window of `window`
// samples, one window every `hop` samples: the peak of their cross-correlation
// over lags minLag to maxLag, refined by a parabola through its neighbours.
std::vector<double> WindowedLags(const std::vector<float>& y, const std::vector<float>& reference, std::size_t window,
                                 std::size_t hop, int minLag, int maxLag);

// Each control input in turn, at each host rate: a bad value between two good
// ones must give exactly the samples and output values of the value it stands
// for. NaN keeps the last value; infinities, +-1e30, -0.5 and 1.5 stand for
// the ends of 0 to 1. A NaN from the start stands for the default. No
// block may come back non-finite.
// `rates` defaults to every host rate of kHostRates.
void ExpectBadControlValuesAtEveryRate(const portgen::Plugin& plugin, std::span<const portgen::Port> ports,
                                       std::span<const double> rates = kHostRates);

}  // namespace vorn::effects::test
