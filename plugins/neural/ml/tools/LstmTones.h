// The LSTM amplifier's bundled tones, made from a short description rather
// than trained: each tone is a set of groups of LSTM units, every unit a
// drive stage - its cell candidate saturates the input (tanh of a weighted,
// possibly offset sample), its forget gate sets how much the cell holds
// from sample to sample (a leaky integrator: more drive and a darker sound
// the more it holds), its input gate follows the gain input (the gain knob)
// and its output gate stays open - and the dense layer mixes the units.
// Every unit's output lies in (-1, 1), and the mix weights with the dense
// bias (which takes away the offset at rest) sum to less than 1 in magnitude,
// so no input can drive a tone past full scale. The dense layer is then
// scaled so that every tone gives the same RMS level on one reference signal
// (a string's note and three harmonics peaking at -6 dBFS, at the default
// gain): switching tones changes the sound, not the loudness.
//
// Only arithmetic and a 32-bit LCG are used (no library maths), so the
// generated files are the same on every machine; a test regenerates them
// and compares them with the committed ones byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::tools {

struct ToneGroup
{
    int units = 0;
    float inputWeight = 0;    // sample -> cell candidate
    float spread = 0;         // input weights spread by +-spread/2 across the group
    float candidateBias = 0;  // offsets the saturation: even harmonics
    float forgetBias = 0;     // how much the cell holds
    float gateGain = 0;       // gain input -> input gate
    float gateBias = 0;
    float outputBias = 0;
    float mix = 0;  // relative weight in the dense layer (its sign too)
};

struct ToneDesign
{
    std::string file;   // under models/tones
    std::string label;  // shown in the tone selector
    int inputs = 1;     // 1: sample; 2: sample, gain; 3: sample, gain, parameter
    int hidden = 20;
    std::uint32_t seed = 1;
    float coupling = 0;     // recurrent weights between the cell candidates, scaled by 1/sqrt(hidden)
    float paramWeight = 0;  // parameter input -> cell candidate (three-input tones)
    std::vector<ToneGroup> groups;
};

// Reads the description (see plugins/neural/ml/tones/tones.txt); throws
// std::runtime_error on a malformed line or a tone whose units do not add up.
std::vector<ToneDesign> ReadToneDesigns(const std::string& path);

// The model file of one tone (JSON text).
std::string ToneFileText(const ToneDesign& tone);
// models/tones/model.index: one file name a line.
std::string ToneIndexText(const std::vector<ToneDesign>& tones);
// The scale points of the tone selector: -1 for the model-file property,
// then each tone's index and label.
std::string ToneNamesInclude(const std::vector<ToneDesign>& tones, const std::string& source);

}  // namespace vorn::tools
