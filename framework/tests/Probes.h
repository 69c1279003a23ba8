// Test-only plug-in classes that expose the framework's protected state and
// count the calls the framework makes into them.
#pragma once

#include "framework/PluginRegistration.h"
#include "framework/WorkerAction.h"
#include "framework/util/FloatingPointMode.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::test {

using plexa::lv2_plugin::Lv2Plugin;
using plexa::lv2_plugin::Lv2PluginWithState;

// Works over either plug-in base, so the counters and views are written once. Base depends on the
// template parameter, hence the explicit this-> wherever one of its members is read.
template <class Base>
class ProbeOf : public Base
{
public:
    ProbeOf(double rate, const char* bundle, const LV2_Feature* const* features) : Base(rate, bundle, features) {}
    // Member functions of a class template are instantiated only where they are used, so a base
    // needs to offer only the constructor its own probe calls.
    ProbeOf(double rate, const char* bundle, const LV2_Feature* const* features, bool state)
        : Base(rate, bundle, features, state)
    {}

    void ConnectPort(uint32_t, void*) override { ++connects; }
    void Activate() override { ++activates; }
    void Run(uint32_t) override
    {
        ++runs;
        // Sampled while the block runs, because the caller's control word is back in place by the
        // time the callback returns.
        controlWordInRun = FloatingPointControlWord();
        // 1e-39 lies below the smallest normal float, about 1.18e-38, so it is stored as a
        // subnormal. The volatile keeps the compiler from working out the product at build time,
        // where the control word has no say.
        volatile float subnormal = 1e-39f;
        subnormalReadAsZero = subnormal * 1.0f == 0.0f;
        // Thrown after the recordings above, so a test can still check the count and the control
        // word of a run that failed.
        if (throwInRun)
            throw std::runtime_error("run failed");
    }
    void Deactivate() override { ++deactivates; }

    int connects = 0, activates = 0, runs = 0, deactivates = 0;
    unsigned controlWordInRun = 0;
    bool subnormalReadAsZero = false;
    bool throwInRun = false;

    // Read-only views of the base's members.
    double SampleRate() const { return this->sampleRate; }
    const std::string& BundlePath() const { return this->bundlePath; }
    int32_t MaxBlock() const { return this->maxBlockLength; }
    int32_t MinBlock() const { return this->minBlockLength; }
    int32_t NominalBlock() const { return this->nominalBlockLength; }
    int32_t SequenceSize() const { return this->sequenceSize; }
    bool HasUnmap() const { return this->unmap != nullptr; }
    bool HasSchedule() const { return this->schedule != nullptr; }
    bool HasLog() const { return this->logger.log != nullptr; }
    bool HasOptions() const { return this->options != nullptr; }
    uint64_t Magic() const { return this->magic; }
    void CorruptMagic() { this->magic = 0; }
    // Sets the pointers directly, because the ConnectPort override above only counts and stores
    // nothing.
    void SetAtomPorts(LV2_Atom_Sequence* in, LV2_Atom_Sequence* out)
    {
        this->controlIn = in;
        this->notifyOut = out;
    }
    LV2_Atom_Sequence* ControlIn() const { return this->controlIn; }
    LV2_Atom_Sequence* NotifyOut() const { return this->notifyOut; }
};

class PlainProbe : public ProbeOf<Lv2Plugin>
{
public:
    PlainProbe(double rate, const char* bundle, const LV2_Feature* const* features)
        : ProbeOf<Lv2Plugin>(rate, bundle, features, false)
    {}
};

class StatefulProbe : public ProbeOf<Lv2PluginWithState>
{
public:
    using ProbeOf<Lv2PluginWithState>::ProbeOf;
};

// Throws once the base is fully built, so instantiation has to unwind a complete plug-in and turn
// the exception into a null handle.
class ThrowingProbe : public PlainProbe
{
public:
    ThrowingProbe(double rate, const char* bundle, const LV2_Feature* const* features)
        : PlainProbe(rate, bundle, features)
    {
        throw std::runtime_error("boom");
    }
};

// Its constructor returns normally but leaves the magic value at 0, so the failure can only be
// found by a check made after construction.
class CorruptProbe : public PlainProbe
{
public:
    CorruptProbe(double rate, const char* bundle, const LV2_Feature* const* features)
        : PlainProbe(rate, bundle, features)
    {
        CorruptMagic();
    }
};

}  // namespace vorn::test
