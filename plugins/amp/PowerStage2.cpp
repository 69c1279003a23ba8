#include "plugins/amp/PowerStage2.h"

#include "dsp/Finite.h"

#include <cmath>

namespace vorn {

namespace {

// The float nearest 1.5 ln 10: sag factor = expf(amount x this) = 10^(1.5 amount).
constexpr float kSagExponent = 3.4538777f;
// Added to every output sample against denormal numbers.
constexpr double kOutputOffset = 2e-18;
constexpr float kSagCutoffHz = 13.0f;

// Each section's six controls follow its trim port in the order GainSection
// numbers them; ConnectPort and the sections' table entries rely on it.
using Ports = power_stage_2_plugin::PowerStage2Ports;
constexpr bool SectionLaidOut(std::uint32_t trim, std::uint32_t loCut, std::uint32_t hiCut, std::uint32_t shape,
                              std::uint32_t gain, std::uint32_t bias)
{
    return loCut == trim + GainSection::kLoCutControl && hiCut == trim + GainSection::kHiCutControl &&
           shape == trim + GainSection::kShapeControl && gain == trim + GainSection::kGainControl &&
           bias == trim + GainSection::kBiasControl;
}
static_assert(GainSection::kTrimControl == 0 && Ports::kTrim1 == 0);
static_assert(SectionLaidOut(Ports::kTrim1, Ports::kLoCut1, Ports::kHiCut1, Ports::kShape1, Ports::kGain1,
                             Ports::kBias1));
static_assert(SectionLaidOut(Ports::kTrim2, Ports::kLoCut2, Ports::kHiCut2, Ports::kShape2, Ports::kGain2,
                             Ports::kBias2));
static_assert(SectionLaidOut(Ports::kTrim3, Ports::kLoCut3, Ports::kHiCut3, Ports::kShape3, Ports::kGain3,
                             Ports::kBias3));

}  // namespace

PowerStage2::PowerStage2(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2Plugin(sampleRate, bundlePath, features, false), rate_(sampleRate)
{
    LogTrace("PowerStage2: Loading");
    uiStateUrid_ = MapURI(power_stage_2_ports::kUiState);
    waveShapeUrids_[0] = MapURI(uris::kWaveShape1);
    waveShapeUrids_[1] = MapURI(uris::kWaveShape2);
    waveShapeUrids_[2] = MapURI(uris::kWaveShape3);
    LogTrace("PowerStage2: Loadedx");

    // Both cascades pass up to fc and are 80 dB down where the images (up-sampling)
    // and the aliases (decimation) of the host band begin, fs - fc.
    const double fs = rate_;
    const double oversampledRate = kOversampling * fs;
    const double corner = fs < 48000.0 ? 0.375 * fs : 18000.0;
    upsampler_.Design(oversampledRate, 0.5, corner, -80.0, fs - corner);
    decimator_.Design(oversampledRate, 0.5, corner, -80.0, fs - corner);

    for (GainSection& s : sections_)
        s.SetSampleRate(oversampledRate);
    masterDezipper_.SetSampleRate(oversampledRate);
    sagFilter_.SetSampleRate(static_cast<float>(oversampledRate));
    sagFilter_.SetCutoffFrequency(kSagCutoffHz);
    dcBlocker_.SetSampleRate(fs);
    uiInterval_ = static_cast<std::int32_t>(0.1 * fs) + 40;
}

void PowerStage2::ConnectPort(uint32_t port, void* data)
{
    const auto* value = static_cast<const float*>(data);
    // The six controls of sections 1, 2 and 3, each section's in GainSection's order.
    const auto connectSection = [value](GainSection& s, uint32_t control) {
        switch (control)
        {
        case GainSection::kTrimControl: s.ConnectTrim(value); break;
        case GainSection::kLoCutControl: s.ConnectLoCut(value); break;
        case GainSection::kHiCutControl: s.ConnectHiCut(value); break;
        case GainSection::kShapeControl: s.ConnectShape(value); break;
        case GainSection::kGainControl: s.ConnectGain(value); break;
        case GainSection::kBiasControl: s.ConnectBias(value); break;
        }
    };
    if (port <= kBias1)
        connectSection(sections_[0], port - kTrim1);
    else if (port >= kTrim2 && port <= kBias2)
        connectSection(sections_[1], port - kTrim2);
    else if (port >= kTrim3 && port <= kBias3)
        connectSection(sections_[2], port - kTrim3);
    else
    {
        switch (port)
        {
        case kEnable2: enable2_.data = value; break;
        case kEnable3: enable3_.data = value; break;
        case kSagA: sagA_.data = value; break;
        case kSagB: sagB_.data = value; break;
        case kMaster: master_.data = value; break;
        case kIn: in_ = value; break;
        case kOut: out_ = static_cast<float*>(data); break;
        case kControl: control_ = static_cast<LV2_Atom_Sequence*>(data); break;
        case kNotify: notifyPort_ = static_cast<LV2_Atom_Sequence*>(data); break;
        case kSagFrequency: sagFrequency_.data = value; break;
        default: break;
        }
    }
}

void PowerStage2::Activate()
{
    LogTrace("PowerStage2 activated.");
    uiCountdown_ = 0;  // the first non-empty block reports
    requests_ = 0;
    ClearDsp();
    // Fade in from silence to the master level on the next block.
    masterDezipper_.Reset(DbDezipper::kFloorDb);
    master_.Forget();
}

void PowerStage2::ClearDsp()
{
    for (GainSection& s : sections_)
        s.Reset();
    sagFilter_.Reset();
    upsampler_.reset();
    decimator_.reset();
    dcBlocker_.Reset();
    previousInput_ = 0.0f;
    envelope_ = 0.0f;
    k_ = 1.0f;
    h_ = 1.0f;
}

void PowerStage2::Deactivate()
{
    LogTrace("PowerStage2 deactivated.");
}

void PowerStage2::OnPatchGet(LV2_URID property)
{
    if (property == uiStateUrid_)
        requests_ |= kRequestUiState;
    for (int i = 0; i < 3; ++i)
        if (property == waveShapeUrids_[i])
            requests_ |= kRequestWaveShape1 << i;
}

void PowerStage2::ApplyBlockControls()
{
    // A section is in above half way.
    sections_[1].SetEnabled(enable2_.GetValue() > 0.5f);
    sections_[2].SetEnabled(enable3_.GetValue() > 0.5f);
    for (GainSection& s : sections_)
        s.UpdateControls();
    if (sagA_.HasChanged())
        a_ = std::exp(sagA_.lastValue * kSagExponent);
    if (sagB_.HasChanged())
        b_ = std::exp(sagB_.lastValue * kSagExponent);
    if (sagFrequency_.HasChanged())
        sagFilter_.SetCutoffFrequency(sagFrequency_.lastValue);
}

// Each property asked for in this block is answered once, right after the
// control sequence has been read and before the audio: however many requests a
// host sends, a block's notifications fit the buffer size the Turtle declares.
void PowerStage2::AnswerRequests()
{
    if (requests_ & kRequestUiState)
        WriteUiState();
    for (int i = 0; i < 3; ++i)
        if (requests_ & (kRequestWaveShape1 << i))
            sections_[i].WriteShapeCurve(*this, waveShapeUrids_[i]);
    requests_ = 0;
}

void PowerStage2::Run(uint32_t sampleCount)
{
    BeginAtomOutput(notifyPort_);
    ApplyBlockControls();
    HandleEvents(control_);
    AnswerRequests();
    if (master_.HasChanged())
        masterDezipper_.SetTarget(master_.lastValue);  // ramps only when the target moved

    if (sampleCount > 0 && in_ && out_)
        ProcessOrRecover(
            in_, out_, sampleCount, [&] { ProcessSamples(in_, out_, sampleCount); }, [&] { ClearDsp(); });

    uiCountdown_ -= static_cast<std::int32_t>(sampleCount);
    if (uiCountdown_ < 0)
    {
        uiCountdown_ = uiInterval_;
        WriteUiState();
    }
}

void PowerStage2::ProcessSamples(const float* in, float* out, uint32_t frames)
{
    // Hosts may hand the same buffer for input and output: each input sample is
    // read before its output is written, and the previous input is carried in
    // `p`, never read back from the buffer after the loop.
    float p = previousInput_;
    for (uint32_t i = 0; i < frames; ++i)
    {
        const float x = in[i];
        const double step = static_cast<double>(x - p) * 0.25;
        float w = p;
        double v = 0.0;
        for (int k = 0; k < kOversampling; ++k)
        {
            w = static_cast<float>(static_cast<double>(w) + step);
            const double u = upsampler_.filter(static_cast<double>(w));
            float s = static_cast<float>(u) * (1.0f / h_);
            s = sections_[0].Tick(s);
            s = sections_[1].Tick(s);
            s = sections_[2].Tick(s);

            // Supply sag: the envelope of the sections' output power lowers K
            // (reported only) and H, which raises the level entering the sections.
            const float hks = h_ * k_ * s;
            const double e = sagFilter_.Tick(static_cast<double>(hks * hks));
            envelope_ = static_cast<float>(std::fabs(e));
            k_ = 1.0f / std::fma(a_ - 1.0f, envelope_, 1.0f);
            h_ = 1.0f / std::fma(b_ - 1.0f, envelope_, 1.0f);

            const float m = s * masterDezipper_.Tick();
            v = decimator_.filter(static_cast<double>(m));
        }
        out[i] = static_cast<float>(dcBlocker_.Tick(v) + kOutputOffset);
        p = x;
    }
    previousInput_ = p;
}

void PowerStage2::WriteUiState()
{
    float values[kUiStateValues];
    for (int i = 0; i < 3; ++i)
    {
        const GainSection& s = sections_[i];
        values[4 * i + 0] = s.MinInput();
        values[4 * i + 1] = s.MaxInput();
        values[4 * i + 2] = static_cast<float>(s.GainFn(s.MinInput()));
        values[4 * i + 3] = static_cast<float>(s.GainFn(s.MaxInput()));
    }
    values[12] = k_;
    values[13] = h_;
    PutPatchProperty(0, uiStateUrid_, kUiStateValues, values);
    for (GainSection& s : sections_)
        s.ClearInputRange();
}

void PowerStage2::WriteWaveShape(LV2_URID property, GainSection& section)
{
    float values[kWaveShapeValues];
    for (int i = -101; i <= -1; ++i)
        values[i + 101] = section.Tick(static_cast<float>(i) * 0.02f);
    PutPatchProperty(0, property, kWaveShapeValues, values);
}

}  // namespace vorn
