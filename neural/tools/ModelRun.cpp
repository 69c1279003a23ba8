// model-run: runs a model file over a signal the way the amplifier plug-in
// loads and drives it, or measures its cost.
//
//   model-run MODEL IN.f32|IN.wav OUT.f32|OUT.wav [--block N] [--max-block M] [--size S]
//   model-run --bench MODEL [--block N] [--seconds S]
//
// Exit status: 0 success, 1 load or file error, 2 usage, 3 output holds a
// sample that is not finite.
#include "neural/NeuralModel.h"
#include "neural/tools/SignalFile.h"

#include <algorithm>
#include <chrono>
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
            size_t samples = 0;
            const auto start = std::chrono::steady_clock::now();
            double elapsed = 0.0;
            while (elapsed < seconds)
            {
                for (int r = 0; r < 64; ++r)
                    model->Process(in.data(), out.data(), static_cast<size_t>(block));
                samples += static_cast<size_t>(block) * 64;
                elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            const double ns = elapsed * 1e9 / static_cast<double>(samples);
            std::printf("%s %s block %d: %.1f ns/sample, real-time factor %.1f at 48 kHz\n", VORN_BUILD_NAME,
                        pos[0].c_str(), block, ns, 1e9 / 48000.0 / ns);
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
