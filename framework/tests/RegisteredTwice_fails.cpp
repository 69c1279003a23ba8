// Registers the probe class a second time, as a plug-in's own source might
// after the central list already did: linked with RegisteredOnce.cpp, this
// must not link.
#include "framework/tests/RegisteredTwice.h"

VORN_REGISTER_PLUGIN(vorn::test::TwiceRegisteredProbe);
