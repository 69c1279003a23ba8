/*
 * Drives amplifier plug-ins through the test host, either to measure their gain or to compare
 * whole scripted runs. A gain measurement sends a generated sine through the plug-in and fits the
 * settled tail of its output. The comparison checks replay one script under changed host options
 * or with the other bundle, and hold the result against a plain run on the main host. Both hosts
 * are shared by the whole test program.
 */
#include "plugins/amp/tests/AmpHost.h"
#include "testhost/RtCheck.h"

#include <cmath>
#include <numbers>

#include "framework/Uris.h"

namespace vorn::amp::test {

std::string MainBundle()
{
    return VORN_MAIN_BUNDLE;
}
std::string BaselineBundle()
{
    return VORN_BASELINE_BUNDLE;
}

host::Host& MainHost()
{
    // Built on the first call and kept until the program ends, so a test that never asks for the
    // baseline bundle does not load it.
    static host::Host host({MainBundle()});
    return host;
}

host::Host& BaselineHost()
{
    static host::Host host({BaselineBundle()});
    return host;
}

std::vector<float> Sine(double frequencyHz, double sampleRate, std::size_t frames, double amplitude)
{
    std::vector<float> out(frames);
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    for (std::size_t n = 0; n < frames; ++n)
        out[n] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(n)));
    return out;
}

double FittedSineGain(const std::vector<float>& output, double frequencyHz, double sampleRate, std::size_t from,
                      double amplitude)
{
    // The frequency must lie strictly between 0 and half the rate, and several samples must follow
    // `from`; otherwise the matrix is singular and the division by its determinant gives no usable
    // gain.
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    // Normal equations of y ~ A s + B c + C.
    double m[3][3] = {};
    double r[3] = {};
    for (std::size_t n = from; n < output.size(); ++n)
    {
        const double basis[3] = {std::sin(w * static_cast<double>(n)), std::cos(w * static_cast<double>(n)), 1.0};
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                m[i][j] += basis[i] * basis[j];
            r[i] += basis[i] * output[n];
        }
    }
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double coef[2];
    for (int k = 0; k < 2; ++k)
    {
        double mk[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                mk[i][j] = (j == k) ? r[i] : m[i][j];
        // Cramer's rule: column k of the matrix is replaced by the right-hand side. The offset's
        // coefficient is not solved for, since the gain does not need it.
        coef[k] = det(mk) / d;
    }
    // Combining both parts makes the result independent of the plug-in's phase shift: coefficients
    // 0.03 and 0.04 at amplitude 0.1 give 0.05 / 0.1 = 0.5.
    return std::hypot(coef[0], coef[1]) / amplitude;
}

double MeasureGain(host::PluginInstance& p, double frequencyHz, double amplitude)
{
    const double rate = p.Options().sampleRate;
    // At 48 kHz this is 24000 frames of settling and 12000 measured; the fit skips the first
    // 24000.
    const auto settle = static_cast<std::size_t>(0.5 * rate);
    const auto measure = static_cast<std::size_t>(0.25 * rate);
    const std::vector<float> out = Process(p, Sine(frequencyHz, rate, settle + measure, amplitude), 256);
    return FittedSineGain(out, frequencyHz, rate, settle, amplitude);
}

std::vector<host::Notification> ResponseNotifications(const host::PluginInstance& p)
{
    std::vector<host::Notification> out;
    for (const host::Notification& n : p.Notifications())
        if (n.property == uris::kFrequencyResponseVector)
            out.push_back(n);
    return out;
}

void ExpectHostModesGiveTheSameOutput(const ScriptedRun& run, const host::InstanceOptions& options)
{
    std::size_t sent = 0;
    const std::vector<float> reference = run(options, MainHost(), &sent);
    // Without enough notifications here, the zero count expected below would prove nothing.
    EXPECT_GT(sent, 10u);

    host::InstanceOptions inPlace = options;
    inPlace.inPlace = true;
    EXPECT_EQ(run(inPlace, MainHost(), nullptr), reference) << "in-place buffers";

    host::InstanceOptions late = options;
    late.connectAfterActivate = true;
    EXPECT_EQ(run(late, MainHost(), nullptr), reference) << "ports connected after activation";

    host::InstanceOptions noAtoms = options;
    noAtoms.atomPortsUnconnected = true;
    // Starts at 1 so that a script that never writes the count fails the check for zero.
    std::size_t none = 1;
    EXPECT_EQ(run(noAtoms, MainHost(), &none), reference) << "atom ports left unconnected";
    EXPECT_EQ(none, 0u);

    host::InstanceOptions bare = options;
    bare.giveOptions = false;
    bare.giveLog = false;
    bare.giveUnmap = false;
    bare.nullUriEntry = true;
    EXPECT_EQ(run(bare, MainHost(), nullptr), reference) << "map only, with a NULL feature entry";
}

void ExpectBothBuildsGiveTheSameOutput(const ScriptedRun& run, const host::InstanceOptions& options)
{
    // Must precede BaselineHost(), which would load the bundle; a skip here returns from this
    // function only.
    VORN_REQUIRE_AMP_BUNDLE(BaselineBundle());
    const std::vector<float> v3 = run(options, MainHost(), nullptr);
    const std::vector<float> base = run(options, BaselineHost(), nullptr);
    ASSERT_EQ(v3.size(), base.size());
    for (std::size_t i = 0; i < v3.size(); ++i)
        ASSERT_NEAR(v3[i], base[i], 1e-6) << "sample " << i;
}

void ExpectRunPassesTheRealTimeCheck(const ScriptedRun& run, const host::InstanceOptions& options)
{
    if (!host::rt::Available())
        GTEST_SKIP() << "the real-time check is not available in this build (sanitizers)";
    host::rt::Reset();
    run(options, MainHost(), nullptr);
    const host::rt::Report report = host::rt::Snapshot();
    EXPECT_EQ(report.Total(), 0u) << report.Text();
}

}  // namespace vorn::amp::test
