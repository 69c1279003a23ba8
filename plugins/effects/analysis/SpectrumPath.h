// The text of an SVG path that draws one curve of per-bin dB values in the
// analyser's 200 x 1000 display box: x runs over the logarithmic frequency
// range from `lowest` to `highest` (200 columns), y from 0 at 0 dB to 1000 at
// -80 dB (values down to -150 dB are drawn below the box, positive ones above
// it), and the shape is closed along the bottom edge. Each column is drawn at
// the loudest bin that falls on it, so a tone between bins still shows its
// peak. Numbers are written the same whatever the process's locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::analysis {

// The largest text SpectrumPathText writes, terminating NUL included: the move
// command, at most 200 columns, the two edge points and the three closing
// points, each at most " L" + 3 digits + "," + 11 characters.
inline constexpr std::uint32_t kSpectrumPathPoints = 200 + 2 + 3;
inline constexpr std::uint32_t kSpectrumPathMaxBytes = 8 + kSpectrumPathPoints * 17 + 1;

// [worker] Replaces `text` with the path of `count` dB values, bin i centred on
// i x rate / fftSize Hz (bin 0 is not drawn). A value that is not a number, or
// infinite, is drawn at the floor. Allocates nothing when `text` has room for
// kSpectrumPathMaxBytes.
void SpectrumPathText(std::string& text, const float* db, std::size_t count, double rate, std::uint64_t fftSize,
                      float lowest, float highest);

}  // namespace vorn::analysis
