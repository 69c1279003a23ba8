// The test kit every plug-in test links (vorn_testkit): the bundles and their
// hosts, block-wise processing, test signals and sine-gain measurement,
// notifications, the port-table check, the real-time permissions and the
// checks every plug-in's host test runs. See testhost/README.md ("Adding a
// plug-in").
#pragma once

#include "testhost/FiniteCheck.h"
#include "testhost/RtCheck.h"
#include "testhost/kit/Bundles.h"
#include "testhost/kit/Checks.h"
#include "testhost/kit/Notifications.h"
#include "testhost/kit/PortTableCheck.h"
#include "testhost/kit/RtPermissions.h"
#include "testhost/kit/Run.h"
#include "testhost/kit/TempDir.h"
#include "testsupport/Signals.h"
#include "testsupport/SineFit.h"
