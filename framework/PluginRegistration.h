// Self-registering plug-in classes. One static PluginRegistration<T> per
// plug-in URI enters itself into the process-wide table while the library
// loads; lv2_descriptor then hands out one descriptor per registration.
#pragma once

#include "framework/Lv2Plugin.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace plexa::lv2_plugin {

class PluginRegistrationBase
{
public:
    explicit PluginRegistrationBase(const std::string& pluginUri);
    PluginRegistrationBase(const PluginRegistrationBase&) = delete;
    PluginRegistrationBase& operator=(const PluginRegistrationBase&) = delete;

    virtual Lv2Plugin* Create(double sampleRate, const char* bundlePath, const LV2_Feature* const* features) = 0;
    virtual bool hasState() const = 0;

    const std::string& getPluginuri() const { return pluginUri; }

protected:
    ~PluginRegistrationBase() = default;  // never deleted through the base

    // Throws unless the new instance carries the instance-check word.
    static Lv2Plugin* CheckInstance(Lv2Plugin* plugin);

private:
    std::string pluginUri;
};

template <class T>
class PluginRegistration final : public PluginRegistrationBase
{
public:
    explicit PluginRegistration(const std::string& pluginUri) : PluginRegistrationBase(pluginUri) {}

    Lv2Plugin* Create(double sampleRate, const char* bundlePath, const LV2_Feature* const* features) override
    {
        return CheckInstance(new T(sampleRate, bundlePath, features));
    }

    bool hasState() const override { return std::is_base_of_v<Lv2PluginWithState, T>; }
};

// Read-only views of the registration table, for tests and the descriptor build.
size_t RegistrationCount();
PluginRegistrationBase* RegistrationAt(size_t index);
constexpr size_t kMaxRegistrations = 100;

}  // namespace plexa::lv2_plugin
