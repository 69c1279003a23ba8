// What one core of this machine can do at most, for comparing a model's cost
// with the arithmetic it needs: the multiply-add rate of this build's vector
// unit (fused multiply-adds on 8 lanes in the x86-64-v3 build; a separate
// multiply and add on 4 lanes in the baseline build), measured with a short
// loop that keeps everything in registers.
#pragma once

namespace vorn::neural::tools {

// Multiply-adds per second of thread CPU time (scalar operations: lanes times
// vector instructions), the best of a few short trials.
double MeasureMultiplyAddRate();

// CPU time the calling thread has used, in seconds (time spent waiting for a
// core on a loaded machine does not count).
double ThreadCpuSeconds();

}  // namespace vorn::neural::tools
