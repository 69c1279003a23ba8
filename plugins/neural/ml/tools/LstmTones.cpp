#include "plugins/neural/ml/tools/LstmTones.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorn::tools {

namespace {

// Shortest text that reads back as the same float, whatever the locale.
std::string Number(float v)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, v);
    return std::string(text, result.ptr);
}

// The RMS every tone gives on the reference below (about -16.5 dBFS): the
// quietest design's own level, so every tone keeps within full scale.
constexpr double kToneLevel = 0.15;

struct Lcg
{
    std::uint32_t s;
    // Uniform in [-1, 1).
    float Next()
    {
        s = 1664525u * s + 1013904223u;
        return 2.0f * static_cast<float>(s >> 8) / 16777216.0f - 1.0f;
    }
};

// tanh and the logistic from arithmetic alone (a rational fit good to about
// 5e-4), for the estimate of each unit's output at rest below.
float RationalTanh(float x)
{
    const float a = std::fabs(x);
    const float x2 = x * x;
    const float num =
        x * (2.45550750702956f + 2.45550750702956f * a + (0.893229853513558f + 0.821226666969744f * a) * x2);
    const float den = 2.44506634652299f + (2.44506634652299f + x2) * std::fabs(x + 0.814642734961073f * x * a);
    return num / den;
}
float RationalLogistic(float x)
{
    return 0.5f * (RationalTanh(0.5f * x) + 1.0f);
}

// sin and cos of a small angle from their series (|x| < 0.1: good to double
// precision after five terms).
double SeriesSin(double x)
{
    const double x2 = x * x;
    return x * (1.0 - x2 / 6.0 * (1.0 - x2 / 20.0 * (1.0 - x2 / 42.0 * (1.0 - x2 / 72.0))));
}
double SeriesCos(double x)
{
    const double x2 = x * x;
    return 1.0 - x2 / 2.0 * (1.0 - x2 / 12.0 * (1.0 - x2 / 30.0 * (1.0 - x2 / 56.0)));
}

// The reference a tone is levelled on, at 48 kHz: a string's fundamental and
// three harmonics (110, 220, 440 and 880 Hz, each half the one before) peaking
// at no more than -6 dBFS, at the default gain (0.5) and with the parameter
// input at 0, as in playing. Each partial turns by a fixed rotation, so the
// signal is the same on every machine.
std::vector<float> ReferenceInput(std::size_t frames)
{
    constexpr double kRate = 48000.0;
    constexpr double kPi = 3.14159265358979323846;
    std::vector<float> x(frames, 0.0f);
    double amplitude = 0.5 / 1.875;  // 1 + 1/2 + 1/4 + 1/8
    for (double hz = 110.0; hz < 900.0; hz *= 2.0, amplitude *= 0.5)
    {
        const double c = SeriesCos(2.0 * kPi * hz / kRate), s = SeriesSin(2.0 * kPi * hz / kRate);
        double re = 1.0, im = 0.0;
        for (std::size_t i = 0; i < frames; ++i)
        {
            x[i] += static_cast<float>(amplitude * im);
            const double r = re * c - im * s;
            im = re * s + im * c;
            re = r;
        }
    }
    return x;
}

struct Weights
{
    int hidden = 0, inputs = 0;
    std::vector<std::vector<float>> wih, whh;
    std::vector<float> bih, lin;
    float linBias = 0;
};

// The RMS of the tone's output on the reference (its first 0.2 s left out
// while the cells settle), with the mean taken away. The LSTM runs with the
// rational tanh and logistic, close enough for a level.
double ReferenceRms(const Weights& w)
{
    const int H = w.hidden;
    const std::vector<float> x = ReferenceInput(48000);
    const std::size_t settle = 9600;
    std::vector<double> h(H, 0.0), c(H, 0.0), in(3, 0.0), gates(4 * static_cast<std::size_t>(H));
    in[1] = 0.5;
    double sum = 0, sumSquares = 0;
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        in[0] = x[n];
        for (int r = 0; r < 4 * H; ++r)
        {
            double a = w.bih[r];
            for (int k = 0; k < w.inputs; ++k)
                a += static_cast<double>(w.wih[r][k]) * in[k];
            for (int k = 0; k < H; ++k)
                a += static_cast<double>(w.whh[r][k]) * h[k];
            gates[r] = a;
        }
        double y = w.linBias;
        for (int k = 0; k < H; ++k)
        {
            const double i = RationalLogistic(static_cast<float>(gates[k]));
            const double f = RationalLogistic(static_cast<float>(gates[H + k]));
            const double g = RationalTanh(static_cast<float>(gates[2 * H + k]));
            const double o = RationalLogistic(static_cast<float>(gates[3 * H + k]));
            c[k] = f * c[k] + i * g;
            h[k] = o * RationalTanh(static_cast<float>(c[k]));
            y += static_cast<double>(w.lin[k]) * h[k];
        }
        if (n >= settle)
        {
            sum += y;
            sumSquares += y * y;
        }
    }
    const double count = static_cast<double>(x.size() - settle);
    const double mean = sum / count;
    const double variance = sumSquares / count - mean * mean;
    return variance > 0.0 ? std::sqrt(variance) : 0.0;
}

void Row(std::ostringstream& out, const std::vector<float>& values)
{
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i)
        out << (i ? ", " : "") << Number(values[i]);
    out << ']';
}

void Matrix(std::ostringstream& out, const std::vector<std::vector<float>>& rows)
{
    out << '[';
    for (std::size_t r = 0; r < rows.size(); ++r)
    {
        out << (r ? ", " : "");
        Row(out, rows[r]);
    }
    out << ']';
}

}  // namespace

std::vector<ToneDesign> ReadToneDesigns(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<ToneDesign> tones;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line))
    {
        ++lineNumber;
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind) || kind[0] == '#')
            continue;
        const auto bad = [&] { return std::runtime_error(path + ":" + std::to_string(lineNumber) + ": bad line"); };
        if (kind == "tone")
        {
            ToneDesign t;
            if (!(words >> t.file >> t.label >> t.inputs >> t.hidden >> t.seed >> t.coupling >> t.paramWeight))
                throw bad();
            if (t.inputs < 1 || t.inputs > 3 || (t.hidden != 20 && t.hidden != 40))
                throw bad();
            tones.push_back(t);
        }
        else if (kind == "group")
        {
            ToneGroup g;
            if (tones.empty() || !(words >> g.units >> g.inputWeight >> g.spread >> g.candidateBias >> g.forgetBias >>
                                   g.gateGain >> g.gateBias >> g.outputBias >> g.mix))
                throw bad();
            tones.back().groups.push_back(g);
        }
        else
        {
            throw bad();
        }
    }
    for (const ToneDesign& t : tones)
    {
        int units = 0;
        for (const ToneGroup& g : t.groups)
            units += g.units;
        if (units != t.hidden)
            throw std::runtime_error(path + ": tone " + t.file + " has " + std::to_string(units) + " units, not " +
                                     std::to_string(t.hidden));
    }
    return tones;
}

std::string ToneFileText(const ToneDesign& tone)
{
    const int H = tone.hidden;
    const int N = tone.inputs;
    // Gate blocks of H rows: input, forget, cell candidate, output.
    std::vector<std::vector<float>> wih(4 * H, std::vector<float>(N, 0.0f));
    std::vector<std::vector<float>> whh(4 * H, std::vector<float>(H, 0.0f));
    std::vector<float> bih(4 * H, 0.0f), bhh(4 * H, 0.0f), lin(H, 0.0f);

    // A unit's output at rest (silence in, gain 0.5, the coupling left out):
    // the cell settles at i g / (1 - f). The dense bias takes the mix of these
    // away, so the default setting puts out no offset (an offset would feed the
    // amplifier's sag envelope); the weights are then scaled to keep the
    // output within 0.95 whatever the input.
    float rest = 0;
    float mixSum = 0;
    for (const ToneGroup& g : tone.groups)
    {
        const float i = RationalLogistic(g.gateGain * (N >= 2 ? 0.5f : 0.0f) + g.gateBias);
        const float f = RationalLogistic(g.forgetBias);
        const float o = RationalLogistic(g.outputBias);
        const float cell = i * RationalTanh(g.candidateBias) / (1.0f - f);
        rest += g.mix * static_cast<float>(g.units) * o * RationalTanh(cell);
        mixSum += std::fabs(g.mix) * static_cast<float>(g.units);
    }
    const float scale = 0.95f / (mixSum + std::fabs(rest));
    float linBias = -rest * scale;

    int k = 0;
    for (const ToneGroup& g : tone.groups)
    {
        for (int j = 0; j < g.units; ++j, ++k)
        {
            const float t = g.units == 1 ? 0.0f : static_cast<float>(j) / static_cast<float>(g.units - 1) - 0.5f;
            if (N >= 2)
                wih[k][1] = g.gateGain;
            bih[k] = g.gateBias;
            bih[H + k] = g.forgetBias;
            wih[2 * H + k][0] = g.inputWeight * (1.0f + g.spread * t);
            if (N >= 3)
                wih[2 * H + k][2] = tone.paramWeight;
            bih[2 * H + k] = g.candidateBias;
            bih[3 * H + k] = g.outputBias;
            lin[k] = g.mix * scale;
        }
    }
    Lcg random{tone.seed};
    const float coupling = tone.coupling / std::sqrt(static_cast<float>(H));
    for (int r = 2 * H; r < 3 * H; ++r)
        for (int c = 0; c < H; ++c)
            whh[r][c] = random.Next() * coupling;

    // Every tone at the same level on the reference, so switching tones does
    // not jump in loudness; a tone that would need more than full scale for it
    // is refused.
    const double level = kToneLevel / ReferenceRms(Weights{H, N, wih, whh, bih, lin, linBias});
    float reach = 0;
    for (float& w : lin)
    {
        w = static_cast<float>(w * level);
        reach += std::fabs(w);
    }
    linBias = static_cast<float>(linBias * level);
    reach += std::fabs(linBias);
    if (!(reach < 1.0f))
        throw std::runtime_error("tone " + tone.file + " cannot reach the common level within full scale");

    std::ostringstream out;
    out << "{\"model_data\": {\"model\": \"SimpleRNN\", \"input_size\": " << N
        << ", \"skip\": 0, \"output_size\": 1, \"unit_type\": \"LSTM\", \"num_layers\": 1, \"hidden_size\": " << H
        << ", \"bias_fl\": true},\n \"state_dict\": {\n  \"rec.weight_ih_l0\": ";
    Matrix(out, wih);
    out << ",\n  \"rec.weight_hh_l0\": ";
    Matrix(out, whh);
    out << ",\n  \"rec.bias_ih_l0\": ";
    Row(out, bih);
    out << ",\n  \"rec.bias_hh_l0\": ";
    Row(out, bhh);
    out << ",\n  \"lin.weight\": [";
    Row(out, lin);
    out << "],\n  \"lin.bias\": [" << Number(linBias) << "]}}\n";
    return out.str();
}

std::string ToneIndexText(const std::vector<ToneDesign>& tones)
{
    std::string text;
    for (const ToneDesign& t : tones)
        text += t.file + "\n";
    return text;
}

std::string ToneNamesInclude(const std::vector<ToneDesign>& tones, const std::string& source)
{
    std::ostringstream out;
    out << "// Generated by LstmToneGenerator from " << source << ". Do not edit.\n"
        << "// The tone selector's choices: the model-file property, then the bundled tones in\n"
        << "// the order of models/tones/model.index.\n"
        << "inline constexpr ScalePoint kToneChoices[] = {\n"
        << "    {-1.0f, \"Model file\"},\n";
    for (std::size_t i = 0; i < tones.size(); ++i)
        out << "    {" << i << ".0f, \"" << tones[i].label << "\"},\n";
    out << "};\n"
        << "inline constexpr int kToneCount = " << tones.size() << ";\n";
    return out.str();
}

}  // namespace vorn::tools
