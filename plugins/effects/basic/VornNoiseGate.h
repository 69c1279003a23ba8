// A mono noise gate for guitar. Closed, it attenuates by the reduction; a
// sample reaching the threshold opens it with an attack linear in dB; it holds
// fully open while the signal stays above the lower closing threshold
// (threshold + hysteresis) and then closes with a release linear in dB. A loud
// sample during the release opens it again from the level reached. Outputs: a
// lamp (on in attack and hold) and the gain applied, in dB. Audio thread only
// after construction; no state, no worker.
#pragma once

#include <cstdint>

#include "ports/VornNoiseGateBase.h"

class VornNoiseGate : public noise_gate_plugin::VornNoiseGateBase
{
public:
    static constexpr const char* URI = vorn::noise_gate_ports::kPlugin.uri;

    enum GateState : int
    {
        kClosed = 0,
        kAttack = 1,
        kHold = 2,
        kRelease = 3
    };

    // [instantiation]
    VornNoiseGate(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // Re-activation continues in the state the gate stopped in.
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override {}

    // [audio] The gate over the block, then the two outputs.
    virtual void Mix(uint32_t frames);

private:
    void UpdateControls();
    std::uint64_t ToSamples(float ms) const;

    // State changes; each applies what the new state does on entry.
    void EnterClosed();
    void Open();
    void AttackFrom(double levelDb, std::uint64_t samples);
    // The attack's length: the attack control's, or longer just after the
    // threshold moved.
    std::uint64_t OpeningSamples() const;
    void EnterHold();
    void EnterRelease();

    // Each runs its state from sample `i` until the state changes or the block
    // ends, and returns the next sample to process.
    uint32_t RunClosed(uint32_t i, uint32_t frames);
    uint32_t RunAttack(uint32_t i, uint32_t frames);
    uint32_t RunHold(uint32_t i, uint32_t frames);
    uint32_t RunRelease(uint32_t i, uint32_t frames);

    float Reduction() const { return reduction.lastValue; }

    int state_ = kClosed;
    std::uint64_t holdCount_ = 0;
    double level_ = -96.0;  // gain applied, dB
    double step_ = 0;       // dB per sample in attack and release
    double openThreshold_ = 0;
    double closeThreshold_ = 0;
    float closeThresholdFloat_ = 0;  // the same test on a float sample
    std::uint64_t attackSamples_ = 1;
    std::uint64_t holdSamples_ = 100;
    std::uint64_t releaseSamples_ = 10000;
    float closedGain_ = 0;
    // Samples left in which an opening counts as the threshold's doing.
    std::uint64_t thresholdMoving_ = 0;
    bool thresholdRead_ = false;
};
