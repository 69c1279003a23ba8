// One cached plan shared by eight threads at once, as the section threads of
// several engines and the spectrum analyser share it.
#include "dsp/StagedFftPlan.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <thread>
#include <vector>

namespace {

using QmNumerics::Implementation::StagedFftPlan;
using Complex = std::complex<double>;

TEST(StagedFftPlanThreads, EightThreadsOnOnePlanGetTheSingleThreadedResults)
{
    constexpr int kThreads = 8;
    constexpr int kTransformsPerThread = 6;
    for (size_t n : {size_t{256}, size_t{65536}})
    {
        StagedFftPlan* plan = StagedFftPlan::GetCachedInstance(n);
        std::vector<std::vector<Complex>> inputs(kThreads, std::vector<Complex>(n));
        std::mt19937_64 random(n);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (auto& input : inputs)
        {
            for (Complex& c : input)
                c = {u(random), u(random)};
        }
        std::vector<std::vector<Complex>> expected(kThreads, std::vector<Complex>(n));
        StagedFftPlan::InstanceData data;
        for (int t = 0; t < kThreads; ++t)
            plan->Compute(data, inputs[t], expected[t], t % 2 ? StagedFftPlan::Backward : StagedFftPlan::Forward);

        std::vector<int> mismatches(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] {
                StagedFftPlan::InstanceData own;
                std::vector<Complex> output(n);
                for (int i = 0; i < kTransformsPerThread; ++i)
                {
                    // Half in place, half out of place, both directions.
                    if (i % 2)
                    {
                        output = inputs[t];
                        plan->Compute(own, output, output, t % 2 ? StagedFftPlan::Backward : StagedFftPlan::Forward);
                    }
                    else
                    {
                        plan->Compute(own, inputs[t], output, t % 2 ? StagedFftPlan::Backward : StagedFftPlan::Forward);
                    }
                    mismatches[t] += output != expected[t];
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(mismatches[t], 0) << "thread " << t << ", n = " << n;
    }
}

// Plans requested for the first time from several threads at once: each
// size is built once and every thread gets that one plan.
TEST(StagedFftPlanThreads, ConcurrentFirstRequestsShareOnePlan)
{
    constexpr int kThreads = 8;
    const size_t n = size_t{1} << 18;  // not requested by any other test of this program
    std::vector<StagedFftPlan*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { seen[t] = StagedFftPlan::GetCachedInstance(n); });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(seen[0]->Size(), n);
}

}  // namespace
