// The test host's own tests use the test kit like every plug-in test; they
// live in vorn::host::test, so the kit's names are brought in here.
#pragma once

#include "testhost/kit/Kit.h"

namespace vorn::host::test {

using namespace vorn::test;

}  // namespace vorn::host::test
