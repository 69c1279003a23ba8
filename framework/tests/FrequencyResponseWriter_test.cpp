// The response display message, decoded field by field from the bytes written,
// its grid, and the notify buffer's limits (an event is written whole or not
// at all).
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/patch/patch.h>
#include <lv2/units/units.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/FrequencyResponseWriter.h"
#include "framework/Uris.h"
#include "framework/tests/FakeHost.h"
#include "framework/tests/Probes.h"

namespace vorn {
namespace {

using test::FakeHost;
using test::PlainProbe;

constexpr const char* kProperty = uris::kFrequencyResponseVector;

// A host's URID map and a plug-in whose notify output the writer sends through.
struct Sender
{
    // Declared before the plug-in, whose initialiser takes the feature array from it.
    FakeHost host;
    PlainProbe plugin{48000, "/", host.Features()};
    LV2_URID Map(const char* uri) { return host.Map(uri); }
};

// A notify buffer as a host hands it over: atom.size = capacity in bytes.
struct Buffer
{
    // The storage runs past the stated capacity: 15 bytes gives 9 words, which is 72 bytes. A
    // write slightly over the limit therefore lands in owned memory, where the fill pattern can
    // show it.
    explicit Buffer(std::uint32_t capacity) : words((capacity + 64) / 8, 0xA5A5A5A5A5A5A5A5ull)
    {
        Sequence()->atom.size = capacity;
        Sequence()->atom.type = 0;
    }
    LV2_Atom_Sequence* Sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(words.data()); }
    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(words.data()); }
    std::vector<std::uint64_t> words;
};

// Copies the bytes out, so a field can be read as any plain type without alignment or aliasing
// trouble.
template <class T>
T Read(const std::uint8_t* bytes, std::size_t offset)
{
    T v;
    std::memcpy(&v, bytes + offset, sizeof(T));
    return v;
}

// Point i lies at 30 * (22050 / 30)^(i / points), so the end frequency itself is not on the grid.
// With 64 points the step is about 1.1086 and the last point is 22050 / 1.1086, near 19889; with
// 236 points the step is finer and the last point is closer to the end.
TEST(FrequencyResponseWriter, GridIsLogarithmicAndStopsOneStepBelowItsEnd)
{
    struct Case
    {
        std::uint32_t points;
        double last;
    };
    for (const Case c : {Case{64, 19889.45}, Case{236, 21441.90}})
    {
        SCOPED_TRACE(c.points);
        FrequencyResponseWriter w(kProperty, c.points, 30, 22050);
        ASSERT_EQ(w.Points(), c.points);
        EXPECT_EQ(w.Frequency(0), 30.0f);
        EXPECT_NEAR(w.Frequency(c.points - 1), c.last, 0.01);
        const double ratio = std::pow(22050.0 / 30.0, 1.0 / c.points);
        for (std::uint32_t i = 1; i < c.points; ++i)
            EXPECT_NEAR(w.Frequency(i) / w.Frequency(i - 1), ratio, 1e-6) << i;
    }
}

// A float vector event takes 72 bytes before its first float: 100 floats give 72 + 400 = 472. The
// response message adds four header floats, so 64 points give 72 + 16 + 256 = 344.
TEST(FrequencyResponseWriter, EventSizes)
{
    EXPECT_EQ(FrequencyResponseWriter::EventBytes(64), 344u);
    EXPECT_EQ(FrequencyResponseWriter::EventBytes(236), 1032u);
    EXPECT_EQ(plexa::lv2_plugin::Lv2Plugin::FloatVectorEventBytes(100), 472u);
    EXPECT_EQ(plexa::lv2_plugin::Lv2Plugin::FloatVectorEventBytes(14), 128u);
}

// Offsets are spelled out as numbers rather than taken from the LV2 structs, so a change in the
// byte layout shows up at the field it moves.
TEST(FrequencyResponseWriter, MessageLayoutFieldByField)
{
    Sender s;
    FrequencyResponseWriter w(kProperty, 64, 30, 22050);
    w.Map(s.host.MapFeature());
    // A different value at each point, so a shifted or repeated magnitude would not match.
    w.Compute([](float f) { return 1000.0 / f; });

    Buffer buffer(4096);
    s.plugin.BeginAtomOutput(buffer.Sequence());
    ASSERT_TRUE(w.Write(s.plugin, {30.0f, 22050.0f, 10.0f, -35.0f}));

    // An atom's size leaves out its own 8-byte header: the sequence counts its 8-byte body header
    // and the 344-byte event.
    const std::uint8_t* b = buffer.Bytes();
    // Sequence header.
    EXPECT_EQ(Read<std::uint32_t>(b, 0), 8u + 344u);
    EXPECT_EQ(Read<std::uint32_t>(b, 4), s.Map(LV2_ATOM__Sequence));
    EXPECT_EQ(Read<std::uint32_t>(b, 8), s.Map(LV2_UNITS__frame));
    // The event.
    const std::size_t e = 16;
    // Offsets from here on are relative to the event, which follows the 16-byte sequence header.
    EXPECT_EQ(Read<std::int64_t>(b, e + 0), 0);
    // The size leaves out the 8-byte time stamp and the object's 8-byte atom header, giving 328.
    EXPECT_EQ(Read<std::uint32_t>(b, e + 8), 344u - 16u);
    EXPECT_EQ(Read<std::uint32_t>(b, e + 12), s.Map(LV2_ATOM__Object));
    EXPECT_EQ(Read<std::uint32_t>(b, e + 16), 0u);
    EXPECT_EQ(Read<std::uint32_t>(b, e + 20), s.Map(LV2_PATCH__Set));
    EXPECT_EQ(Read<std::uint32_t>(b, e + 24), s.Map(LV2_PATCH__property));
    EXPECT_EQ(Read<std::uint32_t>(b, e + 28), 0u);
    EXPECT_EQ(Read<std::uint32_t>(b, e + 32), 4u);
    EXPECT_EQ(Read<std::uint32_t>(b, e + 36), s.Map(LV2_ATOM__URID));
    EXPECT_EQ(Read<std::uint32_t>(b, e + 40), s.Map(uris::kFrequencyResponseVector));
    // A URID body has 4 bytes; these 4 are padding that brings the next key to an 8-byte boundary.
    EXPECT_EQ(Read<std::uint32_t>(b, e + 44), 0u);
    EXPECT_EQ(Read<std::uint32_t>(b, e + 48), s.Map(LV2_PATCH__value));
    EXPECT_EQ(Read<std::uint32_t>(b, e + 52), 0u);
    // The vector body is its 8-byte header, holding element size and type, plus 68 floats: 4
    // header values and 64 magnitudes, 280 bytes in all.
    EXPECT_EQ(Read<std::uint32_t>(b, e + 56), 8u + 4u * 68u);
    EXPECT_EQ(Read<std::uint32_t>(b, e + 60), s.Map(LV2_ATOM__Vector));
    EXPECT_EQ(Read<std::uint32_t>(b, e + 64), 4u);
    EXPECT_EQ(Read<std::uint32_t>(b, e + 68), s.Map(LV2_ATOM__Float));
    const float header[4] = {30.0f, 22050.0f, 10.0f, -35.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Read<float>(b, e + 72 + 4 * i), header[i]);
    for (std::uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(Read<float>(b, e + 88 + 4 * i), static_cast<float>(1000.0 / w.Frequency(i))) << i;
    // The last magnitude ends at 16 + 88 + 256 = 360, exactly where the event does.
    EXPECT_EQ(e + 88 + 4 * 64, 16u + 344u);
}

TEST(FrequencyResponseWriter, ScaleMultipliesTheMagnitudesOnly)
{
    Sender s;
    FrequencyResponseWriter w(kProperty, 236, 30, 22050);
    w.Map(s.host.MapFeature());
    w.Compute([](float) { return 0.75; });
    Buffer buffer(2048);
    s.plugin.BeginAtomOutput(buffer.Sequence());
    ASSERT_TRUE(w.Write(s.plugin, {30.0f, 20000.0f, 20.0f, -20.0f}, 0.5f));
    // Points at the first float of the vector. The four header values take bytes 0 to 15,
    // magnitudes start at 16, and the last of 236 is float number 239 counted from 0.
    const std::uint8_t* v = buffer.Bytes() + 16 + 72;
    EXPECT_EQ(Read<float>(v, 4), 20000.0f);
    // 0.75 * 0.5 is exact in binary, so plain equality is enough.
    EXPECT_EQ(Read<float>(v, 16), 0.375f);
    EXPECT_EQ(Read<float>(v, 4 * 239), 0.375f);
    // The scale applies to the message alone; the stored magnitude keeps its computed value.
    EXPECT_EQ(w.Magnitude(0), 0.75f);
}

// 360 bytes hold the header and one message; one byte less holds none of it,
// and the sequence stays a valid empty sequence.
TEST(FrequencyResponseWriter, WholeEventsOrNothing)
{
    struct Case
    {
        std::uint32_t capacity;
        int written;
    };
    // Two messages need 16 + 2 * 344 = 704 bytes, so 703 holds only one. The 16-byte case has room
    // for the sequence header and nothing more.
    for (const Case c : {Case{704, 2}, Case{703, 1}, Case{360, 1}, Case{359, 0}, Case{16, 0}})
    {
        SCOPED_TRACE(c.capacity);
        Sender s;
        FrequencyResponseWriter w(kProperty, 64, 30, 22050);
        w.Map(s.host.MapFeature());
        w.Compute([](float) { return 1.0; });
        Buffer buffer(c.capacity);
        s.plugin.BeginAtomOutput(buffer.Sequence());
        int written = 0;
        // Write's result counts as 0 or 1, so the sum is the number of accepted messages.
        written += w.Write(s.plugin, {30, 22050, 10, -35});
        written += w.Write(s.plugin, {30, 22050, 10, -35});
        EXPECT_EQ(written, c.written);
        const auto* seq = buffer.Sequence();
        EXPECT_EQ(seq->atom.type, s.Map(LV2_ATOM__Sequence));
        EXPECT_EQ(seq->atom.size, 8u + 344u * static_cast<std::uint32_t>(c.written));
        int events = 0;
        // Walks the sequence as a reader would, by its stated sizes, so a refused message must not
        // leave a partial event behind.
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev)
        {
            EXPECT_EQ(ev->time.frames, 0);
            EXPECT_EQ(ev->body.size, 328u);
            ++events;
        }
        EXPECT_EQ(events, c.written);
    }
}

TEST(FrequencyResponseWriter, NoPortOrNoRoomForTheHeaderWritesNothing)
{
    Sender s;
    FrequencyResponseWriter w(kProperty, 64, 30, 22050);
    w.Map(s.host.MapFeature());

    s.plugin.BeginAtomOutput(nullptr);
    EXPECT_FALSE(w.Write(s.plugin, {30, 22050, 10, -35}));

    // One byte short of the 16-byte sequence header. The size the host set must stay, and word 1,
    // bytes 8 to 15, must keep its fill.
    Buffer small(15);
    s.plugin.BeginAtomOutput(small.Sequence());
    EXPECT_FALSE(w.Write(s.plugin, {30, 22050, 10, -35}));
    EXPECT_EQ(small.Sequence()->atom.size, 15u);
    EXPECT_EQ(small.words[1], 0xA5A5A5A5A5A5A5A5ull) << "nothing written past the atom header";
}

// A plug-in with a response property of its own names it; the message is the same.
TEST(FrequencyResponseWriter, SetsThePropertyItWasGiven)
{
    constexpr const char* kOwn = VORN_PLUGIN_URI("vorn-nam") "#FrequencyResponse";
    Sender s;
    FrequencyResponseWriter w(kOwn, 64, 30, 22050);
    w.Map(s.host.MapFeature());
    // Property gives the URID found by Map, so Map has to come first.
    EXPECT_EQ(w.Property(), s.Map(kOwn));
    EXPECT_NE(w.Property(), s.Map(kProperty));
    w.Compute([](float) { return 1.0; });
    Buffer buffer(1024);
    s.plugin.BeginAtomOutput(buffer.Sequence());
    ASSERT_TRUE(w.Write(s.plugin, {30.0f, 20000.0f, 5.0f, -30.0f}));
    // Byte 40 of the event holds the property's URID, and byte 72 + 8 the third header float.
    EXPECT_EQ(Read<std::uint32_t>(buffer.Bytes(), 16 + 40), s.Map(kOwn));
    EXPECT_EQ(Read<float>(buffer.Bytes(), 16 + 72 + 8), 5.0f);
}

}  // namespace
}  // namespace vorn
