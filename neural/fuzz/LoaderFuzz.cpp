// Fuzz target for the model loader: the first byte picks the file kind, the
// rest is the file text. Any input must either be refused with an exception,
// give no model, or give a model that runs without faults.
#include "neural/NeuralModel.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const char* const kinds[] = {".nam", ".json", ".aidax", ".nam"};
    const char* ext = kinds[data[0] & 3];
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    NeuralAudio::ModelLoadSettings settings;
    settings.maxAudioBufferSize = (data[0] & 4) ? -1 : 64;
    settings.qualityScaleFactor = -1.0f;
    try
    {
        std::unique_ptr<NeuralAudio::NeuralModel> model(NeuralAudio::NeuralModel::CreateFromStream(in, ext, settings));
        if (!model)
            return 0;
        std::vector<float> x(300), y(300);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(i % 17) * 0.05f - 0.4f;
        model->Process(x.data(), y.data(), x.size());
        if (model->HasQualityScaling())
        {
            model->SetQualityScaleFactor(0.3f);
            model->Process(x.data(), y.data(), 100);
            model->SetQualityScaleFactor(2.0f);
        }
        model->Prewarm();
        model->Process(x.data(), y.data(), 7);
        (void)model->GetMetadata("loudness");
    }
    catch (const std::exception&)
    {}
    return 0;
}
