/*
 * Builds a logarithmic frequency grid and sends the response as one float array: display limits
 * first, then scaled values. Map must precede Write, which sends under the mapped property.
 */
#include "framework/FrequencyResponseWriter.h"

#include <cmath>

namespace vorn {

FrequencyResponseWriter::FrequencyResponseWriter(const char* propertyUri, std::uint32_t points, std::int32_t gridLowHz,
                                                 std::int32_t gridHighHz)
    : propertyUri_(propertyUri), frequencies_(points), values_(kHeaderValues + points, 0.0f),
      message_(kHeaderValues + points, 0.0f)
{
    const double logLow = std::log(static_cast<double>(gridLowHz));
    const double logHigh = std::log(static_cast<double>(gridHighHz));
    // Dividing by points leaves out the upper end: 20 to 20000 Hz in three points gives 20, 200
    // and 2000. Both limits must be positive.
    for (std::uint32_t i = 0; i < points; ++i)
        frequencies_[i] = static_cast<float>(std::exp(logLow + i * (logHigh - logLow) / points));
}

void FrequencyResponseWriter::Map(LV2_URID_Map* map)
{
    property_ = map->map(map->handle, propertyUri_);
}

bool FrequencyResponseWriter::Write(plexa::lv2_plugin::Lv2Plugin& plugin, const ResponseDisplay& display, float scale)
{
    message_[0] = display.lowestHz;
    message_[1] = display.highestHz;
    message_[2] = display.topDb;
    message_[3] = display.bottomDb;
    // Scaling into message_ keeps values_ unscaled for the next call.
    for (std::size_t i = kHeaderValues; i < values_.size(); ++i)
        message_[i] = scale * values_[i];
    return plugin.PutPatchProperty(0, property_, message_.size(), message_.data());
}

}  // namespace vorn
