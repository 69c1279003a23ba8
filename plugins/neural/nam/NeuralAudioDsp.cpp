#include "plugins/neural/nam/NeuralAudioDsp.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "dsp/Finite.h"
#include "framework/BuildName.h"
#include "neural/NeuralModel.h"
#include "plugins/neural/nam/MetadataNumber.h"

namespace vorn {

namespace {

// Loads pass their settings to the runtime directly, so concurrent loads for
// hosts with different block lengths cannot see each other's values. What is
// left process-wide is the runtime's input level for its recommended-gain
// helper, which each load sets to 0 dBu; the mutex keeps those writes apart.
std::mutex ndspMutex;

// Zeros run through a new model to see that its output is finite.
constexpr std::size_t kCheckFrames = 64;

}  // namespace

NeuralAudioDsp::NeuralAudioDsp(const std::filesystem::path& path, float modelSize, unsigned int, int,
                               int maxBlockLength, std::function<bool()> abandon)
    : name_(path.stem().string())
{
    NeuralAudio::ModelLoadSettings settings;
    settings.maxAudioBufferSize = maxBlockLength;
    settings.qualityScaleFactor = -1.0f;
    settings.abandon = std::move(abandon);
    model_.reset(NeuralAudio::NeuralModel::CreateFromFile(path, settings));
    if (!model_)
        throw std::runtime_error("Invalid file format, or unsupported version.");
    {
        const std::lock_guard<std::mutex> lock(ndspMutex);
        NeuralAudio::NeuralModel::audioInputLevelDBu = 0.0f;
    }
    if (model_->HasQualityScaling())
        model_->SetQualityScaleFactor(modelSize);
    model_->Prewarm();
    loadNeuralAudioMetadata();
    CheckOutputIsFinite();
    PrintLoadLine(modelSize);
}

NeuralAudioDsp::NeuralAudioDsp(std::unique_ptr<NeuralAudio::NeuralModel> model, std::string name)
    : model_(std::move(model)), modelType_(kInternalEngine), modelWeight_(1.0f), name_(std::move(name))
{}

NeuralAudioDsp::~NeuralAudioDsp() = default;

void NeuralAudioDsp::loadMetadataProperty(const char* key, bool& present, float& value)
{
    present = false;
    const std::string text = model_->GetMetadata(key);
    if (text.empty())
        return;
    present = nam_impl::ParseMetadataNumber(text, value);
}

void NeuralAudioDsp::loadNeuralAudioMetadata()
{
    if (!model_)
        return;
    loadMetadataProperty("gain", hasGain_, gain_);
    loadMetadataProperty("loudness", hasLoudness_, loudness_);
    loadMetadataProperty("input_level_dbu", hasInputLevel_, inputLevel_);
    loadMetadataProperty("output_level_dbu", hasOutputLevel_, outputLevel_);
    switch (model_->GetLoadMode())
    {
    case NeuralAudio::Internal: modelType_ = kInternalEngine; break;
    case NeuralAudio::NAMCore: modelType_ = kCoreEngine; break;
    case NeuralAudio::RTNeural: throw std::runtime_error("NeuralAudio::EModelLoadMode::RTNeural Not implemented.");
    default: throw std::runtime_error("Unknown NeuralAudio model type");
    }
    modelWeight_ = model_->GetQualityScaleFactor();
    slimmable_ = model_->HasQualityScaling();
}

// A model whose numbers overflow would hand the host NaN or infinity; it is
// refused here rather than played. The zeros leave a prewarmed model where it
// was (a prewarmed state is the state after a long silence).
void NeuralAudioDsp::CheckOutputIsFinite()
{
    std::array<float, kCheckFrames> zeros{};
    std::array<float, kCheckFrames> out{};
    model_->Process(zeros.data(), out.data(), out.size());
    if (!AllFinite(out.data(), static_cast<std::uint32_t>(out.size())))
        throw std::runtime_error("Model output is not finite.");
}

// "<build> Load mode: <engine>[ A2 weight=<size>]", the size as a stream prints
// a double by default (six significant digits, no trailing zeros), whatever
// the locale.
void NeuralAudioDsp::PrintLoadLine(float modelSize) const
{
    std::string line = kBuildName;
    line += " Load mode: ";
    line += modelType_ == kCoreEngine ? "NAM Core" : "NeuralAudio A1";
    if (slimmable_)
    {
        char number[32];
        const auto r = std::to_chars(number, number + sizeof(number), static_cast<double>(modelSize),
                                     std::chars_format::general, 6);
        line += " A2 weight=";
        line.append(number, r.ptr);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void NeuralAudioDsp::Process(const float* input, float* output, std::size_t frames)
{
    if (!model_)
    {
        std::fill(output, output + frames, 0.0f);
        return;
    }
    model_->Process(input, output, frames);
}

void NeuralAudioDsp::Prewarm()
{
    if (model_)
        model_->Prewarm();
}

std::unique_ptr<NeuralAudioDsp> get_dsp_ex(std::filesystem::path path, float modelSize, unsigned int sampleRate,
                                           int minBlockLength, int maxBlockLength, std::function<bool()> abandon)
{
    return std::make_unique<NeuralAudioDsp>(path, modelSize, sampleRate, minBlockLength, maxBlockLength,
                                            std::move(abandon));
}

int GetX86CpuLevel()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("x86-64-v4"))
        return 3;
    if (__builtin_cpu_supports("x86-64-v3"))
        return 2;
    if (__builtin_cpu_supports("x86-64-v2"))
        return 1;
    return 0;
}

void X86ProcessorCheck()
{
#if defined(__AVX2__) && defined(__FMA__)
    if (GetX86CpuLevel() < 2)
        throw std::runtime_error("CPU Not supported. (Compiled for x86-64-v3)");
#endif
}

}  // namespace vorn
