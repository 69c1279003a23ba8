// The section planner against its worked schedules (48 kHz, blocks of 256),
// and its invariants for every impulse the plug-ins accept (20 s) at every
// rate from 44.1 to 192 kHz.
#include "convolution/SectionPlanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using QmNumerics::PlanSections;
using QmNumerics::SectionPlan;
using QmNumerics::SectionSchedule;

constexpr size_t kNone = ~size_t{0};

TEST(SectionPlanner, LeadTimesAt48kHzWithBlocksOf256)
{
    const std::vector<size_t> table = QmNumerics::UpdateDirectSectionLeadTimes(48000, 256);
    const std::vector<size_t> expected = {
        kNone,  kNone,  kNone,  kNone, kNone, kNone, kNone,                       // sizes 1 to 64: never sections
        581,    709,    965,    1800,  2824,  4872,  10715, 18907, 37305, 72907,  // 128 to 16384 ...
        146866, 296467, 599375,                                                   // ... to 524288
        kNone,                                                                    // 1048576: no row
    };
    EXPECT_EQ(table, expected);
}

// The block-size term is trunc(fs * 0.002 + B) with one rounding; the table
// computes it in integers. Both agree for every rate the plug-ins accept.
TEST(SectionPlanner, FusedLeadTermEqualsIntegerForm)
{
    for (size_t rate = 8000; rate <= 384000; ++rate)
    {
        for (size_t block : {size_t{0}, size_t{64}, size_t{256}, size_t{1024}, size_t{8192}})
        {
            const auto fused =
                static_cast<size_t>(std::trunc(std::fma(static_cast<double>(rate), 0.002, static_cast<double>(block))));
            ASSERT_EQ(fused, rate / 500 + block) << rate << ", " << block;
        }
    }
    const std::vector<size_t> table = QmNumerics::UpdateDirectSectionLeadTimes(44100, 64);
    // (88 + 64) + 128 + thread 1's busy time (24 + 24 + 36 at 44.1 kHz).
    EXPECT_EQ(table[7], 364u) << "the mono head length at 44.1 kHz, B = 64";
}

TEST(SectionPlanner, MonoWorkedSchedule)
{
    const SectionSchedule schedule = PlanSections(960000, false, 48000, 256);
    EXPECT_EQ(schedule.headLength, 581u);
    ASSERT_EQ(schedule.sections.size(), 19u);
    const std::vector<SectionPlan> first = {
        {581, 128, 581, 0, 1},      {709, 128, 588, 7, 1},        {837, 256, 723, 14, 1},     {1093, 512, 992, 27, 1},
        {1605, 512, 1017, 52, 1},   {2117, 1024, 1877, 77, 2},    {3141, 2048, 2951, 127, 2}, {5189, 4096, 5098, 60, 2},
        {9285, 4096, 5295, 423, 2}, {13381, 8192, 11335, 620, 3},
    };
    EXPECT_EQ(std::vector<SectionPlan>(schedule.sections.begin(), schedule.sections.begin() + 10), first);
    // 262144 was halved: at most 86459 samples remained.
    EXPECT_EQ(schedule.sections.back(), (SectionPlan{873541, 131072, 188777, 41911, 7}));
    EXPECT_EQ(schedule.maxDelay, 873541u + 131072u + 256u);
}

TEST(SectionPlanner, StereoWorkedSchedules)
{
    const SectionSchedule long_ = PlanSections(960000, true, 48000, 256);
    EXPECT_EQ(long_.headLength, 1162u);
    ASSERT_EQ(long_.sections.size(), 30u);
    const std::vector<SectionPlan> first = {
        {1162, 128, 1162, 0, 1}, {1290, 128, 1169, 7, 1}, {1418, 128, 1176, 14, 1}, {1546, 256, 1439, 21, 1}};
    EXPECT_EQ(std::vector<SectionPlan>(long_.sections.begin(), long_.sections.begin() + 4), first);

    // The last section's lead time is taken once, not per channel.
    const SectionSchedule short_ = PlanSections(2000, true, 48000, 256);
    EXPECT_EQ(short_.headLength, 1162u);
    ASSERT_EQ(short_.sections.size(), 5u);
    EXPECT_EQ(short_.sections.back(), (SectionPlan{1802, 256, 1452, 34, 1}));
    EXPECT_EQ(short_.maxDelay, 2314u);
}

TEST(SectionPlanner, ImpulsesThatNeedNoSections)
{
    struct Case
    {
        size_t size;
        bool stereo;
    };
    for (const Case& c : {Case{0, false}, Case{100, false}, Case{581, false}, Case{1000, true}, Case{1162, true}})
    {
        const SectionSchedule schedule = PlanSections(c.size, c.stereo, 48000, 256);
        EXPECT_EQ(schedule.headLength, c.size) << c.size;
        EXPECT_TRUE(schedule.sections.empty()) << c.size;
        EXPECT_EQ(schedule.maxDelay, c.size) << "the ring is then sized SetSize(N + 1, 256, ...)";
    }
    EXPECT_EQ(PlanSections(582, false, 48000, 256).sections.size(), 1u);
}

TEST(SectionPlanner, TableIsRecomputedOnlyForAnotherRateOrBlockSize)
{
    // A pair no other test uses, so the first request computes.
    const size_t before = QmNumerics::DirectSectionLeadTimeComputations();
    PlanSections(100, false, 22050, 333);  // below 128 samples the table is still brought up to date
    EXPECT_EQ(QmNumerics::DirectSectionLeadTimeComputations(), before + 1);
    PlanSections(5000, false, 22050, 333);
    EXPECT_EQ(QmNumerics::DirectSectionLeadTimeComputations(), before + 1);
    PlanSections(5000, false, 22050, 334);
    EXPECT_EQ(QmNumerics::DirectSectionLeadTimeComputations(), before + 2);
    PlanSections(5000, false, 22051, 334);
    EXPECT_EQ(QmNumerics::DirectSectionLeadTimeComputations(), before + 3);
}

TEST(SectionPlanner, PlanLinesWhenDisplayIsOn)
{
    QmNumerics::SetDisplaySectionPlans(true);
    testing::internal::CaptureStdout();
    const SectionSchedule schedule = PlanSections(2000, true, 48000, 256);
    const std::string printed = testing::internal::GetCapturedStdout();
    QmNumerics::SetDisplaySectionPlans(false);

    std::ostringstream expected;
    for (const SectionPlan& plan : schedule.sections)
        expected << "direct   sampleOffset: " << plan.sampleOffset << " SectionSize: " << plan.size
                 << " sectionDelay: " << plan.sectionDelay << " input delay: " << plan.inputDelay << "\n";
    EXPECT_EQ(printed, expected.str());
    EXPECT_EQ(printed.substr(0, printed.find('\n')),
              "direct   sampleOffset: 1162 SectionSize: 128 sectionDelay: 1162 input delay: 0");

    testing::internal::CaptureStdout();
    PlanSections(2000, true, 48000, 256);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "off again";
}

// What every schedule keeps: sections start at D and follow each other, sizes
// are powers of two from 128 to 524288 that never shrink except at the end,
// each starts no earlier than its lead allows, thread numbers follow the cost
// table and never decrease, and the last reaches N.
void ExpectScheduleInvariants(const SectionSchedule& schedule, size_t size)
{
    ASSERT_FALSE(schedule.sections.empty());
    size_t offset = schedule.headLength;
    size_t maxDelay = schedule.headLength;
    int thread = 0;
    for (size_t i = 0; i < schedule.sections.size(); ++i)
    {
        const SectionPlan& s = schedule.sections[i];
        SCOPED_TRACE("section " + std::to_string(i) + " at " + std::to_string(s.sampleOffset));
        EXPECT_EQ(s.sampleOffset, offset);
        EXPECT_TRUE(s.size >= 128 && s.size <= QmNumerics::kLargestSectionSize && (s.size & (s.size - 1)) == 0);
        if (i > 0 && i + 1 < schedule.sections.size())
        {
            EXPECT_GE(s.size, schedule.sections[i - 1].size);
        }
        EXPECT_GE(s.sampleOffset, s.sectionDelay);
        EXPECT_LT(s.inputDelay, s.size);
        int tableThread = -1;
        for (const QmNumerics::ExecutionEntry& row : QmNumerics::executionTimePerSampleNs)
        {
            if (row.size == s.size)
                tableThread = row.threadNumber;
        }
        EXPECT_EQ(s.threadNumber, std::max(tableThread, thread));
        thread = s.threadNumber;
        offset += s.size;
        maxDelay = std::max(maxDelay, offset + 256);
    }
    EXPECT_GE(offset, size);
    EXPECT_LT(offset - schedule.sections.back().size, size);
    EXPECT_EQ(schedule.maxDelay, maxDelay);
}

TEST(SectionPlanner, TwentySecondsScheduleAtEveryRate)
{
    for (size_t rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u})
    {
        for (size_t block : {64u, 256u, 1024u})
        {
            for (bool stereo : {false, true})
            {
                SCOPED_TRACE(std::to_string(rate) + " Hz, B " + std::to_string(block) +
                             (stereo ? ", stereo" : ", mono"));
                const size_t size = 20 * rate;
                SectionSchedule schedule;
                ASSERT_NO_THROW(schedule = PlanSections(size, stereo, rate, block));
                ExpectScheduleInvariants(schedule, size);
            }
        }
    }
}

// Without the cap at 524288 a mono 30 s impulse at 96 kHz failed with
// "Unexpected direct section lead time."; with it the schedule ends in four
// sections of the largest size.
TEST(SectionPlanner, ThirtySecondsMonoAt96kHz)
{
    for (size_t block : {64u, 256u, 1024u})
    {
        const SectionSchedule schedule = PlanSections(30 * 96000, false, 96000, block);
        size_t largest = 0;
        for (const SectionPlan& s : schedule.sections)
            largest += s.size == QmNumerics::kLargestSectionSize ? 1 : 0;
        EXPECT_EQ(schedule.sections.size(), 27u) << "B " << block;
        EXPECT_EQ(largest, 4u) << "B " << block;
        ExpectScheduleInvariants(schedule, 30 * 96000);
    }
}

TEST(SectionPlanner, ExecutionTimeIsPerSectionSizeAtTheTimingRate)
{
    struct Case
    {
        size_t size;
        size_t samples;
    };
    for (const Case& c : {Case{0, 0}, Case{128, 7}, Case{256, 13}, Case{512, 25}, Case{262144, 12583}})
        EXPECT_EQ(QmNumerics::GetDirectSectionExecutionTimeInSamples(c.size), c.samples) << c.size;
}

TEST(SectionPlanner, HeadIsStoredReversed)
{
    EXPECT_EQ(QmNumerics::ReversedHead({1, 2, 3, 4, 5}, 3), (std::vector<float>{3, 2, 1}));
    EXPECT_EQ(QmNumerics::ReversedHead({1, 2}, 4), (std::vector<float>{0, 0, 2, 1}));
    EXPECT_TRUE(QmNumerics::ReversedHead({1, 2}, 0).empty());
}

}  // namespace
