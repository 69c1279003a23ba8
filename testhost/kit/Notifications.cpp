/*
 * Filters an instance's recorded notifications by property, and builds on that filter to request a
 * response display and read its numbers back.
 */
#include "testhost/kit/Notifications.h"

#include <cmath>

#include "framework/Uris.h"

namespace vorn::test {

std::vector<host::Notification> NotificationsOf(const host::PluginInstance& p, std::string_view property)
{
    std::vector<host::Notification> out;
    for (const host::Notification& n : p.Notifications())
        if (n.property == property)
            out.push_back(n);
    return out;
}

std::vector<host::Notification> ResponseNotifications(const host::PluginInstance& p)
{
    return NotificationsOf(p, uris::kFrequencyResponseVector);
}

std::vector<double> RequestResponse(host::PluginInstance& p)
{
    // Replies left from earlier blocks would count towards the single one expected below, so they
    // are dropped before the request goes out.
    p.ClearNotifications();
    p.PatchGet(uris::kFrequencyResponseVector);
    p.Run(64);
    const std::vector<host::Notification> sent = ResponseNotifications(p);
    if (sent.size() != 1)
        return {};
    return sent[0].numbers;
}

double ResponseGridHz(int i, int points, double lowHz, double highHz)
{
    // Equal steps in log frequency: with the defaults, i = 0 gives 30 Hz and i = 32 gives sqrt(30
    // * 22050), about 813 Hz.
    return std::exp(std::log(lowHz) + i * (std::log(highHz) - std::log(lowHz)) / points);
}

std::vector<std::uint64_t> NotificationBlocks(const std::vector<host::Notification>& sent)
{
    std::vector<std::uint64_t> out;
    for (const host::Notification& n : sent)
        out.push_back(n.block);
    return out;
}

}  // namespace vorn::test
