// A frequency-response display message, as the amplifier plug-ins, the
// equalisers and the neural amp modeller send it: a patch:Set of the plug-in's
// response property (#frequencyResponseVector, or a property of its own) whose
// value is a float vector
//   [lowest Hz, highest Hz, top dB, bottom dB, |H(f0)|, ..., |H(fN-1)|]
// with linear magnitudes on a logarithmic grid of N points,
//   f_i = g0 (g1 / g0)^(i / N),  i = 0 ... N-1,
// so the last point lies one step below g1. The header is the caller's (it may
// change with the plug-in's mode). The writer owns the grid and the vectors
// (allocated at instantiation); computing and writing allocate nothing.
#pragma once

#include <lv2/urid/urid.h>

#include <cstdint>
#include <vector>

#include "framework/Lv2Plugin.h"
#include "framework/portgen/ResponseProperty.h"

namespace vorn {

// What the display shows: the frequency span it labels and its level range.
struct ResponseDisplay
{
    float lowestHz;
    float highestHz;
    float topDb;
    float bottomDb;
};

class FrequencyResponseWriter
{
public:
    static constexpr std::uint32_t kHeaderValues = portgen::kResponseHeaderValues;

    // Bytes one message with `points` magnitudes takes in a notify sequence.
    static constexpr std::uint32_t EventBytes(std::uint32_t points)
    {
        return plexa::lv2_plugin::Lv2Plugin::FloatVectorEventBytes(kHeaderValues + points);
    }

    // [instantiation] The property the message sets (a URI that outlives the
    // writer) and the grid, computed in double and stored as float. Allocates.
    FrequencyResponseWriter(const char* propertyUri, std::uint32_t points = portgen::kResponsePoints,
                            std::int32_t gridLowHz = portgen::kResponseGridLowHz,
                            std::int32_t gridHighHz = portgen::kResponseGridHighHz);

    // [instantiation] Maps the property's URID.
    void Map(LV2_URID_Map* map);

    std::uint32_t Points() const { return static_cast<std::uint32_t>(frequencies_.size()); }
    float Frequency(std::uint32_t i) const { return frequencies_[i]; }
    float Magnitude(std::uint32_t i) const { return values_[kHeaderValues + i]; }
    LV2_URID Property() const { return property_; }

    // [audio] magnitude[i] = magnitudeAt(frequency[i]), stored as float.
    template <class MagnitudeAt>
    void Compute(MagnitudeAt&& magnitudeAt)
    {
        for (std::uint32_t i = 0; i < Points(); ++i)
            values_[kHeaderValues + i] = static_cast<float>(magnitudeAt(frequencies_[i]));
    }

    // [audio] Writes the message, with the last computed magnitudes each times
    // `scale` (in float), to the plug-in's open notify sequence. False when the
    // sequence had no room for it (then nothing of it is written).
    bool Write(plexa::lv2_plugin::Lv2Plugin& plugin, const ResponseDisplay& display, float scale = 1.0f);

private:
    const char* propertyUri_;
    std::vector<float> frequencies_;
    std::vector<float> values_;   // header and magnitudes, as computed
    std::vector<float> message_;  // header and scaled magnitudes, as sent
    LV2_URID property_ = 0;
};

}  // namespace vorn
