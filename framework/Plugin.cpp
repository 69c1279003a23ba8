// The central registration list: amplifier simulation, neural, convolution,
// spectrum, tuner, reverb, delay, chorus and flanger plug-ins register here,
// one object per URI. The index order is fixed by framework/Uris.h, not by
// the order of these lines or of the linker.
#include "framework/PluginRegistration.h"
#include "framework/Uris.h"

#include "plugins/amp/CabSim.h"
#include "plugins/amp/InputStage.h"
#include "plugins/amp/PowerStage2.h"
#include "plugins/amp/ToneStack.h"

using plexa::lv2_plugin::PluginRegistration;

// Amplifier simulation.
struct decl_InputStage
{
    static PluginRegistration<vorn::InputStage> registration;
};
PluginRegistration<vorn::InputStage> decl_InputStage::registration(vorn::InputStage::URI);

struct decl_PowerStage2
{
    static PluginRegistration<vorn::PowerStage2> registration;
};
PluginRegistration<vorn::PowerStage2> decl_PowerStage2::registration(vorn::PowerStage2::URI);

struct decl_CabSim
{
    static PluginRegistration<vorn::CabSim> registration;
};
PluginRegistration<vorn::CabSim> decl_CabSim::registration(vorn::CabSim::URI);

struct decl_ToneStack
{
    static PluginRegistration<vorn::ToneStack> registration;
};
PluginRegistration<vorn::ToneStack> decl_ToneStack::registration(vorn::ToneStack::URI);
