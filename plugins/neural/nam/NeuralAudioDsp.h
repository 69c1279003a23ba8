// One loaded amplifier model of the neural amp modeller: created from a model
// file on a loading thread (the host's worker, or the thread of a synchronous
// load), then handed by pointer to the thread that runs it. Construction
// either completes - model created, sized, prewarmed, its output checked,
// its metadata read, one load line printed on standard output - or throws
// (std::exception) with nothing left behind. The description never changes
// afterwards, so any thread may read it once the wrapper has been handed over.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace NeuralAudio {
class NeuralModel;
}

namespace vorn {

class NeuralAudioDsp
{
public:
    // Model types: which engine runs the model.
    static constexpr int kNoModel = 0;
    static constexpr int kInternalEngine = 1;  // classic WaveNet, LSTM and Keras-style LSTM files
    static constexpr int kCoreEngine = 2;      // extended-era .nam files (version 0.5.5 and later)

    // [loading thread] Loads `path` for a host whose maximum block length is
    // `maxBlockLength` (-1: none given); `modelSize` (0 to 1) chooses the size of
    // a slimmable model. `sampleRate` and `minBlockLength` are not used. Throws
    // std::runtime_error with "Invalid file format, or unsupported version." for
    // a file no engine accepts, "NeuralAudio::EModelLoadMode::RTNeural Not
    // implemented." for a general layer list, "Model output is not finite." for
    // a model whose output after prewarming is not finite; the runtime's own
    // errors pass unchanged. `abandon`: as in get_dsp_ex.
    NeuralAudioDsp(const std::filesystem::path& path, float modelSize, unsigned int sampleRate, int minBlockLength,
                   int maxBlockLength, std::function<bool()> abandon = {});
    // [any] Wraps a model built elsewhere (an engine of the caller's own): type
    // 1, size 1, no metadata, nothing printed.
    NeuralAudioDsp(std::unique_ptr<NeuralAudio::NeuralModel> model, std::string name);
    ~NeuralAudioDsp();
    NeuralAudioDsp(const NeuralAudioDsp&) = delete;
    NeuralAudioDsp& operator=(const NeuralAudioDsp&) = delete;

    // Calibration metadata: presence and value (0 when absent).
    bool HasModelGainDB() const { return hasGain_; }
    float GetModelGainDB() const { return gain_; }
    bool HasModelLoudnessDB() const { return hasLoudness_; }
    float GetModelLoudnessDB() const { return loudness_; }
    bool HasModelInputLevelDBu() const { return hasInputLevel_; }
    float GetModelInputLevelDBu() const { return inputLevel_; }
    bool HasModelOutputLevelDBu() const { return hasOutputLevel_; }
    float GetModelOutputLevelDBu() const { return outputLevel_; }

    int GetModelType() const { return modelType_; }
    // The model's size (1 for a model that has no choice of sizes).
    float GetModelWeight() const { return modelWeight_; }
    bool HasSlimmableSizes() const { return slimmable_; }
    // The file name without its extension, for messages.
    const std::string& Name() const { return name_; }

    // [the owning thread] n output samples for n input samples (different
    // buffers); the model's state carries over between calls. No allocation, no
    // lock, no gain added.
    void Process(const float* input, float* output, std::size_t frames);
    // [the owning thread] The state after a long silence; allocates nothing.
    void Prewarm();

private:
    void loadNeuralAudioMetadata();
    void loadMetadataProperty(const char* key, bool& present, float& value);
    void CheckOutputIsFinite();
    void PrintLoadLine(float modelSize) const;

    std::unique_ptr<NeuralAudio::NeuralModel> model_;
    int modelType_ = kNoModel;
    float modelWeight_ = -1.0f;
    bool slimmable_ = false;
    bool hasGain_ = false;
    float gain_ = 0.0f;
    bool hasLoudness_ = false;
    float loudness_ = 0.0f;
    bool hasInputLevel_ = false;
    float inputLevel_ = 0.0f;
    bool hasOutputLevel_ = false;
    float outputLevel_ = 0.0f;
    std::string name_;
};

// [loading thread] A new wrapper for the file; never empty (failures throw).
// `abandon` is asked at safe points; true ends the load with
// NeuralAudio::ModelLoadAbandoned.
std::unique_ptr<NeuralAudioDsp> get_dsp_ex(std::filesystem::path path, float modelSize, unsigned int sampleRate,
                                           int minBlockLength, int maxBlockLength, std::function<bool()> abandon = {});

// The processor's x86-64 level: 3 when it meets x86-64-v4, 2 for x86-64-v3, 1
// for x86-64-v2, 0 below.
int GetX86CpuLevel();
// Throws std::runtime_error "CPU Not supported. (Compiled for x86-64-v3)" when
// the x86-64-v3 build runs on a processor below that level; does nothing in the
// baseline build.
void X86ProcessorCheck();

}  // namespace vorn
