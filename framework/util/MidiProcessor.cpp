#include "framework/util/MidiProcessor.h"

#include "framework/util/HostFeatures.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace vorn {

MidiProcessor::MidiProcessor(const LV2_Feature* const* features, IMidiCallback* callback)
    : midiEventType(0), callback(callback)
{
    // An entry with NULL data counts as present (no map, no MIDI type).
    const LV2_Feature* mapFeature = FindHostFeatureEntry(features, LV2_URID__map);
    if (mapFeature == nullptr)
        throw std::runtime_error("Missing feature: map");
    if (const auto* map = static_cast<const LV2_URID_Map*>(mapFeature->data))
        midiEventType = map->map(map->handle, LV2_MIDI__MidiEvent);
}

MidiProcessor::~MidiProcessor() = default;

void MidiProcessor::ProcessMidiEvents(const LV2_Atom_Sequence* sequence)
{
    if (sequence == nullptr)
        return;
    // Events follow the sequence body header; each is a time stamp and an atom
    // header, then its body, the next one starting at an 8-byte boundary. The
    // walk stops at the first event that does not fit inside the sequence.
    const auto* bodyStart = reinterpret_cast<const uint8_t*>(&sequence->body);
    const uint8_t* const end = bodyStart + sequence->atom.size;
    const uint8_t* at = bodyStart + sizeof(LV2_Atom_Sequence_Body);
    while (end - at >= static_cast<std::ptrdiff_t>(sizeof(LV2_Atom_Event)))
    {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*>(at);
        const uint32_t size = event->body.size;
        const uint8_t* const payload = at + sizeof(LV2_Atom_Event);
        if (size > static_cast<std::size_t>(end - payload))
            break;

        // Type 0 is never handed out by a map, so an unmapped processor matches
        // nothing. A MIDI event needs at least its status byte.
        if (midiEventType != 0 && event->body.type == midiEventType && size > 0 && callback != nullptr)
        {
            const int status = payload[0];
            const int data1 = size > 1 ? payload[1] : 0;
            const int data2 = size > 2 ? payload[2] : 0;
            callback->OnMidiCommand(status, data1, data2);
        }
        at = payload + lv2_atom_pad_size(size);
    }
}

}  // namespace vorn
