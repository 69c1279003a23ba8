/*
 * Feeds hand-built LV2 atom sequences to a MidiProcessor and compares the callbacks it makes with
 * the expected status and data bytes. One UridMap per test serves both sides: SequenceBuilder
 * stamps event types with its numbers and the processor gets the same map as a feature, so both
 * agree on which number means a MIDI event. The parameterised cases cover well-formed input, while
 * the separate tests cover null arguments, sizes that do not match the content, and the lookup of
 * the map feature.
 */
#include "framework/util/MidiProcessor.h"

#include <gtest/gtest.h>

#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A host's URID map: numbers handed out from 1 in order of first request.
class UridMap
{
public:
    // The feature points at this object's map, and the map's handle at the object itself, so a
    // UridMap has to stay in place while a processor or builder uses it.
    UridMap() : map{this, &UridMap::Map}, feature{LV2_URID__map, &map} {}
    const LV2_Feature* Feature() const { return &feature; }
    LV2_URID_Map* Map() { return &map; }
    LV2_URID operator()(const char* uri) { return Map(this, uri); }

private:
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*>(handle)->ids;
        // The size is read before the insertion, so the first URI gets 1 and 0 is never handed
        // out. A URI asked for again keeps its first number, because try_emplace leaves an
        // existing entry alone.
        auto [it, added] = ids.try_emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
        return it->second;
    }
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map;
    LV2_Feature feature;
};

struct Command
{
    int status, data1, data2;
    bool operator==(const Command&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Command& c)
{
    return out << "(" << c.status << "," << c.data1 << "," << c.data2 << ")";
}

class Recorder : public vorn::IMidiCallback
{
public:
    void OnMidiCommand(int status, int data1, int data2) override { commands.push_back({status, data1, data2}); }
    std::vector<Command> commands;
};

// Builds an input sequence the way a host fills a plug-in's atom port.
class SequenceBuilder
{
public:
    // Initialising the forge looks up the atom types in the given map. The sequence frame stays
    // open afterwards, so each later write also adds to the sequence's size.
    explicit SequenceBuilder(UridMap& urids) : urids(urids)
    {
        lv2_atom_forge_init(&forge, urids.Map());
        lv2_atom_forge_set_buffer(&forge, buffer.data(), buffer.size());
        lv2_atom_forge_sequence_head(&forge, &frame, 0);
    }

    SequenceBuilder& Midi(int64_t time, std::vector<uint8_t> bytes)
    {
        // The forge writes in order: time stamp, atom header with the unpadded size, then the
        // bytes. {0xC0, 5} gives size 2 and six bytes of padding, which keeps the next event
        // 8-byte aligned.
        lv2_atom_forge_frame_time(&forge, time);
        lv2_atom_forge_atom(&forge, static_cast<uint32_t>(bytes.size()), urids(LV2_MIDI__MidiEvent));
        // Without bytes the header alone is the whole event, with size 0.
        if (!bytes.empty())
            lv2_atom_forge_write(&forge, bytes.data(), static_cast<uint32_t>(bytes.size()));  // pads too
        return *this;
    }

    // Adds an event that is not MIDI, which the processor has to step over by its size to reach
    // the next one.
    SequenceBuilder& PatchSet(int64_t time, float value)
    {
        lv2_atom_forge_frame_time(&forge, time);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge, &object, 0, urids(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, urids(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, urids("urn:test#gain"));
        lv2_atom_forge_key(&forge, urids(LV2_PATCH__value));
        lv2_atom_forge_float(&forge, value);
        // Closes the object only; the sequence stays open for further events.
        lv2_atom_forge_pop(&forge, &object);
        return *this;
    }

    // Call this after the last event. The result points into the builder's own buffer, so it is
    // valid only as long as the builder.
    const LV2_Atom_Sequence* Done()
    {
        lv2_atom_forge_pop(&forge, &frame);
        return reinterpret_cast<const LV2_Atom_Sequence*>(buffer.data());
    }

    // Gives write access to the same bytes, so that a test can falsify sizes after Done().
    LV2_Atom_Sequence* Raw() { return reinterpret_cast<LV2_Atom_Sequence*>(buffer.data()); }

private:
    UridMap& urids;
    // Atoms hold 64-bit fields and are laid out on 8-byte boundaries, which a plain byte array
    // would not guarantee.
    alignas(8) std::array<uint8_t, 4096> buffer{};
    LV2_Atom_Forge forge;
    LV2_Atom_Forge_Frame frame;
};

struct SequenceCase
{
    const char* what;
    // Returns a pointer into the builder it is given, which the test keeps alive during
    // processing.
    std::function<const LV2_Atom_Sequence*(SequenceBuilder&)> build;
    std::vector<Command> expected;
};

void PrintTo(const SequenceCase& c, std::ostream* out)
{
    *out << c.what;
}

class MidiProcessorTest : public testing::TestWithParam<SequenceCase>
{};

TEST_P(MidiProcessorTest, CallsBackOncePerMidiEventInOrder)
{
    UridMap urids;
    const LV2_Feature* features[] = {urids.Feature(), nullptr};
    Recorder recorder;
    vorn::MidiProcessor processor(features, &recorder);
    // Shares the processor's map; with a separate one the MIDI type numbers could differ and
    // events would go unrecognised.
    SequenceBuilder builder(urids);
    processor.ProcessMidiEvents(GetParam().build(builder));
    EXPECT_EQ(recorder.commands, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiProcessorTest,
    testing::Values(SequenceCase{"empty", [](SequenceBuilder& b) { return b.Done(); }, {}},
                    SequenceCase{"patch messages mixed with MIDI",
                                 [](SequenceBuilder& b) {
                                     // Two events share time 20, so the expected list also fixes
                                     // that events at the same time keep their order.
                                     return b.PatchSet(0, 0.5f)
                                         .Midi(0, {0x90, 60, 100})
                                         .PatchSet(10, 1.0f)
                                         .Midi(20, {0x80, 60, 0})
                                         .Midi(20, {0xB3, 7, 127})
                                         .PatchSet(30, 2.0f)
                                         .Done();
                                 },
                                 {{0x90, 60, 100}, {0x80, 60, 0}, {0xB3, 7, 127}}},
                    SequenceCase{"program change on the first channel",
                                 [](SequenceBuilder& b) {
                                     // 0xC0 is 192, and the data byte the message lacks is
                                     // reported as 0.
                                     return b.Midi(0, {0xC0, 5}).Done();
                                 },
                                 {{192, 5, 0}}},
                    SequenceCase{"one-byte message",
                                 [](SequenceBuilder& b) { return b.Midi(0, {0xF8}).Midi(1, {0xFA}).Done(); },
                                 {{0xF8, 0, 0}, {0xFA, 0, 0}}},
                    SequenceCase{"bytes above 127 read unsigned, extra bytes ignored",
                                 [](SequenceBuilder& b) {
                                     // Read as signed chars, 0xFF would arrive as -1 instead of
                                     // 255. The fourth byte, 0xFC, has no place in the callback.
                                     return b.Midi(0, {0xFF, 0xFE, 0xFD, 0xFC}).Done();
                                 },
                                 {{255, 254, 253}}},
                    SequenceCase{"event without bytes is skipped",
                                 [](SequenceBuilder& b) {
                                     // The second event shows that the walk goes on after an empty
                                     // one.
                                     return b.Midi(0, {}).Midi(0, {0xE0, 0, 64}).Done();
                                 },
                                 {{0xE0, 0, 64}}}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return "Case" + std::to_string(info.index); });

TEST(MidiProcessor, NullCallbackWalksWithoutCalling)
{
    UridMap urids;
    const LV2_Feature* features[] = {urids.Feature(), nullptr};
    vorn::MidiProcessor processor(features, nullptr);
    SequenceBuilder builder(urids);
    EXPECT_NO_FATAL_FAILURE(processor.ProcessMidiEvents(builder.Midi(0, {0x90, 1, 2}).Done()));
    // A null sequence is accepted as well; getting through the call is the whole check.
    processor.ProcessMidiEvents(nullptr);
}

TEST(MidiProcessor, StopsAtTheSequenceSizeEvenWhenAnEventClaimsMore)
{
    UridMap urids;
    const LV2_Feature* features[] = {urids.Feature(), nullptr};
    Recorder recorder;
    vorn::MidiProcessor processor(features, &recorder);
    SequenceBuilder builder(urids);
    builder.Midi(0, {0x90, 60, 100}).Midi(5, {0x91, 61, 101}).Done();
    LV2_Atom_Sequence* sequence = builder.Raw();
    // Second event: its header lies inside the sequence, its body claims to run far past the end.
    auto* second =
        reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(sequence + 1) + sizeof(LV2_Atom_Event) + 8);
    // Confirms the offset: 16 bytes of sequence header, 16 of event header and 3 MIDI bytes padded
    // to 8 put the second event at byte 40.
    ASSERT_EQ(second->time.frames, 5);
    second->body.size = 1u << 30;
    processor.ProcessMidiEvents(sequence);
    // The sequence's own size is unchanged and the second header is readable, so it is the
    // oversized body that keeps this event from being reported.
    EXPECT_EQ(recorder.commands, (std::vector<Command>{{0x90, 60, 100}}));

    // A sequence whose size ends inside the first event's header yields nothing.
    recorder.commands.clear();
    // This is 8 + 16 - 1 = 23, one byte short of a complete event header. The event's bytes are
    // still intact in the buffer, so only the size can stop the walk.
    sequence->atom.size = sizeof(LV2_Atom_Sequence_Body) + sizeof(LV2_Atom_Event) - 1;
    processor.ProcessMidiEvents(sequence);
    EXPECT_TRUE(recorder.commands.empty());
}

TEST(MidiProcessor, FeatureHandling)
{
    UridMap urids;
    LV2_Feature other{"urn:test#other", nullptr};
    LV2_Feature nullMap{LV2_URID__map, nullptr};
    SequenceBuilder builder(urids);
    // Built once and reused by the blocks below that process events; the builder outlives them
    // all.
    const LV2_Atom_Sequence* sequence = builder.Midi(0, {0x90, 60, 100}).Done();

    {
        const LV2_Feature* features[] = {&other, nullptr};
        try
        {
            vorn::MidiProcessor processor(features, nullptr);
            // Reached only when the constructor does not throw.
            ADD_FAILURE() << "no exception without urid:map";
        }
        catch (const std::exception& e)
        {
            EXPECT_STREQ(e.what(), "Missing feature: map");
        }
    }
    {
        try
        {
            vorn::MidiProcessor processor(nullptr, nullptr);
            ADD_FAILURE() << "no exception for a null feature array";
        }
        catch (const std::exception& e)
        {
            // A null array gives the same message as an array without the feature.
            EXPECT_STREQ(e.what(), "Missing feature: map");
        }
    }
    {
        // A map feature without data is accepted; nothing is recognised as MIDI.
        const LV2_Feature* features[] = {&other, &nullMap, nullptr};
        Recorder recorder;
        vorn::MidiProcessor processor(features, &recorder);
        processor.ProcessMidiEvents(sequence);
        EXPECT_TRUE(recorder.commands.empty());
    }
    {
        // The map feature found among others.
        const LV2_Feature* features[] = {&other, urids.Feature(), nullptr};
        // The map is the second entry here, so the lookup has to go past one that does not match.
        Recorder recorder;
        vorn::MidiProcessor processor(features, &recorder);
        processor.ProcessMidiEvents(sequence);
        EXPECT_EQ(recorder.commands, (std::vector<Command>{{0x90, 60, 100}}));
    }
}

}  // namespace
