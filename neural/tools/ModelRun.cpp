// model-run: runs a model file over a signal the way the amplifier plug-in
// loads and drives it, or measures its cost.
//
//   model-run MODEL IN.f32|IN.wav OUT.f32|OUT.wav [--block N] [--max-block M] [--size S]
//   model-run --bench MODEL [--block N] [--seconds S]
//
// Exit status: 0 success, 1 load or file error, 2 usage, 3 output holds a
// sample that is not finite.
#include "neural/LoadedModel.h"
#include "neural/NeuralModel.h"
#include "neural/tools/MultiplyAddRate.h"
#include "neural/tools/SignalFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

#ifndef VORN_BUILD_NAME
#define VORN_BUILD_NAME "default"
#endif

int Usage()
{
    std::fprintf(stderr, "usage: model-run MODEL IN.f32|IN.wav OUT.f32|OUT.wav [--block N] [--max-block M] [--size S]\n"
                         "       model-run --bench MODEL [--block N] [--seconds S]\n");
    return 2;
}

// The plug-in's load sequence: host maximum block, size -1 until the model
// exists, then the requested size and a second prewarm.
std::unique_ptr<NeuralAudio::NeuralModel> Load(const std::string& path, int maxBlock, float size)
{
    NeuralAudio::NeuralModel::defaultMaxAudioBufferSize = maxBlock;
    NeuralAudio::NeuralModel::defaultQualityScaleFactor = -1.0f;
    std::unique_ptr<NeuralAudio::NeuralModel> model(NeuralAudio::NeuralModel::CreateFromFile(path));
    if (!model)
        throw std::runtime_error("Invalid file format, or unsupported version.");
    NeuralAudio::NeuralModel::audioInputLevelDBu = 0.0f;
    if (model->HasQualityScaling())
        model->SetQualityScaleFactor(size);
    model->Prewarm();
    return model;
}

}  // namespace

int main(int argc, char** argv)
{
    try
    {
        bool bench = false;
        int block = 64, maxBlock = -2;
        double seconds = 3.0;
        float size = 1.0f;
        std::vector<std::string> pos;
        for (int i = 1; i < argc; ++i)
        {
            const std::string a = argv[i];
            auto next = [&]() -> const char* {
                if (i + 1 >= argc)
                    throw std::runtime_error("missing value after " + a);
                return argv[++i];
            };
            if (a == "--bench")
                bench = true;
            else if (a == "--block")
                block = std::atoi(next());
            else if (a == "--max-block")
                maxBlock = std::atoi(next());
            else if (a == "--size")
                size = static_cast<float>(std::atof(next()));
            else if (a == "--seconds")
                seconds = std::atof(next());
            else
                pos.push_back(a);
        }
        if (block < 1)
            return Usage();
        if (maxBlock == -2)
            maxBlock = block;

        if (bench)
        {
            if (pos.size() != 1)
                return Usage();
            auto model = Load(pos[0], maxBlock, size);
            std::vector<float> in(static_cast<size_t>(block)), out(static_cast<size_t>(block));
            for (int i = 0; i < block; ++i)
                in[static_cast<size_t>(i)] = 0.1f * static_cast<float>(std::sin(0.05 * i));
            // Thread CPU time, in slices of about 10 ms: waiting for a core
            // does not count, and the fastest slice is the one least disturbed
            // by other work on the machine (the median is printed beside it).
            // The floor is measured the same way before and after.
            using vorn::neural::tools::ThreadCpuSeconds;
            double rate = vorn::neural::tools::MeasureMultiplyAddRate();
            std::vector<double> slices;
            const double start = ThreadCpuSeconds();
            int blocksPerSlice = 1;
            while (ThreadCpuSeconds() - start < seconds)
            {
                const double t0 = ThreadCpuSeconds();
                for (int r = 0; r < blocksPerSlice; ++r)
                    model->Process(in.data(), out.data(), static_cast<size_t>(block));
                const double dt = ThreadCpuSeconds() - t0;
                if (dt < 0.005)
                    blocksPerSlice *= 2;  // still finding a slice length
                else
                    slices.push_back(dt * 1e9 / (static_cast<double>(blocksPerSlice) * block));
            }
            rate = std::max(rate, vorn::neural::tools::MeasureMultiplyAddRate());
            if (slices.empty())
                throw std::runtime_error("--seconds is too short to measure");
            std::sort(slices.begin(), slices.end());
            const double ns = slices.front();
            const double median = slices[slices.size() / 2];
            const long macs = vorn::neural::MultiplyAddsPerSample(*model);
            const double floor = static_cast<double>(macs) / rate * 1e9;
            std::printf("%s %s block %d: %.1f ns/sample (median %.1f), real-time factor %.1f at 48 kHz\n"
                        "  %ld multiply-adds/sample, one core %.1f G multiply-adds/s, floor %.1f ns/sample, "
                        "%.2f x floor\n",
                        VORN_BUILD_NAME, pos[0].c_str(), block, ns, median, 1e9 / 48000.0 / ns, macs, rate * 1e-9,
                        floor, floor > 0.0 ? ns / floor : 0.0);
            return 0;
        }

        if (pos.size() != 3)
            return Usage();
        int rate = 48000;
        const std::vector<float> in = vorn::neural::tools::ReadSignal(pos[1], &rate);
        auto model = Load(pos[0], maxBlock, size);
        std::vector<float> out(in.size());
        for (size_t done = 0; done < in.size(); done += static_cast<size_t>(block))
        {
            const size_t n = std::min(in.size() - done, static_cast<size_t>(block));
            model->Process(in.data() + done, out.data() + done, n);
        }
        vorn::neural::tools::WriteSignal(pos[2], out, rate);
        // The file is written either way (to look at), but a caller must not
        // take non-finite output for a result.
        const auto bad = std::count_if(out.begin(), out.end(), [](float y) { return !std::isfinite(y); });
        if (bad > 0)
        {
            std::fprintf(stderr, "model-run: %ld output samples are not finite\n", static_cast<long>(bad));
            return 3;
        }
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "model-run: %s\n", e.what());
        return 1;
    }
}
