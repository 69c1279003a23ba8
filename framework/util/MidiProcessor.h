// Picks the MIDI events out of an LV2 atom sequence and hands each one, as its
// status byte and two data bytes, to a callback. Runs on the audio thread:
// no allocation, no locks.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

namespace vorn {

class IMidiCallback
{
public:
    // Each byte as a value from 0 to 255. Bytes a shorter message lacks are 0.
    virtual void OnMidiCommand(int status, int data1, int data2) = 0;
    virtual ~IMidiCallback() = default;
};

class MidiProcessor
{
public:
    // Requires urid:map among the host's features (throws an exception derived
    // from std::exception, "Missing feature: map", without it). A map feature
    // with null data is accepted but then no event is recognised as MIDI.
    // `callback` is not owned and may be null.
    MidiProcessor(const LV2_Feature* const* features, IMidiCallback* callback);
    virtual ~MidiProcessor();

    // Calls the callback once per midi:MidiEvent of `sequence`, in order.
    // Other events are skipped, as is anything past the sequence's own size.
    void ProcessMidiEvents(const LV2_Atom_Sequence* sequence);

private:
    LV2_URID midiEventType = 0;
    IMidiCallback* callback = nullptr;
};

}  // namespace vorn
