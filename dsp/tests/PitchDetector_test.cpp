// The pitch detector on synthetic tones: sines, band-limited sawtooths and
// plucked strings at the open-string pitches of a guitar.
#include "dsp/PitchDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using QmNumerics::PitchDetector;

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr int kFrame = 4096;

// Open strings of a guitar in standard tuning: E2 A2 D3 G3 B3 E4.
const double kOpenStrings[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63};

std::vector<double> Sine(double frequency, int rate, double phase = 0.3, double amplitude = 0.5)
{
    std::vector<double> x(kFrame);
    for (int i = 0; i < kFrame; ++i)
        x[i] = amplitude * std::sin(kTwoPi * frequency * i / rate + phase);
    return x;
}

// Band-limited sawtooth: every harmonic below 0.45 rate with amplitude 1/h.
std::vector<double> Sawtooth(double frequency, int rate)
{
    std::vector<double> x(kFrame, 0.0);
    for (int h = 1; h * frequency < 0.45 * rate; ++h)
        for (int i = 0; i < kFrame; ++i)
            x[i] += 0.3 / h * std::sin(kTwoPi * h * frequency * i / rate);
    return x;
}

// A plucked string heard through a pickup: the pluck at a fifth of the
// string from the bridge and the pickup at a tenth shape the harmonics (the
// second is louder than the fundamental), each decays the faster the higher
// it is, and the note starts a little before the frame.
std::vector<double> PluckedString(double frequency, int rate)
{
    std::vector<double> x(kFrame, 0.0);
    const double pluck = 0.2, pickup = 0.1, decay = 1.5;  // decay of the fundamental, 1/s
    for (int h = 1; h <= 40 && h * frequency < 0.45 * rate; ++h)
    {
        const double amplitude = std::sin(std::numbers::pi * h * pluck) * std::sin(std::numbers::pi * h * pickup) / h;
        const double rateOfDecay = decay * (1.0 + 0.4 * h * h);
        const double phase = 0.7 * h;
        for (int i = 0; i < kFrame; ++i)
        {
            const double t = 0.02 + static_cast<double>(i) / rate;
            x[i] += 0.5 * amplitude * std::exp(-rateOfDecay * t) * std::sin(kTwoPi * h * frequency * t + phase);
        }
    }
    return x;
}

TEST(PitchDetector, InitializeSetsLagsAndSizes)
{
    struct Case
    {
        int rate;
        int64_t minLag, maxLag;
    } cases[] = {{24000, 12, 600}, {22050, 11, 551}, {16000, 8, 400}, {8000, 4, 200}};
    for (const Case& c : cases)
    {
        PitchDetector detector;
        detector.Initialize(c.rate, kFrame);
        EXPECT_EQ(detector.minLag, c.minLag) << c.rate;
        EXPECT_EQ(detector.maxLag, c.maxLag) << c.rate;
        EXPECT_EQ(detector.frameSize, 4096u);
        EXPECT_EQ(detector.fftSize, 8192u);
        EXPECT_EQ(detector.sampleRate, c.rate);
        EXPECT_EQ(detector.window, std::vector<double>(4096, 1.0));
        EXPECT_EQ(detector.fftInput.size(), 8192u);
        EXPECT_EQ(detector.correlation.size(), 4096u);
    }
    const PitchDetector byRate(22050);
    EXPECT_EQ(byRate.frameSize, 4096u);
    const PitchDetector small(24000, 1024);
    EXPECT_EQ(small.fftSize, 2048u);
}

TEST(PitchDetector, RejectsRatesAndFramesItCannotAnalyse)
{
    PitchDetector detector(24000);
    try
    {
        detector.Initialize(44100, kFrame);
        FAIL() << "expected a rate above 24000 to be refused";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Must be downsampled to a sample rate of either 24000 or 22050");
    }
    // Frames must be powers of two longer than maxLag + 1 (601 at 24000 Hz,
    // 552 at 22050 Hz), or the lag search would read past the correlation.
    struct Bad
    {
        int rate, frame;
    } bad[] = {{24000, 512}, {22050, 512},   {24000, 600}, {24000, 1000},
               {24000, 0},   {24000, -4096}, {0, 4096},    {-8000, 4096}};
    for (const Bad& b : bad)
        EXPECT_THROW(detector.Initialize(b.rate, b.frame), std::invalid_argument) << b.rate << " " << b.frame;
    try
    {
        detector.Initialize(24000, 512);
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_NE(std::string(e.what()).find("601"), std::string::npos) << e.what();
    }
    // A refused call changes nothing.
    EXPECT_EQ(detector.sampleRate, 24000);
    EXPECT_EQ(detector.frameSize, 4096u);
    EXPECT_EQ(detector.maxLag, 600);
    EXPECT_NEAR(detector.detectPitch(Sine(440.0, 24000)), 440.0, 0.1);

    // 16 kHz: maxLag 400, so 512 is long enough.
    EXPECT_NO_THROW(detector.Initialize(16000, 512));
    EXPECT_EQ(detector.fftSize, 1024u);

    PitchDetector uninitialised;
    EXPECT_THROW(uninitialised.detectPitch(), std::logic_error);
    EXPECT_THROW(PitchDetector(24000).detectPitch(std::vector<float>(100)), std::invalid_argument);
}

TEST(PitchDetector, SinesAtTheirFrequency)
{
    for (int rate : {24000, 22050})
    {
        PitchDetector detector(rate);
        for (double f : {82.41, 110.0, 196.0, 440.0, 659.26})
            for (double phase : {0.0, 1.1, 2.5})
                EXPECT_NEAR(detector.detectPitch(Sine(f, rate, phase)), f, 0.1)
                    << f << " Hz at " << rate << " Hz, phase " << phase;
    }
    // The figures of the unmended method for sines hold: 110 Hz gives
    // 109.9999 and 440 Hz about 439.993.
    PitchDetector detector(24000);
    EXPECT_NEAR(detector.detectPitch(Sine(110.0, 24000, 0.0)), 110.0, 0.05);
    EXPECT_NEAR(detector.detectPitch(Sine(440.0, 24000, 0.0)), 440.0, 0.1);
}

TEST(PitchDetector, HarmonicRichTonesReportTheFundamental)
{
    // Their autocorrelation is stronger at the whole period than at half of
    // it; they must still read as the string's note, not an octave below.
    for (int rate : {24000, 22050})
    {
        PitchDetector detector(rate);
        for (double f : kOpenStrings)
        {
            EXPECT_NEAR(detector.detectPitch(Sawtooth(f, rate)), f, 0.2) << "sawtooth " << f << " Hz at " << rate;
            EXPECT_NEAR(detector.detectPitch(PluckedString(f, rate)), f, 0.2) << "plucked " << f << " Hz at " << rate;
        }
    }
}

// Fundamental 1, second harmonic 3, third 1, fourth 0.5: the second
// harmonic dominates, yet the period is the fundamental's.
std::vector<double> StrongSecondHarmonic(double frequency, int rate)
{
    const double amplitude[] = {0.1, 0.3, 0.1, 0.05};
    std::vector<double> x(kFrame, 0.0);
    for (int h = 1; h <= 4; ++h)
        for (int i = 0; i < kFrame; ++i)
            x[i] += amplitude[h - 1] * std::sin(kTwoPi * h * frequency * i / rate + 0.4 * h);
    return x;
}

TEST(PitchDetector, RightNoteAcrossTheGuitarsRange)
{
    // E2 to E6 in whole tones. Above about 600 Hz the correlation peaks at
    // one and two periods score almost alike; a bright tone must still not
    // read an octave low. Within 5 cents.
    for (int rate : {24000, 22050})
    {
        PitchDetector detector(rate);
        for (int note = 40; note <= 88; note += 2)
        {
            const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            const auto cents = [f](double pitch) { return 1200.0 * std::log2(pitch / f); };
            EXPECT_NEAR(cents(detector.detectPitch(Sawtooth(f, rate))), 0.0, 5.0)
                << "sawtooth, note " << note << " at " << rate;
            EXPECT_NEAR(cents(detector.detectPitch(PluckedString(f, rate))), 0.0, 5.0)
                << "plucked, note " << note << " at " << rate;
            EXPECT_NEAR(cents(detector.detectPitch(StrongSecondHarmonic(f, rate))), 0.0, 5.0)
                << "second harmonic, note " << note << " at " << rate;
        }
    }
}

TEST(PitchDetector, NothingToDetect)
{
    PitchDetector detector(24000);
    EXPECT_EQ(detector.detectPitch(std::vector<double>(kFrame, 0.0)), 0.0);
    EXPECT_EQ(detector.detectPitch(std::vector<double>(kFrame, 0.25)), 0.0);
    std::vector<double> broken = Sine(440.0, 24000);
    broken[100] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(detector.detectPitch(broken), 0.0);
    broken[100] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(detector.detectPitch(broken), 0.0);
    // Still fine afterwards.
    EXPECT_NEAR(detector.detectPitch(Sine(196.0, 24000)), 196.0, 0.1);
    EXPECT_EQ(detector.debias(123.25), 123.25);
}

TEST(PitchDetector, TrimsToWholePeriodsOnlyWhenTheySpanMostOfTheFrame)
{
    PitchDetector detector(24000);
    // A full-frame sine starting at a positive peak: trimmed, so the samples
    // before the first upward crossing become 0.
    const std::vector<double> full = Sine(110.0, 24000, std::numbers::pi / 2.0);
    detector.detectPitch(full);
    EXPECT_EQ(detector.fftInput[0].real(), 0.0);
    EXPECT_EQ(detector.fftInput[kFrame - 1].real(), 0.0);  // after the last crossing
    // A burst over the middle half: its crossings span less than 80 % of the
    // frame, so the frame is analysed as it is.
    std::vector<double> burst(kFrame, 0.0);
    for (int i = 1024; i < 3072; ++i)
        burst[i] = 0.5 * std::sin(kTwoPi * 110.0 * i / 24000.0 + 0.5);
    const double pitch = detector.detectPitch(burst);
    for (int i = 0; i < kFrame; ++i)
        ASSERT_EQ(detector.fftInput[i].real(), burst[i]) << i;
    EXPECT_NEAR(pitch, 110.0, 2.0);  // partial periods at the burst's edges bias it
}

TEST(PitchDetector, CorrelationIsTheSquaredAutocorrelation)
{
    // Through the FFT with 1/sqrt(n) both ways, lag k holds r(k)^2 / fftSize
    // with r the plain autocorrelation of the (trimmed) frame.
    PitchDetector detector(24000);
    detector.detectPitch(PluckedString(110.0, 24000));
    std::vector<double> x(kFrame);
    for (int i = 0; i < kFrame; ++i)
        x[i] = detector.fftInput[i].real();
    const double scale = 1.0 / static_cast<double>(detector.fftSize);
    double r0 = 0.0;
    for (double v : x)
        r0 += v * v;
    for (int64_t k = 0; k <= detector.maxLag + 1; ++k)
    {
        double r = 0.0;
        for (int i = static_cast<int>(k); i < kFrame; ++i)
            r += x[i] * x[i - k];
        ASSERT_NEAR(detector.correlation[k], r * r * scale, 1e-9 * r0 * r0 * scale) << "lag " << k;
    }
}

TEST(PitchDetector, SpectrumAndAutocorrelationMatchTheirSumsAtEveryFrameSize)
{
    // The power spectrum is |sum x[t] e^(2 pi i t k / n)|^2 / n over the whole
    // zero-extended frame, the autocorrelation sum x[t] x[t+k] / sqrt(n) (real),
    // for every frame size the detector accepts, not only the tuner's.
    struct Case
    {
        int rate;
        int frame;
    };
    for (const Case c : {Case{24000, 1024}, Case{22050, 2048}, Case{24000, 4096}, Case{8000, 512}})
    {
        PitchDetector detector(c.rate, c.frame);
        std::mt19937 random(static_cast<unsigned>(c.frame));
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> noise(static_cast<size_t>(c.frame));
        for (double& v : noise)
            v = u(random);
        detector.detectPitch(noise);
        const size_t n = detector.fftSize;
        std::vector<double> x(n, 0.0);
        for (size_t i = 0; i < static_cast<size_t>(c.frame); ++i)
            x[i] = detector.fftInput[i].real();
        double energy = 0.0;
        for (double v : x)
            energy += v * v;
        for (size_t k : {size_t{0}, size_t{1}, size_t{7}, n / 4 + 3, n / 2 - 1, n / 2, n / 2 + 1, n - 5, n - 1})
        {
            std::complex<double> sum(0.0, 0.0);
            for (size_t t = 0; t < n; ++t)
                sum += x[t] * std::polar(1.0, 2.0 * std::numbers::pi * static_cast<double>((t * k) % n) / n);
            EXPECT_NEAR(detector.spectrum[k].real(), std::norm(sum) / n, 1e-12 * energy)
                << c.frame << " points, bin " << k;
            EXPECT_EQ(detector.spectrum[k].imag(), 0.0);
        }
        for (size_t k : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, static_cast<size_t>(detector.maxLag),
                         static_cast<size_t>(c.frame) - 1, n / 2, n - 1})
        {
            double r = 0.0;
            for (size_t i = k; i < n; ++i)
                r += x[i] * x[i - k];
            // Circular: lag n - k is lag k of the zero-extended frame.
            double wrapped = 0.0;
            for (size_t i = 0; i < k; ++i)
                wrapped += x[i] * x[i + n - k];
            EXPECT_NEAR(detector.autocorrelation[k].real(), (r + wrapped) / std::sqrt(static_cast<double>(n)),
                        1e-12 * energy)
                << c.frame << " points, lag " << k;
            EXPECT_EQ(detector.autocorrelation[k].imag(), 0.0);
        }
    }
}

TEST(PitchDetector, HelperEstimates)
{
    PitchDetector detector(24000);
    // 375 Hz is bin 128 of the 8192-point transform at 24000 Hz.
    EXPECT_EQ(detector.frequencyToBin(375.0), 128.0);
    EXPECT_EQ(detector.binToFrequency(128.0), 375.0);
    detector.detectPitch(Sine(375.0, 24000));
    size_t peak = 1;
    for (size_t k = 1; k < detector.fftSize / 2; ++k)
        if (std::abs(detector.spectrum[k]) > std::abs(detector.spectrum[peak]))
            peak = k;
    EXPECT_EQ(static_cast<double>(peak), detector.frequencyToBin(375.0));

    // Any range stays inside the spectrum.
    EXPECT_TRUE(std::isfinite(detector.getGrandkeEstimate(0.0, 1e9)));
    EXPECT_EQ(detector.getGrandkeEstimate(500.0, 100.0), 0.0);
    EXPECT_NO_THROW((void)detector.ifPhase(0));
    EXPECT_THROW((void)detector.ifPhase(detector.fftSize), std::out_of_range);

    // The parabola through three points of y = 5 - (x - 0.3)^2.
    PitchDetector::QuadResult result;
    const std::vector<double> values{5.0 - 1.69, 5.0 - 0.09, 5.0 - 0.49};
    ASSERT_TRUE(detector.findQuadraticMaximumNoLog(1, values, result));
    EXPECT_NEAR(result.position, 1.3, 1e-12);
    EXPECT_NEAR(result.value, std::exp(5.0), 1e-9);
    EXPECT_FALSE(detector.findQuadraticMaximumNoLog(1, {2.0, 2.0, 2.0}, result));
    EXPECT_THROW(detector.findQuadraticMaximumNoLog(0, values, result), std::out_of_range);
}

}  // namespace
