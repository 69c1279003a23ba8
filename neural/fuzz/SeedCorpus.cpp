// Writes the model loader fuzz target's seeds into a folder: small models of
// every architecture the loader reads, made the way the tests make theirs,
// and models whose numbers sit at the float limit. The first byte of each
// file is the kind the target reads it as (0 .nam, 1 .json).
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

void Put(const std::filesystem::path& folder, const std::string& name, char kind, const std::string& text)
{
    std::ofstream out(folder / name, std::ios::binary);
    out.put(kind);
    out << text;
}

// A one-channel classic WaveNet, kernel 1, every weight `w`.
std::string TinyWaveNet(const std::string& w)
{
    std::string weights;
    for (int i = 0; i < 9; ++i)
        weights += (i ? "," : "") + w;
    return R"({"version":"0.5.4","architecture":"WaveNet","config":{"layers":[{"input_size":1,"condition_size":1,)"
           R"("head_size":1,"channels":1,"kernel_size":1,"dilations":[1],"activation":"Tanh","gated":false,)"
           R"("head_bias":true}],"head":null,"head_scale":)" +
           w + R"(},"weights":[)" + weights + "]}";
}

// A NAM LSTM of `hidden` units in one layer, weights in the file's order:
// input and recurrent (4H x (1 + H)), biases (4H), h0, c0 (H each), head (H), head bias.
std::string NamLstm(int hidden, float value)
{
    json doc = {{"version", "0.5.4"}, {"architecture", "LSTM"}};
    doc["config"] = {{"input_size", 1}, {"hidden_size", hidden}, {"num_layers", 1}};
    const int count = 4 * hidden * (1 + hidden) + 4 * hidden + 2 * hidden + hidden + 1;
    std::vector<float> w(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        w[static_cast<std::size_t>(i)] = value * static_cast<float>((i % 7) - 3) / 3.0f;
    doc["weights"] = w;
    doc["metadata"] = {{"loudness", -14.5}, {"gain", 5}, {"name", "seed"}};
    doc["sample_rate"] = 48000;
    return doc.dump();
}

// A two-layer WaveNet of two channels, kernel 2, dilations 1 and 2.
std::string SmallWaveNet(bool gated)
{
    json layer = {{"input_size", 1},      {"condition_size", 1}, {"head_size", 1},
                  {"channels", 2},        {"kernel_size", 2},    {"dilations", {1, 2}},
                  {"activation", "Tanh"}, {"gated", gated},      {"head_bias", true}};
    json doc = {{"version", "0.5.4"}, {"architecture", "WaveNet"}};
    doc["config"] = {{"layers", json::array({layer})}, {"head", nullptr}, {"head_scale", 0.5}};
    // More weights than any layout of this size needs: the loader refuses the
    // count it does not expect, which the fuzzer then trims.
    std::vector<float> w(64, 0.125f);
    doc["weights"] = w;
    return doc.dump();
}

// A Keras-style layer list: an LSTM of `hidden` units and a dense output.
std::string KerasLstm(int hidden)
{
    const auto row = [](int n, float v) { return std::vector<float>(static_cast<std::size_t>(n), v); };
    json kernel = json::array({row(4 * hidden, 0.1f)});
    json recurrent = json::array();
    for (int h = 0; h < hidden; ++h)
        recurrent.push_back(row(4 * hidden, -0.05f));
    json dense = json::array();
    for (int h = 0; h < hidden; ++h)
        dense.push_back(row(1, 0.3f));
    json doc = {{"in_shape", {nullptr, nullptr, 1}}};
    doc["layers"] = json::array({{{"type", "lstm"},
                                  {"activation", "tanh"},
                                  {"shape", {nullptr, nullptr, hidden}},
                                  {"weights", json::array({kernel, recurrent, row(4 * hidden, 0.0f)})}},
                                 {{"type", "dense"},
                                  {"activation", ""},
                                  {"shape", {nullptr, nullptr, 1}},
                                  {"weights", json::array({dense, row(1, 0.0f)})}}});
    return doc.dump();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: neural_seed_corpus FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    Put(folder, "linear", 0,
        R"({"version":"0.6.0","architecture":"Linear","config":{"receptive_field":3,"bias":true},)"
        R"("weights":[0.5,0.25,0.125,0.1]})");
    Put(folder, "linear_max", 0,
        R"({"version":"0.6.0","architecture":"Linear","config":{"receptive_field":2,"bias":true},)"
        R"("weights":[3.4e38,3.4e38,1e38]})");
    Put(folder, "convnet", 0,
        R"({"version":"0.6.0","architecture":"ConvNet","config":{"channels":2,"dilations":[1],)"
        R"("batchnorm":false,"activation":"Tanh"},"weights":[]})");
    // Weights near the float limit: overflow on silence (refused at load), on
    // loud input only, or just past the limit (refused as not finite).
    Put(folder, "wavenet_tiny", 0, TinyWaveNet("0.5"));
    Put(folder, "wavenet_1e30", 0, TinyWaveNet("1e30"));
    Put(folder, "wavenet_max", 0, TinyWaveNet("3.4028235e38"));
    Put(folder, "wavenet_min", 0, TinyWaveNet("-3.4028234e38"));
    Put(folder, "wavenet_past_max", 0, TinyWaveNet("3.41e38"));
    Put(folder, "wavenet_small", 0, SmallWaveNet(false));
    Put(folder, "wavenet_small_gated", 0, SmallWaveNet(true));
    Put(folder, "lstm_1", 0, NamLstm(1, 0.5f));
    Put(folder, "lstm_3", 0, NamLstm(3, 0.25f));
    Put(folder, "lstm_max", 0,
        R"({"version":"0.5.4","architecture":"LSTM","config":{"input_size":1,"hidden_size":1,"num_layers":1},)"
        R"("weights":[0,0,0,0,0,0,0,0,40,40,40,40,0,0,3.4e38,3.4e38]})");
    Put(folder, "keras_lstm_2", 1, KerasLstm(2));
    Put(folder, "keras_lstm_4", 1, KerasLstm(4));
    return 0;
}
