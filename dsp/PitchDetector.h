// Pitch of one frame of a monophonic signal that has been low-passed and
// decimated to at most 24000 Hz (the tuner uses 24000 or 22050 Hz and frames
// of 4096 samples).
//
// The frame is trimmed to whole periods at upward zero crossings, its
// autocorrelation is computed through an FFT of the zero-extended frame and
// squared (both real transforms of fftSize points run as complex ones of half
// that size), and the strongest local maximum in a fixed lag range is refined by
// a parabola through the logarithms of three neighbouring values. The sign of
// the correlation at that lag tells a half-period lag (anti-phase, as a pure
// sine's strongest peak is) from a whole-period one (as a string's tone,
// rich in harmonics, has), so both report the fundamental; and a nearly as
// strong peak at a whole fraction of the winning period (short periods, where
// the multiples score almost alike) makes that fraction the period.
//
// Initialize allocates; detectPitch allocates nothing. One thread at a time
// (the tuner runs it on the worker thread).
#pragma once

#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/Fft.h"

namespace QmNumerics {

class PitchDetector
{
public:
    struct QuadResult
    {
        double position = 0.0;
        double value = 0.0;
    };

    // Members are public so that a caller may place a frame straight into
    // fftInput and read the sizes back; treat the rest as read-only.
    Fft fft;                                                    // fftSize / 2 points
    uint64_t frameSize = std::numeric_limits<uint64_t>::max();  // all bits: not initialised
    uint64_t fftSize = std::numeric_limits<uint64_t>::max();
    int64_t minLag = 0;  // int(rate * 0.0005415182004267163)
    int64_t maxLag = 0;  // int(rate * 0.025)
    int32_t sampleRate = 0;
    std::vector<double> window;                          // frameSize weights, all 1
    std::vector<std::complex<double>> fftInput;          // frame, then zeros (real parts read)
    std::vector<std::complex<double>> spectrum;          // power spectrum of fftInput
    std::vector<std::complex<double>> autocorrelation;   // backward transform of the power (real)
    std::vector<double> correlation;                     // squared autocorrelation, lags 0 .. frameSize-1
    std::vector<std::complex<double>> previousSpectrum;  // zeros; read only by ifPhase

    PitchDetector() = default;
    explicit PitchDetector(int sampleRate);
    PitchDetector(int sampleRate, int frameSize);

    void Initialize(int sampleRate);  // frame of 4096
    // Throws std::runtime_error "Must be downsampled to a sample rate of either
    // 24000 or 22050" above 24000 Hz, and std::invalid_argument for a rate
    // of 0 or less or a frame size that is not a power of two larger than
    // maxLag + 1 (the lag search reads correlation up to maxLag + 1). A
    // failed call changes nothing.
    void Initialize(int sampleRate, int frameSize);

    // Sizes the buffers for fftSize (new elements 0, existing ones kept).
    void allocateBuffers();

    // Places frameSize samples (times the window) and analyses them. The
    // vector overloads throw std::invalid_argument when shorter than a frame.
    double detectPitch(const float* samples);
    double detectPitch(const std::vector<float>& samples);
    double detectPitch(const std::vector<double>& samples);
    // Analyses the frame already in fftInput (and trims it there): the pitch
    // in Hz, or 0 when none is found. Throws std::logic_error before
    // Initialize.
    double detectPitch();

    // No bias correction is applied.
    double debias(double pitch) const { return pitch; }

    // Parabola through values[index-1 .. index+1]; false when all three are
    // within 1e-7 of each other. Needs 1 <= index < values.size() - 1.
    bool findQuadraticMaximumNoLog(int index, const std::vector<double>& values, QuadResult& result) const;

    // Frequency of the strongest spectrum bin between the two frequencies,
    // refined from its neighbour's magnitude; 0 when the range is empty.
    double getGrandkeEstimate(double minFrequency, double maxFrequency) const;
    double getGrandkeEstimate(double frequency) const;

    // Phase advance of one bin since previousSpectrum, in units of pi.
    double ifPhase(uint64_t bin) const;

    // Conversions between Hz and bins of the detector's transform (fftSize
    // points at sampleRate).
    double frequencyToBin(double frequency) const;
    double binToFrequency(double bin) const;

private:
    struct Candidate
    {
        double frequency;
        double level;
    };
    std::vector<Candidate> candidates;
    // The half-size forward and backward transforms, each in place; the
    // bit-reversal permutation of their indices; e^(2 pi i k / fftSize) for
    // k = 0 .. fftSize / 2.
    std::vector<std::complex<double>> packed;
    std::vector<std::complex<double>> packedTransform;
    std::vector<uint32_t> bitReversed;
    std::vector<std::complex<double>> rotations;
    void RequireInitialized() const;
    void PowerSpectrum();
    void AutocorrelationOfPower();
};

}  // namespace QmNumerics
