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

// The block each notification was written in.
std::vector<std::uint64_t> NotificationBlocks(const std::vector<host::Notification>& sent);

}  // namespace vorn::test
