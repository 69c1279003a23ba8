// How the balanced convolution splits an impulse of N samples: a head of D
// samples that the audio thread convolves directly, then consecutive FFT
// sections of power-of-two sizes from 128 to 524288 samples, each run by a
// background section thread. A section may only start at an impulse offset
// that lies at least its lead time (plus the work already queued before it)
// after its input arrives, so that its output is ready before the audio
// thread needs it; sizes double as fast as that allows, so a long impulse
// costs a few large FFTs rather than many small ones.
//
// Lead times come from a fixed table of section costs, the sample rate and
// the host's largest block. The table is process-wide, recomputed only when
// an engine asks for another rate or block size. Planning needs no impulse
// data and starts no thread.
//
// Threads: everything here is [any] (in the plug-ins, the worker thread that
// builds an engine); the lead-time table is guarded by one process-wide mutex.
#pragma once

#include <cstddef>
#include <vector>

namespace QmNumerics {

// One row of the section cost table.
struct ExecutionEntry
{
    size_t size;       // section size in samples
    double timeNs;     // execution time per sample, ns
    int threadNumber;  // the section thread that runs sections of this size; -1: never a section
};

// 21 rows, sizes 0, 1, 2, 4 ... 524288.
extern const std::vector<ExecutionEntry> executionTimePerSampleNs;

// The rate that turns a section size into an execution-time estimate,
// whatever the real sample rate.
inline constexpr size_t kTimingSampleRate = 48000;
// Sections stop doubling here: the largest size with a lead time, so every
// impulse the plug-ins accept (20 s) schedules at every rate to 192 kHz.
inline constexpr size_t kLargestSectionSize = 524288;
// The largest read a section makes from the input ring at once.
inline constexpr size_t kLargestInputRead = 256;

// One FFT section of a schedule.
struct SectionPlan
{
    size_t sampleOffset;  // h: where the section's slice starts in the impulse
    size_t size;          // o
    size_t sectionDelay;  // m: the lead the section was scheduled against
    size_t inputDelay;    // t
    int threadNumber;

    bool operator==(const SectionPlan&) const = default;
};

struct SectionSchedule
{
    size_t headLength = 0;  // D: impulse samples the audio thread convolves itself
    std::vector<SectionPlan> sections;
    // The furthest back any section reads, plus its largest read; the input
    // ring is sized SetSize(maxDelay + 1, kLargestInputRead, ...). N without sections.
    size_t maxDelay = 0;
};

// Brings the process-wide lead-time table up to date for this rate and block
// size (recomputing it only when either differs from the last request) and
// returns a copy, so that another engine recomputing it cannot change lead
// times during one schedule. Element floor(log2 size) is the lead time of a
// section size; all ones marks a size without one.
std::vector<size_t> UpdateDirectSectionLeadTimes(size_t sampleRate, size_t maxAudioBufferSize);

// How many times the process has computed the lead-time table.
size_t DirectSectionLeadTimeComputations();

// The lead time of a section size from a copy of the table. Throws
// std::logic_error "Unexpected direct section lead time." for a size without one.
size_t GetDirectSectionLeadTime(const std::vector<size_t>& leadTimes, size_t size);

// The execution-time estimate of one section, in samples: 0.048 per sample of
// section size at the timing rate. Throws std::invalid_argument
// "invalid directSectionSize." for a size without a row in the cost table.
size_t GetDirectSectionExecutionTimeInSamples(size_t size, size_t timingSampleRate = kTimingSampleRate);

// The schedule of an impulse of `size` samples (both channels of a stereo
// engine share it). Throws std::logic_error when no schedule exists (texts
// "Unexpected direct section lead time.", "Failed to schedule direct section.",
// "Convolution scheduling failed."); the lead-time table stays valid.
SectionSchedule PlanSections(size_t size, bool stereo, size_t sampleRate, size_t maxAudioBufferSize);

// The head of an impulse as the audio thread's FIR uses it: `headLength`
// samples, element i holding impulse sample headLength - 1 - i (zero where the
// impulse is shorter).
std::vector<float> ReversedHead(const std::vector<float>& impulse, size_t headLength);

// Diagnostic switch: every later schedule prints one line per section on
// standard output, e.g.
// "direct   sampleOffset: 709 SectionSize: 128 sectionDelay: 588 input delay: 7".
void SetDisplaySectionPlans(bool display);

}  // namespace QmNumerics
