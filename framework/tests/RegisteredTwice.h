// A plug-in class the registration tests register: once it links, twice it must not.
#pragma once

#include "framework/PluginRegistration.h"

namespace vorn::test {

class TwiceRegisteredProbe : public plexa::lv2_plugin::Lv2Plugin
{
public:
    static constexpr const char* URI = "urn:vorn-test:registered-twice";

    TwiceRegisteredProbe(double rate, const char* bundle, const LV2_Feature* const* features)
        : Lv2Plugin(rate, bundle, features, false)
    {}
    void ConnectPort(uint32_t, void*) override {}
    void Run(uint32_t) override {}
};

}  // namespace vorn::test
