// Self-registering plug-in classes. One static PluginRegistration<T> per
// plug-in URI enters itself into the process-wide table while the library
// loads; lv2_descriptor then hands out one descriptor per registration.
//
// Plug-ins register with VORN_REGISTER_PLUGIN(Class), at global scope in a
// source compiled into the shipped library (the central list in
// framework/Plugin.cpp): the URI is the class's own (`Class::URI`, from its
// port table), and each class serves exactly one URI. The host's instantiate
// names no URI to the constructor, so one class under two URIs could not tell
// them apart; a mono twin is a class of its own (a thin subclass or a template
// over the channel count) with its own URI and table.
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

// Defined once per class by VORN_REGISTER_PLUGIN and nowhere else: registering
// a class a second time defines it twice, which the linker refuses ("multiple
// definition of ...RegisteredOnce<Class>").
template <class T>
void RegisteredOnce();

// Read-only views of the registration table, for tests and the descriptor build.
size_t RegistrationCount();
PluginRegistrationBase* RegistrationAt(size_t index);
constexpr size_t kMaxRegistrations = 100;

}  // namespace plexa::lv2_plugin

#define VORN_REGISTRATION_CAT2(a, b) a##b
#define VORN_REGISTRATION_CAT(a, b) VORN_REGISTRATION_CAT2(a, b)
#define VORN_REGISTER_PLUGIN(Class)                                                                                    \
    template <>                                                                                                        \
    [[maybe_unused]] void plexa::lv2_plugin::RegisteredOnce<Class>()                                                   \
    {}                                                                                                                 \
    static plexa::lv2_plugin::PluginRegistration<Class> VORN_REGISTRATION_CAT(vornRegistration, __LINE__)(Class::URI)
