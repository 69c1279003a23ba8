/*
 * Writes small model files with chosen weights, computes the output a linear model should give,
 * and catches what is printed to standard output. The model writers assemble their JSON by hand
 * and share one routine that throws when writing fails. The capture redirects the process's
 * standard output from its construction until its text is first asked for or it is destroyed; the
 * line filter then picks the load messages out of such text.
 */
#include "plugins/neural/nam/tests/NamTestFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace vorn::test {

namespace {

std::string Number(float v)
{
    std::ostringstream s;
    // Nine significant digits are enough for a float to read back as the same value; 0.1f is
    // written as 0.100000001.
    s << std::setprecision(std::numeric_limits<float>::max_digits10) << v;
    return s.str();
}

std::string List(const std::vector<float>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            text += ", ";
        text += Number(values[i]);
    }
    return text;
}

}  // namespace

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The bias, if given, follows the taps in the weights but does not count towards the receptive
// field: taps 0.5 and 0.25 with bias 0.1 give a field of 2 and three weights. The metadata is
// pasted between braces as it is, so it must be JSON members without braces of their own.
void WriteLinearModel(const std::filesystem::path& path, const std::vector<float>& taps, std::optional<float> bias,
                      const std::string& metadata)
{
    std::vector<float> weights = taps;
    if (bias)
        weights.push_back(*bias);
    std::string text = "{\"version\": \"0.5.5\", \"architecture\": \"Linear\", \"config\": {\"receptive_field\": " +
                       std::to_string(taps.size()) + ", \"bias\": " + (bias ? "true" : "false") + "}, \"weights\": [" +
                       List(weights) + "], \"sample_rate\": 48000";
    if (!metadata.empty())
        text += ", \"metadata\": {" + metadata + "}";
    text += "}\n";
    WriteText(path, text);
}

// With kernel size 1 and a single layer, each output depends on the current input sample alone.
void WriteTinyWaveNet(const std::filesystem::path& path, float weight)
{
    // One array, one channel, kernel 1: rechannel, conv and its bias, input
    // mixin, 1x1 and its bias, head and its bias, then the head scale.
    const std::vector<float> weights(9, weight);
    const std::string text =
        "{\"version\": \"0.5.4\", \"architecture\": \"WaveNet\", \"config\": {\"layers\": [{\"input_size\": 1, "
        "\"condition_size\": 1, \"head_size\": 1, \"channels\": 1, \"kernel_size\": 1, \"dilations\": [1], "
        "\"activation\": \"Tanh\", \"gated\": false, \"head_bias\": true}], \"head\": null, \"head_scale\": " +
        Number(weight) + "}, \"weights\": [" + List(weights) + "]}\n";
    WriteText(path, text);
}

std::vector<float> LinearReference(const std::vector<float>& taps, float bias, const std::vector<float>& input)
{
    std::vector<float> out(input.size());
    for (size_t t = 0; t < input.size(); ++t)
    {
        double y = bias;
        // Input before the first sample counts as zero. Taps 0.5 and 0.25 without bias turn the
        // input 1, 2 into 0.5, 1.25.
        for (size_t j = 0; j < taps.size() && j <= t; ++j)
            y += static_cast<double>(taps[j]) * input[t - j];
        out[t] = static_cast<float>(y);
    }
    return out;
}

StdoutCapture::StdoutCapture()
{
    // Text still buffered from before would otherwise end up in the capture.
    std::fflush(stdout);
    file_ = std::tmpfile();
    if (!file_)
        throw std::runtime_error("cannot capture standard output");
    // Keeps the real standard output open so that Text can put it back.
    saved_ = ::dup(1);
    ::dup2(::fileno(file_), 1);
}

StdoutCapture::~StdoutCapture()
{
    Text();
}

std::string StdoutCapture::Text()
{
    // Later calls, including the destructor's, return the stored text and leave the closed
    // descriptors alone.
    if (done_)
        return text_;
    done_ = true;
    // Must come before descriptor 1 is switched back, or buffered text would go to the real output
    // and be lost from the capture.
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    // The redirected descriptor shares its position with this file, which therefore stands at the
    // end of what was written.
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file_)) > 0)
        text_.append(buffer, n);
    std::fclose(file_);
    return text_;
}

std::vector<std::string> LoadLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(" Load mode: ") != std::string::npos)
            lines.push_back(line);
    return lines;
}

}  // namespace vorn::test
