/*
 * Turns model files into prewarmed models ready to hand to a host. CreateFromFile screens the path
 * and size, and CreateFromStream then picks the .nam or the Keras-style loader by extension alone.
 * The .nam loader splits by version: newer files go through BuildCoreNetwork, which calls itself
 * for nested models, and older ones through a narrower path for two architectures. Both draw
 * weights from a WeightReader and then call ExpectEnd on it. Broken content is reported by
 * exceptions, while an unhandled extension or older architecture gives null. Ownership stays in
 * unique_ptr until the last step releases it to the caller.
 */
#include "neural/ModelLoader.h"

#include "neural/Limits.h"
#include "neural/LinearNetwork.h"
#include "neural/LoadedModel.h"
#include "neural/LstmNetwork.h"
#include "neural/ModelText.h"
#include "neural/SlimmableContainer.h"
#include "neural/SlimmableWaveNet.h"
#include "neural/WaveNet.h"
#include "neural/WeightReader.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace vorn::neural {

using json = nlohmann::json;

namespace {

// 256 * 1048576 = 268435456 bytes. The shift is done in unsigned int, where this fits 32 bits;
// 4096u << 20 would wrap to 0 there. A file of exactly this size is still accepted.
constexpr std::uintmax_t kMaxFileBytes = 256u << 20;

// The returned reference points into doc, so doc must outlive it. A key whose value is null counts
// as present, which leaves the type check to the caller.
const json& Require(const json& doc, const char* key)
{
    auto it = doc.find(key);
    if (it == doc.end())
        throw std::runtime_error(std::string("Model file has no \"") + key + "\"");
    return *it;
}

std::string RequireString(const json& doc, const char* key)
{
    const json& v = Require(doc, key);
    if (!v.is_string())
        throw std::runtime_error(std::string("Model file \"") + key + "\" is not a string");
    return v.get<std::string>();
}

// Takes a list of any length, since how many weights are needed depends on the architecture and is
// settled by the reader later. Values are tested for being finite after narrowing to float, and
// the index in the message leads to the bad entry.
std::vector<float> ReadWeights(const json& doc)
{
    const json& w = Require(doc, "weights");
    if (!w.is_array())
        throw std::runtime_error("Model file \"weights\" is not a list");
    std::vector<float> out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i)
    {
        const json& e = w[i];
        if (!e.is_number())
            throw std::runtime_error("Weight " + std::to_string(i) + " is not a number");
        const float f = e.get<float>();
        if (!std::isfinite(f))
            throw std::runtime_error("Weight " + std::to_string(i) + " is not a finite number");
        out.push_back(f);
    }
    return out;
}

// 0 when absent or not a number.
double SampleRateOf(const json& doc, const char* key)
{
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_number())
        return 0.0;
    const double r = it->get<double>();
    // Zero, negative and infinite rates are treated like a missing one, so callers need to test
    // only for rate > 0.0.
    return std::isfinite(r) && r > 0.0 ? r : 0.0;
}

// Metadata is optional, so a missing or malformed block leaves info as it was instead of failing
// the load. Entries other than null are kept as text, and two known numeric keys also set their
// own fields.
void ReadMetadata(const json& doc, ModelInfo& info)
{
    auto it = doc.find("metadata");
    if (it == doc.end() || !it->is_object())
        return;
    for (auto m = it->begin(); m != it->end(); ++m)
    {
        if (m.value().is_null())
            continue;
        // Strings are taken as they are because dump would wrap them in quotes and escape them.
        // Other values are stored as JSON text, so nested objects survive too.
        info.metadata.emplace_back(m.key(), m.value().is_string() ? m.value().get<std::string>() : m.value().dump());
        if (m.value().is_number())
        {
            const float v = m.value().get<float>();
            if (m.key() == "loudness" && std::isfinite(v))
                info.loudness = v;
            else if (m.key() == "input_level_dbu" && std::isfinite(v))
                info.inputLevelDBu = v;
        }
    }
}

// Three runs of digits joined by dots. Checked by hand: the standard regex
// matcher recurses once per character, and a version string of 30,000
// digits in a hostile file overflowed the worker's stack.
bool ThreeNumbers(const std::string& text)
{
    int parts = 0;
    std::size_t digits = 0;
    for (const char c : text)
    {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && digits > 0 && parts < 2)
        {
            ++parts;
            digits = 0;
        }
        else
            return false;
    }
    return parts == 2 && digits > 0;
}

void CheckCoreVersion(const std::string& version)
{
    const NamVersion v = ParseNamVersion(version);
    // ThreeNumbers is needed beside the parsed numbers because ParseNamVersion ignores what
    // follows the patch number: it would read "0.6.0-x" as 0.6.0.
    const bool ok = ThreeNumbers(version) && v.major == 0 && v.minor >= 5 && v.minor <= 7;
    if (!ok)
        throw std::runtime_error("Model config is an unsupported version " + version + ".");
    if (v.minor == 7 && v.patch > 0)
        std::fprintf(stderr, "Model config version %s is newer than this loader knows; loading it anyway.\n",
                     version.c_str());
}

// The reference shapes the internal engine recognises (standard, lite,
// feather, nano): two plain tanh arrays with these widths and dilations.
bool IsOfficialShape(const json& config)
{
    // The caller must have checked that "layers" exists, since at throws when it does not; LoadNam
    // does this first.
    const json& layers = config.at("layers");
    if (layers.size() != 2)
        return false;
    const json& a = layers[0];
    const json& b = layers[1];
    auto get = [](const json& o, const char* k) -> const json& { return o.at(k); };
    for (const json* o : {&a, &b})
    {
        // A missing key from this group is an error, whereas a missing "kernel_size", "activation"
        // or "head_size" only means the shape is not a reference one. This check also lets the get
        // calls on these keys below run without throwing from at.
        for (const char* k : {"gated", "head_bias", "channels", "dilations"})
            if (!o->contains(k))
                throw std::runtime_error(std::string("WaveNet: layer array has no \"") + k + "\"");
        if (!get(*o, "gated").is_boolean() || get(*o, "gated").get<bool>())
            return false;
        if (!o->contains("kernel_size") || get(*o, "kernel_size") != 3)
            return false;
        if (!o->contains("activation") || get(*o, "activation") != "Tanh")
            return false;
    }
    if (get(a, "head_bias") != false || get(b, "head_bias") != true)
        return false;
    if (!a.contains("head_size") || !get(a, "channels").is_number_integer() || !get(a, "head_size").is_number_integer())
        return false;
    const int c0 = get(a, "channels").get<int>();
    const int h0 = get(a, "head_size").get<int>();
    const json full = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    const json first = {1, 2, 4, 8, 16, 32, 64};
    const json second = {128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    // JSON lists compare element by element, so the order of the dilations matters. Width 16 needs
    // 1 to 512 in both arrays; other widths need the run to stop at 64 in the first array and go
    // on from 128 in the second, followed by a full 1 to 512.
    const bool dil = c0 == 16 ? (get(a, "dilations") == full && get(b, "dilations") == full)
                              : (get(a, "dilations") == first && get(b, "dilations") == second);
    // Channels and head size must match as a pair: 12 with 6 passes, 12 with 4 does not.
    const bool sizes = (c0 == 16 && h0 == 8) || (c0 == 12 && h0 == 6) || (c0 == 8 && h0 == 4) || (c0 == 4 && h0 == 2);
    return dil && sizes;
}

// Builds a nested model after comparing its rate with the enclosing one, so a mismatch fails
// before any nested weights are read. A rate unknown on either side passes: 48000 outside and none
// inside is accepted. The caller passes depth already raised by one, which is what bounds the
// recursion.
std::unique_ptr<Network> BuildCoreChecked(const json& doc, int depth, double outerRate, const char* role)
{
    const double rate = SampleRateOf(doc, "sample_rate");
    if (outerRate > 0.0 && rate > 0.0 && rate != outerRate)
        throw std::runtime_error(std::string("The ") + role + "'s sample rate differs from its model's");
    return BuildCoreNetwork(doc, depth);
}

}  // namespace

// Reads as much as it can and does not throw. Without a usable major number and a dot after it the
// result is a default NamVersion, as it is when a dot has no digits after it. "0.5" returns at the
// second number with major 0 and minor 5 set, and text after the patch number is ignored.
NamVersion ParseNamVersion(const std::string& text)
{
    NamVersion v;
    int* parts[3] = {&v.major, &v.minor, &v.patch};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i)
    {
        long value = 0;
        size_t start = pos;
        // At most nine digits are taken, so the value stays at or below 999999999 and fits an int.
        // A tenth digit in the major or minor number then fails the test for a dot.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 9)
            value = value * 10 + (text[pos++] - '0');
        if (pos == start)
            return NamVersion{};
        *parts[i] = static_cast<int>(value);
        if (i < 2)
        {
            if (pos >= text.size() || text[pos] != '.')
                return i == 0 ? NamVersion{} : v;
            ++pos;
        }
    }
    return v;
}

// The boundary lies between 0.5.4, which gives false, and 0.5.5, which gives true. 1.0.0 also
// gives true, and is then refused by CheckCoreVersion.
bool IsExtendedEra(const NamVersion& v)
{
    return v.major > 0 || v.minor > 5 || (v.minor == 5 && v.patch > 4);
}

// Repeats checks that LoadNam has already made, because nested models arrive here directly with
// their own version, config and weights. The outermost call has depth 0, and a depth equal to
// kMaxNesting is still allowed.
std::unique_ptr<Network> BuildCoreNetwork(const json& doc, int depth)
{
    if (depth > kMaxNesting)
        throw std::runtime_error("Model nests submodels too deeply");
    if (!doc.is_object())
        throw std::runtime_error("Model object is not a JSON object");
    const std::string version = RequireString(doc, "version");
    CheckCoreVersion(version);
    const std::string arch = RequireString(doc, "architecture");
    const json& config = Require(doc, "config");
    const std::vector<float> weights = ReadWeights(doc);
    WeightReader reader(weights);
    const double rate = SampleRateOf(doc, "sample_rate");

    std::unique_ptr<Network> net;
    if (arch == "WaveNet")
    {
        if (!config.is_object())
            throw std::runtime_error("WaveNet: \"config\" is not an object");
        const json* condDoc = nullptr;
        // An explicit null means the same as no condition network. The pointer refers into doc and
        // is used only while doc is alive.
        if (auto it = config.find("condition_dsp"); it != config.end() && !it->is_null())
            condDoc = &*it;
        // Captures locals by reference, so it must not be called after this function has returned.
        // Each call builds a separate network, or returns null when there is no condition.
        auto makeCondition = [&]() -> std::unique_ptr<Network> {
            return condDoc ? BuildCoreChecked(*condDoc, depth + 1, rate, "condition network") : nullptr;
        };
        // Must be built before the WaveNet is parsed, because its channel count is an argument of
        // the parser; without a condition network that count is 1. WaveNet takes over this
        // instance, while SlimmableWaveNet is given the factory.
        std::unique_ptr<Network> condition = makeCondition();
        const int conditionRows = condition ? condition->OutputChannels() : 1;
        const WaveNetDef def = ParseWaveNet(config, reader, conditionRows, true);
        reader.ExpectEnd();
        if (def.IsSlimmable())
            net = std::make_unique<SlimmableWaveNet>(def, makeCondition);
        else
            net = std::make_unique<WaveNet>(def, std::move(condition));
    }
    else if (arch == "LSTM")
    {
        const LstmDef def = ParseNamLstm(config, reader);
        reader.ExpectEnd();
        // Half a second of zeros, rounded down: 48000 gives 24000 samples. With an unknown rate
        // the length is a single sample.
        net = std::make_unique<LstmNetwork>(def, rate > 0.0 ? static_cast<long>(std::floor(0.5 * rate)) : 1L);
    }
    else if (arch == "Linear")
    {
        if (!config.is_object())
            throw std::runtime_error("Linear: \"config\" is not an object");
        // Only a missing key gives the fallback; null is refused as not being a whole number. The
        // range starts at 0, which is why the receptive field needs its own test for at least 1.
        auto intOf = [&](const char* key, int fallback) {
            auto it = config.find(key);
            if (it == config.end())
                return fallback;
            if (!it->is_number_integer())
                throw std::runtime_error(std::string("Linear: \"") + key + "\" must be a whole number");
            const auto v = it->get<std::int64_t>();
            if (v < 0 || v > kMaxLayerHistory)
                throw std::runtime_error(std::string("Linear: \"") + key + "\" is out of range");
            return static_cast<int>(v);
        };
        if (!config.contains("receptive_field"))
            throw std::runtime_error("Linear: config has no \"receptive_field\"");
        const int R = intOf("receptive_field", 0);
        if (R < 1)
            throw std::runtime_error("Linear: \"receptive_field\" must be at least 1");
        if (intOf("in_channels", 1) != 1 || intOf("out_channels", 1) != 1)
            throw std::runtime_error("Linear: only one input and one output channel are supported");
        auto b = config.find("bias");
        if (b != config.end() && !b->is_boolean())
            throw std::runtime_error("Linear: \"bias\" must be true or false");
        const bool hasBias = b != config.end() && b->get<bool>();
        // The R taps come first in the weights and the optional bias after them, so the order of
        // these two reads matters. A bias left in the file while "bias" is false stays unread and
        // is left for ExpectEnd.
        const float* taps = reader.Take(static_cast<size_t>(R));
        std::vector<float> t(taps, taps + R);
        const float bias = hasBias ? reader.TakeOne() : 0.0f;
        reader.ExpectEnd();
        net = std::make_unique<LinearNetwork>(t, bias);
    }
    else if (arch == "SlimmableContainer")
    {
        if (!config.is_object() || !config.contains("submodels") || !config.at("submodels").is_array() ||
            config.at("submodels").empty())
            throw std::runtime_error("SlimmableContainer: \"submodels\" must be a non-empty list");
        std::vector<std::unique_ptr<Network>> subs;
        std::vector<float> maxValues;
        for (const json& entry : config.at("submodels"))
        {
            if (!entry.is_object() || !entry.contains("max_value") || !entry.at("max_value").is_number() ||
                !entry.contains("model"))
                throw std::runtime_error("SlimmableContainer: each submodel needs \"max_value\" and \"model\"");
            const float mv = entry.at("max_value").get<float>();
            // Compared as floats, so two limits that differ only beyond single precision count as
            // equal and are refused. 0.5 then 1.0 passes, 0.5 then 0.5 does not.
            if (!std::isfinite(mv) || (!maxValues.empty() && !(mv > maxValues.back())))
                throw std::runtime_error(
                    "SlimmableContainer: submodels must be sorted by strictly ascending max_value");
            maxValues.push_back(mv);
            subs.push_back(BuildCoreChecked(entry.at("model"), depth + 1, rate, "submodel"));
        }
        // The list ascends, so the last entry is the largest: 0.25, 0.5, 1.0 passes, while 0.25,
        // 0.5 is refused. The list is known not to be empty by now, so back() is valid.
        if (!(maxValues.back() >= 1.0f))
            throw std::runtime_error("SlimmableContainer: the last submodel's max_value must be at least 1");
        // Nothing has been taken from this reader, because each submodel reads its own "weights".
        // The container's own list must be present but have no entries.
        reader.ExpectEnd();
        net = std::make_unique<SlimmableContainer>(std::move(subs), std::move(maxValues));
    }
    else
        throw std::runtime_error("No config parser registered for architecture: " + arch);
    return net;
}

std::unique_ptr<LoadedModel> LoadNam(const json& doc, const NeuralAudio::ModelLoadSettings& settings)
{
    if (!doc.is_object())
        throw std::runtime_error("Model file is not a JSON object");
    const std::string version = RequireString(doc, "version");
    const std::string arch = RequireString(doc, "architecture");
    Require(doc, "config");
    Require(doc, "weights");

    ModelInfo info;
    info.version = version;
    const double rate = SampleRateOf(doc, "sample_rate");
    // The 48000 fallback is only what the model reports. BuildCoreNetwork reads the rate from doc
    // again and still sees a missing one as unknown.
    info.sampleRate = rate > 0.0 ? static_cast<float>(rate) : 48000.0f;
    ReadMetadata(doc, info);

    std::unique_ptr<Network> net;
    if (IsExtendedEra(ParseNamVersion(version)))
    {
        info.mode = NeuralAudio::NAMCore;
        net = BuildCoreNetwork(doc, 0);
    }
    else
    {
        info.mode = NeuralAudio::Internal;
        const json& config = doc.at("config");
        const std::vector<float> weights = ReadWeights(doc);
        WeightReader reader(weights);
        if (arch == "WaveNet")
        {
            if (!config.is_object() || !config.contains("layers") || !config.at("layers").is_array())
                throw std::runtime_error("WaveNet: \"layers\" must be a list");
            // Runs before the parser, so in a file with two layer arrays a missing basic key is
            // reported from here.
            info.isStatic = IsOfficialShape(config);
            const WaveNetDef def = ParseWaveNet(config, reader, 1, false);
            if (def.post)
                throw std::runtime_error("WaveNet: a post-stack head needs a file of version 0.5.5 or later");
            reader.ExpectEnd();
            // Reported only for a reference shape; -1 stands for all others.
            info.receptiveField = info.isStatic ? def.ReceptiveField() : -1;
            net = std::make_unique<WaveNet>(def, nullptr);
        }
        else if (arch == "LSTM")
        {
            const LstmDef def = ParseNamLstm(config, reader);
            if (def.outputs != 1)
                throw std::runtime_error("LSTM: only one output is supported");
            reader.ExpectEnd();
            // A fixed length here, unlike the rate-based one in BuildCoreNetwork. The same number
            // goes into info on the next line, so change both together.
            net = std::make_unique<LstmNetwork>(def, 2048);
            info.internalPrewarm = 2048;
        }
        else
            return nullptr;
    }
    // Applied to the outermost network only. A nested condition network may have several channels,
    // since its count is passed on to the WaveNet parser.
    if (net->OutputChannels() != 1)
        throw std::runtime_error("Model has " + std::to_string(net->OutputChannels()) +
                                 " outputs; only mono models are supported");
    return std::make_unique<LoadedModel>(std::move(net), std::move(info), settings);
}

std::unique_ptr<LoadedModel> LoadKeras(const json& doc, const NeuralAudio::ModelLoadSettings& settings)
{
    if (!doc.is_object())
        throw std::runtime_error("Model file is not a JSON object");
    const json& layers = Require(doc, "layers");
    if (!layers.is_array() || layers.empty())
        throw std::runtime_error("Model file \"layers\" must be a non-empty list");

    ModelInfo info;
    const double rate = SampleRateOf(doc, "samplerate");
    info.sampleRate = rate > 0.0 ? static_cast<float>(rate) : 48000.0f;
    // A missing, non-numeric or non-finite entry gives the fallback, so a bad gain does not stop
    // the load.
    auto numberOr = [&](const char* key, float fallback) {
        auto it = doc.find(key);
        return it != doc.end() && it->is_number() && std::isfinite(it->get<float>()) ? it->get<float>() : fallback;
    };
    // A higher output gain lowers the reported loudness: 3 gives -21, and a missing gain gives
    // -18.
    info.loudness = -18.0f - numberOr("out_gain", 0.0f);
    info.inputLevelDBu = numberOr("in_gain", 0.0f);

    // Returns an empty string for a malformed layer, which matches no type name and so sends the
    // file to the fallback branch instead of throwing.
    auto typeOf = [](const json& layer) -> std::string {
        if (!layer.is_object() || !layer.contains("type") || !layer.at("type").is_string())
            return {};
        return layer.at("type").get<std::string>();
    };
    // True for one or more "lstm" layers followed by a single "dense". The loop stops at the first
    // other type, so "lstm", "dense", "dense" does not qualify.
    bool plainLstm = layers.size() >= 2 && typeOf(layers.back()) == "dense";
    for (size_t i = 0; plainLstm && i + 1 < layers.size(); ++i)
        plainLstm = typeOf(layers[i]) == "lstm";

    std::unique_ptr<Network> net;
    if (plainLstm)
    {
        info.mode = NeuralAudio::Internal;
        info.internalPrewarm = 2048;
        net = std::make_unique<LstmNetwork>(ParseKerasLstm(layers), 2048);
    }
    else
    {
        // Other layer lists belong to the general layer engine, which this
        // library does not run: the model reports that engine (the plug-ins
        // refuse it) and outputs silence.
        info.mode = NeuralAudio::RTNeural;
        net = std::make_unique<LinearNetwork>(std::vector<float>{0.0f}, 0.0f);
    }
    return std::make_unique<LoadedModel>(std::move(net), std::move(info), settings);
}

}  // namespace vorn::neural

namespace NeuralAudio {

NeuralModel* NeuralModel::CreateFromFile(std::filesystem::path path)
{
    return CreateFromFile(path, ModelLoadSettings{defaultMaxAudioBufferSize, defaultQualityScaleFactor, {}});
}

// Null means that the file does not exist or its extension is not a handled one; problems with the
// path after that point throw. The caller owns the returned pointer.
NeuralModel* NeuralModel::CreateFromFile(const std::filesystem::path& path, const ModelLoadSettings& settings)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return nullptr;
    const std::filesystem::path ext = path.extension();
    // The comparison is case-sensitive, so ".NAM" gives null.
    if (ext != ".nam" && ext != ".json" && ext != ".aidax")
        return nullptr;
    // A directory can carry a matching extension as well, and the size check below means something
    // only for a regular file.
    if (!std::filesystem::is_regular_file(path, ec))
        throw std::runtime_error("Model path is not a regular file: " + path.string());
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    // A failed size query is refused with the same message as a file over the limit, so ec has to
    // be tested along with the size.
    if (ec || bytes > vorn::neural::kMaxFileBytes)
        throw std::runtime_error("Model file is too large: " + path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot open model file " + path.string());
    return CreateFromStream(in, ext, settings);
}

NeuralModel* NeuralModel::CreateFromStream(std::istream& stream, const std::filesystem::path& extension)
{
    return CreateFromStream(stream, extension,
                            ModelLoadSettings{defaultMaxAudioBufferSize, defaultQualityScaleFactor, {}});
}

NeuralModel* NeuralModel::CreateFromStream(std::istream& stream, const std::filesystem::path& extension,
                                           const ModelLoadSettings& settings)
{
    // Accepts the extension with or without its dot. An unknown one returns before anything is
    // read, which leaves the stream where it was.
    const std::string ext = extension.string();
    const bool nam = ext == ".nam" || ext == "nam";
    const bool keras = ext == ".json" || ext == "json" || ext == ".aidax" || ext == "aidax";
    if (!nam && !keras)
        return nullptr;
    const nlohmann::json doc = vorn::neural::ParseModelText(stream, settings);
    vorn::neural::CheckAbandon(settings);
    std::unique_ptr<vorn::neural::LoadedModel> model =
        nam ? vorn::neural::LoadNam(doc, settings) : vorn::neural::LoadKeras(doc, settings);
    if (!model)
        return nullptr;
    vorn::neural::CheckAbandon(settings);
    // Must come before the test below, which judges the output of this run. If that test throws,
    // unique_ptr still frees the model.
    model->Prewarm();
    // Overflow on silence: no host should ever be handed this model's output.
    if (!model->PrewarmOutputFinite())
        throw std::runtime_error("Model output is not finite.");
    // From here on the caller owns the model and must delete it.
    return model.release();
}

}  // namespace NeuralAudio
