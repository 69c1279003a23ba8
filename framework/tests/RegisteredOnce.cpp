// Registers the probe class, as framework/Plugin.cpp registers a plug-in.
#include "framework/tests/RegisteredTwice.h"

VORN_REGISTER_PLUGIN(vorn::test::TwiceRegisteredProbe);

int main()
{
    return plexa::lv2_plugin::RegistrationCount() == 1 ? 0 : 1;
}
