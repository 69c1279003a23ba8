// Turning impulse files into the clip a convolution engine is built from:
// reading (the reader chosen by the file's content), channel layout per
// plug-in type, normalisation, leading-silence and start trims, predelay, the
// reverbs' direct-sound spike removal and decay envelope, resampling to the
// host rate (times the stretch) and the file's level. Everything here runs on
// the loading thread (the host's worker) and throws std::exception with a
// message for the user's log on any failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "audiofile/AudioData.h"

namespace vorn {

// The three convolution plug-ins.
enum ConvolutionPluginType : int
{
    kReverbMono = 0,
    kReverbStereo = 1,
    kCabIr = 2,
};

// The load options, read from the control ports; a change reloads the impulse.
struct MixOptions
{
    std::int32_t normalizeMode = 0;  // 100: by energy (a lone spike stays as it is); else by the peak running sum
    bool isReverb = false;
    float normalizeControl = 0;  // 0: the leading silence is trimmed too
    float predelayMs = 0;
    float trimStartMs = 0;
    float stretch = 1;      // length factor of the impulse (1: none)
    float decay = 0;        // -1..1: shortens (< 0) or lengthens (> 0) the tail
    float stereoWidth = 1;  // 1 as recorded, 0 mono, -1 swapped
    float direction = 0;    // ambisonic files: the listener's turn, in quarter turns
    float extraOption = 30;

    bool operator==(const MixOptions&) const = default;
};

// Longest impulse the loader keeps, at the host rate; the warning names it.
inline constexpr double kImpulseLimitSeconds = 20.0;
inline constexpr const char* kImpulseTruncatedWarning = "Maximum file size exceeded. Truncated to 20 seconds.";

// Frames of the length limit at `hostRate`: ceil(20 s x rate).
std::size_t ImpulseLimitFrames(double hostRate);

// File frames worth reading for a limit of `limitSeconds` at the host rate:
// the start trim is cut off and a stretch below 1 shortens what is read.
std::size_t ImpulseReadCap(double fileRate, const MixOptions& options, double limitSeconds);

// The whole shaping of one file as the plug-in of `type` uses it, up to and
// including the level; an empty path gives an empty one-channel clip at the
// host rate. The reader is chosen by the file's first bytes (so "IR.FLAC" and
// a FLAC stream named .wav both read); only a regular file is opened (a
// folder, a FIFO or a device is refused), and no more is read than the
// length limit can keep. `truncated` tells whether the reader stopped at that
// cap; `trace` receives the line that describes the file.
AudioData LoadImpulse(const std::string& path, float level, const MixOptions& options, ConvolutionPluginType type,
                      double hostRate, bool* truncated, std::string* trace);

// ---- the steps, in the order LoadImpulse runs them ----

// Mono types: a four-channel (first-order ambisonic) file through a forward
// microphone, anything else mixed down. Stereo: mono doubled, ambisonic
// through two microphones turned by direction and spread by width, anything
// else through the width.
void ArrangeChannels(AudioData& clip, ConvolutionPluginType type, const MixOptions& options);
// Whether the clip starts with a lone spike: more than four frames, every
// channel's first sample either clear (>= 0.1) or silent, the next four
// silent, and some channel's first sample clear.
bool IsDiracPulse(const AudioData& clip);
// Mode 100: by the largest channel energy, a lone spike left as it is; other
// modes: by the largest running sum. A silent clip is left unscaled (there
// is nothing to scale it by).
void Normalize(AudioData& clip, std::int32_t mode);
// Cuts the silence before channel 0's first clear sample, fading the last
// quiet samples (at most 30) in.
void TrimLeadingSilence(AudioData& clip);
// Cuts `ms` from the start (when over 1 ms) and fades the new start in over 2 ms.
void TrimStart(AudioData& clip, float ms);
// Inserts `ms` of silence (when over 1 ms) at the last run of five silent
// frames within the first 2 ms, else at the start.
void InsertPredelay(AudioData& clip, float ms);
// Silences the first frame of a clip that starts with a lone spike.
void RemoveDirac(AudioData& clip);
// Multiplies the tail by an exponential envelope: decay < 0 shortens it
// (-1 leaves 10 ms), decay > 0 raises it up to 1000^decay at the end.
void ApplyDecay(AudioData& clip, float decay);

}  // namespace vorn
