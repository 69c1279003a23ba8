// The notifications an instance wrote, picked out by property.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "testhost/PluginInstance.h"

namespace vorn::test {

// The notifications (patch:Set and others) about one property, in order.
std::vector<host::Notification> NotificationsOf(const host::PluginInstance& p, std::string_view property);

// The response-display notifications (patch:Set of #frequencyResponseVector).
std::vector<host::Notification> ResponseNotifications(const host::PluginInstance& p);

// Asks for the response display (patch:Get), runs one block of 64 frames and
// returns the magnitudes and header of the one reply; empty unless exactly one
// reply came. Clears the instance's notifications first.
std::vector<double> RequestResponse(host::PluginInstance& p);

// Point i of a response display's logarithmic grid of `points` points from
// `lowHz` towards `highHz` (the last point one step below it).
double ResponseGridHz(int i, int points = 64, double lowHz = 30.0, double highHz = 22050.0);

// The block each notification was written in.
std::vector<std::uint64_t> NotificationBlocks(const std::vector<host::Notification>& sent);

}  // namespace vorn::test
