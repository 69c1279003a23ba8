// The model loader interface the neural amplifier plug-ins call: load a model
// file (.nam, Keras-style .json/.aidax), query its description, prewarm it and
// run it block by block.
//
// Threads: creation, quality scaling and prewarming happen on a loading
// thread; Process runs on one thread at a time (normally the audio thread),
// allocates nothing and takes no lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>

namespace NeuralAudio {

// Which engine runs a model.
enum EModelLoadMode : int
{
    Internal = 0,  // this library's engine for classic WaveNet, LSTM and Keras LSTM files
    RTNeural = 1,  // general layer lists (the plug-ins refuse these)
    NAMCore = 2    // extended-era .nam files (version 0.5.5 and later)
};

// Load settings read by creation. The process-wide defaults below are used
// by the overloads without settings; the overloads with settings read nothing
// global, so concurrent loads cannot see each other's values.
// Thrown by a load that ModelLoadSettings::abandon ended.
class ModelLoadAbandoned : public std::runtime_error
{
public:
    ModelLoadAbandoned() : std::runtime_error("Model load abandoned: a newer one was asked for.") {}
};

struct ModelLoadSettings
{
    int maxAudioBufferSize = 128;     // host's maximum block; <= 0: none given
    float qualityScaleFactor = 1.0f;  // initial size of slimmable models
    // [loading thread] Asked at safe points while a file loads; true abandons
    // the load (it throws). Empty: every load runs to its end.
    std::function<bool()> abandon;
};

class NeuralModel
{
public:
    virtual ~NeuralModel() = default;

    // Null when the path does not exist or its extension is not a model kind
    // (or an old .nam whose architecture only newer files may use). Throws
    // (std::exception) for malformed or unsupported files, and with "Model
    // output is not finite." for a model whose output while prewarming (on
    // silence) overflows. Prewarms once.
    static NeuralModel* CreateFromFile(std::filesystem::path path);
    static NeuralModel* CreateFromFile(const std::filesystem::path& path, const ModelLoadSettings& settings);
    // extension: ".nam", ".json" or ".aidax".
    static NeuralModel* CreateFromStream(std::istream& stream, const std::filesystem::path& extension);
    static NeuralModel* CreateFromStream(std::istream& stream, const std::filesystem::path& extension,
                                         const ModelLoadSettings& settings);

    // Process-wide load defaults (not synchronised: set them from one thread).
    inline static int defaultMaxAudioBufferSize = 128;
    inline static float defaultQualityScaleFactor = 1.0f;
    inline static float audioInputLevelDBu = 12.0f;

    static void SetDefaultMaxAudioBufferSize(int size) { defaultMaxAudioBufferSize = size; }
    static void SetDefaultQualityScaleFactor(float factor) { defaultQualityScaleFactor = factor; }
    static void SetAudioInputLevelDBu(float level) { audioInputLevelDBu = level; }

    // Engine choice per architecture. Classic WaveNet and LSTM files always run
    // on the internal engine here; other choices are not supported.
    static bool SupportsWaveNetLoadMode(EModelLoadMode mode) { return mode == Internal; }
    static bool SupportsLSTMLoadMode(EModelLoadMode mode) { return mode == Internal; }
    static bool SetWaveNetLoadMode(EModelLoadMode mode) { return SupportsWaveNetLoadMode(mode); }
    static bool SetLSTMLoadMode(EModelLoadMode mode) { return SupportsLSTMLoadMode(mode); }

    virtual EModelLoadMode GetLoadMode() const = 0;
    virtual bool IsStatic() const = 0;

    // Slimmable models (containers, slimmable WaveNets) choose their size here.
    virtual bool HasQualityScaling() const = 0;
    // 1.0 for a model without quality scaling, else the size set last.
    virtual float GetQualityScaleFactor() const = 0;
    // Clamped to [0, 1]; ignored by models without quality scaling.
    virtual void SetQualityScaleFactor(float factor) = 0;

    // The host's maximum block length (<= 0: none). Process accepts any length
    // whatever this is; extended-era models prewarm again here.
    virtual void SetMaxAudioBufferSize(int size) = 0;

    virtual float GetRecommendedInputDBAdjustment() const = 0;
    virtual float GetRecommendedOutputDBAdjustment() const = 0;
    virtual float GetSampleRate() const = 0;
    virtual int GetReceptiveFieldSize() const = 0;
    virtual std::string GetModelVersion() const = 0;
    // The top-level metadata value for `key`: strings without their quotes,
    // numbers and other values as compact JSON text; "" when absent or null.
    virtual std::string GetMetadata(const std::string& key) const = 0;

    // n output samples for n input samples; in and out are different buffers.
    virtual void Process(const float* input, float* output, size_t numSamples) = 0;
    // Settles the state as if a long silence had been played.
    virtual void Prewarm() = 0;
};

}  // namespace NeuralAudio
