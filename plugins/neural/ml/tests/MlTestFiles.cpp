/*
 * Builds the JSON text of a small LSTM model from an MlFile and writes it to disk. The weights
 * come from a generator seeded by the MlFile, so equal fields and an equal edit give equal text.
 * The edit hook runs between drawing and printing, and the printing helpers take their lengths
 * from the arrays themselves, so a resized array appears as it is while the declared sizes stay
 * unchanged.
 */
#include "plugins/neural/ml/tests/MlTestFiles.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace vorn::test {

namespace {

std::string Number(float v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "Infinity" : "-Infinity";
    // Nine significant digits bring a float back exactly; the stream's default of six would not.
    std::ostringstream s;
    s.precision(9);
    s << v;
    return s.str();
}

void Row(std::ostringstream& out, const std::vector<float>& row)
{
    out << '[';
    for (std::size_t i = 0; i < row.size(); ++i)
        out << (i ? ", " : "") << Number(row[i]);
    out << ']';
}

void Matrix(std::ostringstream& out, const std::vector<std::vector<float>>& m)
{
    out << '[';
    for (std::size_t i = 0; i < m.size(); ++i)
    {
        out << (i ? ", " : "");
        Row(out, m[i]);
    }
    out << ']';
}

}  // namespace

std::string MlFileText(const MlFile& f)
{
    std::uint32_t s = f.seed;
    // The top 24 bits fit a float exactly and map to [-a, a): 0 gives -a, 8388608 gives 0.
    auto next = [&s](float a) {
        s = 1664525u * s + 1013904223u;
        return (2.0f * static_cast<float>(s >> 8) / 16777216.0f - 1.0f) * a;
    };
    // Four gates stacked by rows: hidden 20 gives 80 rows and 80 entries in each bias.
    const std::size_t gates = static_cast<std::size_t>(4 * f.hidden);
    const float hScale = 1.0f / std::sqrt(static_cast<float>(f.hidden));
    std::vector<std::vector<float>> wih(gates, std::vector<float>(static_cast<std::size_t>(f.inputs)));
    std::vector<std::vector<float>> whh(gates, std::vector<float>(static_cast<std::size_t>(f.hidden)));
    std::vector<float> bih(gates), bhh(gates), lin(static_cast<std::size_t>(f.hidden));
    // The draw order is part of the result: reordering these loops changes the weights a seed
    // gives.
    for (auto& r : wih)
        for (auto& v : r)
            v = next(f.inputScale);
    for (auto& r : whh)
        for (auto& v : r)
            v = next(hScale);
    for (auto& v : bih)
        v = next(hScale);
    for (auto& v : bhh)
        v = next(hScale);
    for (auto& v : lin)
        v = next(hScale);
    if (f.edit)
        f.edit(wih, whh, bih, bhh, lin);

    std::ostringstream out;
    out << "{\"model_data\": {\"model\": \"" << f.model << "\", \"input_size\": " << f.inputs
        << ", \"skip\": 0, \"output_size\": 1, \"unit_type\": \"" << f.unitType << "\"";
    if (f.layers >= 0)
        out << ", \"num_layers\": " << f.layers;
    out << ", \"hidden_size\": " << f.hidden << ", \"bias_fl\": true" << f.extraModelData << "},\n\"state_dict\": {";
    out << "\"rec.weight_ih_l0\": ";
    Matrix(out, wih);
    out << ",\n\"rec.weight_hh_l0\": ";
    Matrix(out, whh);
    out << ",\n\"rec.bias_ih_l0\": ";
    Row(out, bih);
    out << ",\n\"rec.bias_hh_l0\": ";
    Row(out, bhh);
    // The extra brackets make this a matrix of one row, for the single output.
    out << ",\n\"lin.weight\": [";
    Row(out, lin);
    out << "], \"lin.bias\": [" << f.linBias << "]}" << f.extraTop << "}\n";
    return out.str();
}

void WriteMlFile(const std::filesystem::path& path, const MlFile& f)
{
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << MlFileText(f);
}

}  // namespace vorn::test
