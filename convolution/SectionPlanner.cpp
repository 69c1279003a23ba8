/*
 * Turns an impulse length into a head length and a list of FFT sections, by a greedy walk along
 * the impulse. PlanSections first takes a copy of the lead-time table, which is computed on demand
 * from the cost table under globalMutex, and from then on works on local values. The walk carries
 * four things from section to section: the offset reached, the work queued so far, the current
 * size and the thread number. Each section takes the largest size whose lead time, plus the queued
 * work, fits within the offset, and only the last one may shrink again.
 */
#include "convolution/SectionPlanner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace QmNumerics {

// Apart from the first row, sizes are consecutive powers of two. Thread numbers do not decrease as
// sizes grow, and sizes sharing a number also share that thread's busy time.
const std::vector<ExecutionEntry> executionTimePerSampleNs = {
    {0, 0, -1},
    {1, 0, -1},
    {2, 0, -1},
    {4, 82.402, -1},
    {8, 75.522, -1},
    {16, 78.877, -1},
    {32, 86.127, -1},
    {64, 92.286, -1},
    {128, 244.0, 1},
    {256, 244.0, 1},
    {512, 368.0, 1},
    {1024, 594.0, 2},
    {2048, 977.0, 2},
    {4096, 2093.0, 2},
    {8192, 3662.0, 3},
    {16384, 15174.0, 3},
    {32768, 36324.0, 4},
    {65536, 60926.0, 5},
    {131072, 134037.2, 6},
    {262144, 294881.84, 7},
    {524288, 648740.048, 8},
};

namespace {

constexpr size_t kNone = ~size_t{0};
constexpr size_t kSmallestSectionSize = 128;
// Bounds the array that thread numbers index in ComputeLeadTimes, so a number in the cost table
// must stay below it.
constexpr size_t kThreadSlots = 12;

// The process-wide lead-time table and the parameters it was computed for
// (all ones at first, so the first engine always computes it).
std::mutex globalMutex;
std::vector<size_t> directSectionLeadTimes;
size_t convolutionSampleRate = kNone;
size_t convolutionMaxAudioBufferSize = kNone;
size_t leadTimeComputations = 0;

// A lone flag that guards no other data, which is why relaxed ordering is enough.
std::atomic<bool> gDisplaySectionPlans{false};

// floor(log2 size); 0 for sizes 0 and 1.
size_t Log2(size_t size)
{
    size_t bits = 0;
    while (size > 1)
    {
        size >>= 1;
        ++bits;
    }
    return bits;
}

// Refills the shared table; the caller must hold globalMutex. At 48000 Hz with blocks of 256,
// thread 1 is busy for 29 + 29 + 43 = 101 samples, so size 128 gets 96 + 256 + 128 + 101 = 581 and
// size 256 gets 709.
void ComputeLeadTimes(size_t sampleRate, size_t maxAudioBufferSize)
{
    // Each thread's busy time sums the costs of every size it runs.
    std::array<uint32_t, kThreadSlots> busy{};
    const double fs = static_cast<double>(sampleRate);
    const double k = fs * fs * 4.9999999999999995e-11;
    for (const ExecutionEntry& row : executionTimePerSampleNs)
    {
        if (row.threadNumber != -1)
            busy[static_cast<size_t>(row.threadNumber)] += static_cast<uint32_t>(std::ceil(k * row.timeNs));
    }

    // Sizes without a thread keep the kNone mark. Elements are indexed by Log2(size), not by row:
    // size 128 is in row 8 but element 7.
    directSectionLeadTimes.assign(executionTimePerSampleNs.size(), kNone);
    // trunc(fs * 0.002 + B) with the product and sum fused into one rounding.
    // The double nearest 0.002 lies above it and a rate's fifth of a
    // thousandth is never within a rounding of the next integer, so for whole
    // rates and block sizes that is exactly fs / 500 + B, in integers.
    const size_t c = sampleRate / 500 + maxAudioBufferSize;
    // Needs a second loop because a size's lead time includes the costs of larger sizes on the
    // same thread.
    for (const ExecutionEntry& row : executionTimePerSampleNs)
    {
        if (row.threadNumber != -1)
            directSectionLeadTimes[Log2(row.size)] = c + row.size + busy[static_cast<size_t>(row.threadNumber)];
    }
    // Recorded after the table is filled, so a failed allocation above cannot make a later request
    // take the table as current.
    convolutionSampleRate = sampleRate;
    convolutionMaxAudioBufferSize = maxAudioBufferSize;
    ++leadTimeComputations;
}

const ExecutionEntry* FindRow(size_t size)
{
    for (const ExecutionEntry& row : executionTimePerSampleNs)
    {
        if (row.size == size)
            return &row;
    }
    return nullptr;
}

void PrintPlanLine(const SectionPlan& plan)
{
    std::cout << "direct   sampleOffset: " << plan.sampleOffset << " SectionSize: " << plan.size
              << " sectionDelay: " << plan.sectionDelay << " input delay: " << plan.inputDelay << '\n'
              << std::flush;
}

}  // namespace

std::vector<size_t> UpdateDirectSectionLeadTimes(size_t sampleRate, size_t maxAudioBufferSize)
{
    std::lock_guard<std::mutex> lock(globalMutex);
    if (sampleRate != convolutionSampleRate || maxAudioBufferSize != convolutionMaxAudioBufferSize)
        ComputeLeadTimes(sampleRate, maxAudioBufferSize);
    // The copy is made before the lock is released.
    return directSectionLeadTimes;
}

size_t DirectSectionLeadTimeComputations()
{
    std::lock_guard<std::mutex> lock(globalMutex);
    return leadTimeComputations;
}

size_t GetDirectSectionLeadTime(const std::vector<size_t>& leadTimes, size_t size)
{
    // A size that is not a power of two gets the entry of the next lower one: 200 reads the entry
    // of 128.
    const size_t index = Log2(size);
    if (index >= leadTimes.size() || leadTimes[index] == kNone)
        throw std::logic_error("Unexpected direct section lead time.");
    return leadTimes[index];
}

size_t GetDirectSectionExecutionTimeInSamples(size_t size, size_t timingSampleRate)
{
    if (FindRow(size) == nullptr)
        throw std::invalid_argument("invalid directSectionSize.");
    // Rounds up, so at the default rate size 128 costs 6.144 and counts as 7 samples.
    return static_cast<size_t>(std::ceil((static_cast<double>(timingSampleRate) * 1e-6) * static_cast<double>(size)));
}

SectionSchedule PlanSections(size_t size, bool stereo, size_t sampleRate, size_t maxAudioBufferSize)
{
    const std::vector<size_t> leadTimes = UpdateDirectSectionLeadTimes(sampleRate, maxAudioBufferSize);
    const size_t channels = stereo ? 2 : 1;
    const auto leadTime = [&](size_t sectionSize) { return GetDirectSectionLeadTime(leadTimes, sectionSize); };

    SectionSchedule schedule;
    size_t head = size;
    // The head must cover the smallest section's lead time, doubled for stereo, before the first
    // section can start. Impulses under 128 samples, or no longer than that lead time, are all
    // head.
    if (size >= kSmallestSectionSize)
        head = std::min(size, leadTime(kSmallestSectionSize) * channels);
    schedule.headLength = head;
    schedule.maxDelay = head;
    if (head >= size)
        return schedule;

    size_t offset = head;   // h
    size_t queuedWork = 0;  // the execution time of the sections already planned, in samples
    size_t candidate = kSmallestSectionSize;
    int previousThread = 0;
    while (true)
    {
        const size_t remaining = size - offset;

        // The largest size, doubling from the last one, that can start here.
        size_t delay = 0;
        while (true)
        {
            delay = leadTime(candidate) * channels + queuedWork;
            if (delay == kNone)
                throw std::logic_error("Failed to schedule direct section.");
            // The size carried over must itself still fit, since the queued work has grown since
            // the last section.
            if (offset < delay)
                throw std::logic_error("Convolution scheduling failed.");
            // The size limit is tested before the lead time is looked up, because twice the
            // largest size has no entry and would throw. With the lead times 581 and 709 from
            // above, mono, offset 581 takes 128. Offset 709 takes 128 again, as 709 + 7 is too
            // much, and offset 837 takes 256, as 709 + 14 fits.
            if (candidate < remaining && candidate < kLargestSectionSize &&
                offset >= leadTime(2 * candidate) * channels + queuedWork)
            {
                candidate *= 2;
                continue;
            }
            break;
        }

        // The last section shrinks to the remainder; its lead time is then
        // taken once, in a stereo engine too.
        size_t sectionSize = candidate;
        // Halves down to the smallest size that still covers the remainder, but not below 128:
        // from 1024 with 200 samples left it goes to 512 and then 256.
        if (candidate / 2 >= remaining && candidate > kSmallestSectionSize)
        {
            sectionSize = candidate / 2;
            while (sectionSize > kSmallestSectionSize && sectionSize / 2 >= remaining)
                sectionSize /= 2;
            delay = leadTime(sectionSize) + queuedWork;
        }

        // The mask is a modulo, as section sizes are powers of two. If the slack between offset
        // and delay is smaller than the result, two thirds of the slack is used instead, so the
        // input delay never exceeds it: a slack of 90 gives 60 for size 256.
        size_t inputDelay = queuedWork & (sectionSize - 1);
        if (offset - delay < inputDelay)
            inputDelay = (2 * (offset - delay) / 3) & (sectionSize - 1);

        const ExecutionEntry* row = FindRow(sectionSize);
        // Thread numbers never fall along a schedule, so a last section that shrank stays on its
        // predecessor's thread even if its own row names a lower one.
        const int threadNumber = std::max(row != nullptr ? row->threadNumber : -1, previousThread);
        previousThread = threadNumber;

        const SectionPlan plan{offset, sectionSize, delay, inputDelay, threadNumber};
        if (gDisplaySectionPlans.load(std::memory_order_relaxed))
            PrintPlanLine(plan);
        schedule.maxDelay = std::max(schedule.maxDelay, offset + sectionSize + kLargestInputRead);
        schedule.sections.push_back(plan);
        // Added after the plan is stored, so a section waits only for those before it. The
        // estimate uses the fixed timing rate, not sampleRate.
        queuedWork += GetDirectSectionExecutionTimeInSamples(sectionSize);

        // The last section may reach past the end of the impulse.
        if (offset + sectionSize >= size)
            break;
        offset += sectionSize;
        candidate = sectionSize;  // sizes never go back down
    }
    return schedule;
}

std::vector<float> ReversedHead(const std::vector<float>& impulse, size_t headLength)
{
    std::vector<float> head(headLength, 0.0f);
    // Extra impulse samples are ignored and missing ones leave zeros at the front: {1, 2, 3} with
    // length 5 gives {0, 0, 3, 2, 1}.
    for (size_t i = 0; i < std::min(headLength, impulse.size()); ++i)
        head[headLength - 1 - i] = impulse[i];
    return head;
}

void SetDisplaySectionPlans(bool display)
{
    // PlanSections reads the flag once per section, so a schedule already in progress can pick up
    // the change midway.
    gDisplaySectionPlans.store(display, std::memory_order_relaxed);
}

}  // namespace QmNumerics
