/*
 * Drives the plug-in's LV2 patch messages in both directions against a fake host and checks the
 * resulting bytes. For output, BeginAtomOutput opens a sequence, the Put functions append events
 * to it, and Parse reads the finished buffer back into plain records. For input, SequenceBuilder
 * forges messages, SetAtomPorts attaches them and Lv2Plugin::run dispatches them to the probe,
 * which logs the callbacks reached while answers go to the output buffer. One probe serves a whole
 * test, so its flags, its log and its open output stay in force until they are set again.
 */
#include "framework/tests/FakeHost.h"
#include "framework/tests/Probes.h"
#include "testhost/RtCheckExpect.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace vorn::test;

namespace {

// Records what the dispatcher hands it.
class PatchProbe : public PlainProbe
{
public:
    using PlainProbe::PlainProbe;
    // While false, a set takes the framework's default route, which passes string and path values
    // on to OnPatchPathSet. While true, the set stops in the probe and is only logged.
    bool overrideSet = false;
    bool echoPaths = true;
    std::vector<std::string> calls;

    void OnPatchSet(LV2_URID property, const LV2_Atom* value) override
    {
        if (!overrideSet)
            return Lv2Plugin::OnPatchSet(property, value);
        calls.push_back("set " + std::to_string(property) + " type " + std::to_string(value->type));
    }
    bool OnPatchPathSet(LV2_URID property, const char* value) override
    {
        calls.push_back("path " + std::to_string(property) + " " + value);
        // The result decides whether the path is reported back: in the dispatch table, true gives
        // one output event and false gives none.
        return echoPaths;
    }
    void OnPatchGet(LV2_URID property) override
    {
        // Logged before the base call, which writes the answer, so a get for a property leaves
        // both a log entry and an output event.
        calls.push_back("get " + std::to_string(property));
        Lv2Plugin::OnPatchGet(property);
    }
    // The same non-null answer for any property, so a get that names one has something to send.
    // The literal has static lifetime, so the pointer stays valid after the return.
    const char* OnGetPatchPropertyValue(LV2_URID) override { return "/models/a.nam"; }
    // The base is not called, so a get that names no property leaves a log entry but no output.
    void OnPatchGetAll() override { calls.push_back("getall"); }
};

// One output event taken apart. The value pointer leads into the parsed sequence, so the buffer
// must outlive the record and must not be reopened while the record is in use.
struct Event
{
    int64_t time;
    LV2_URID otype;
    LV2_URID property;
    const LV2_Atom* value;
    // The size field of the object atom, which leaves out its own 8-byte header and the 8-byte
    // time stamp before it.
    uint32_t objectSize;
};

// Treats each event body as an object without checking its type, so it suits only sequences that
// hold nothing but objects, as the plug-in's output does here.
std::vector<Event> Parse(FakeHost& host, LV2_Atom_Sequence* seq)
{
    std::vector<Event> events;
    LV2_ATOM_SEQUENCE_FOREACH(seq, ev)
    {
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        // Both must start null: lv2_atom_object_get fills a pointer only when it finds the key,
        // and a null left over means that the key is absent.
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // The closing 0 ends the variable argument list; without it the call would read past its
        // arguments.
        lv2_atom_object_get(obj, host.Map(LV2_PATCH__property), &property, host.Map(LV2_PATCH__value), &value, 0);
        // A missing property is recorded as 0, which the host's URID map never gives to a mapped
        // URI, so it cannot be mistaken for a real one.
        events.push_back({ev->time.frames, obj->body.otype,
                          property ? reinterpret_cast<const LV2_Atom_URID*>(property)->body : 0, value,
                          obj->atom.size});
    }
    return events;
}

class PatchMessagesTest : public ::testing::Test
{
protected:
    // Declared first because the initialisers below use it, and so it is also destroyed after the
    // probe that was given its features.
    FakeHost host;
    std::unique_ptr<PatchProbe> probe = std::make_unique<PatchProbe>(48000, "/b", host.Features());
    LV2_URID prop = host.Map("urn:vorn-test#modelFile");
    LV2_URID other = host.Map("urn:vorn-test#other");

    // An atom's size leaves out its own 8-byte header but includes the 8-byte sequence body, so an
    // open sequence without events reads 8.
    uint32_t Used(NotifyBuffer& out) { return out.Sequence()->atom.size; }
};

}  // namespace

TEST_F(PatchMessagesTest, EventSizesAndContentsOfEveryWriter)
{
    struct Case
    {
        const char* name;
        std::function<void()> write;
        // Counts from the time stamp to the end of the padding. A float takes 16 for stamp and
        // object header, 8 for object id and type, 24 for the property, 16 for the value's key and
        // header, and 4 padded to 8: 72 in all.
        uint32_t eventBytes;
        const char* valueType;
        // The value's own size without padding: "abcde" and its terminator give 6, although they
        // occupy 8 bytes.
        uint32_t valueSize;
    };
    // Three floats make a vector value of 8 + 12 = 20 bytes, padded to 24. With the 64 fixed bytes
    // of a set event that gives the 88 in the table.
    const float vec[3] = {1.5f, -2, 3};
    std::vector<Case> cases = {
        {"float", [&] { probe->PutPatchProperty(0, prop, 0.25f); }, 72, LV2_ATOM__Float, 4},
        {"double", [&] { probe->PutPatchProperty(0, prop, 0.25); }, 72, LV2_ATOM__Double, 8},
        {"int", [&] { probe->PutPatchProperty(0, prop, int32_t(-7)); }, 72, LV2_ATOM__Int, 4},
        {"long", [&] { probe->PutPatchProperty(0, prop, int64_t(1) << 40); }, 72, LV2_ATOM__Long, 8},
        {"bool", [&] { probe->PutPatchProperty(0, prop, true); }, 72, LV2_ATOM__Bool, 4},
        {"vector", [&] { probe->PutPatchProperty(0, prop, size_t(3), vec); }, 88, LV2_ATOM__Vector, 20},
        {"string", [&] { probe->PutPatchPropertyString(0, prop, "abcde"); }, 72, LV2_ATOM__String, 6},
        {"path", [&] { probe->PutPatchPropertyPath(0, prop, "abcde"); }, 72, LV2_ATOM__Path, 6},
        {"uri", [&] { probe->PutPatchPropertyUri(0, prop, "urn:x"); }, 72, LV2_ATOM__URI, 6},
        {"tuple of strings",
         [&] {
             // With terminators the texts take 4 and 8 bytes. Each is padded to 8 and has its own
             // 8-byte header, so the tuple body is 16 + 16 = 32 and the event 64 + 32 = 96.
             const char* texts[] = {"abc", "defghij"};
             probe->PutPatchPropertyStrings(0, prop, 2, texts);
         },
         96, LV2_ATOM__Tuple, 32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NotifyBuffer out(1024);
        // Opens a new sequence in this case's own buffer, so sizes start again from 8 and the
        // probe no longer writes to the previous buffer, which is gone.
        probe->BeginAtomOutput(out.Sequence());
        c.write();
        EXPECT_EQ(Used(out), 8u + c.eventBytes);
        auto events = Parse(host, out.Sequence());
        // Must stop the test on failure, because the lines below index the first event.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].time, 0);
        EXPECT_EQ(events[0].otype, host.Map(LV2_PATCH__Set));
        EXPECT_EQ(events[0].property, prop);
        ASSERT_NE(events[0].value, nullptr);
        EXPECT_EQ(events[0].value->type, host.Map(c.valueType));
        EXPECT_EQ(events[0].value->size, c.valueSize);
        EXPECT_EQ(events[0].objectSize, c.eventBytes - 16);
    }

    // The table checks types and sizes; this part checks the stored contents. Putting three events
    // of different sizes in one buffer also shows that each starts where the padding of the one
    // before it ends.
    NotifyBuffer out(1024);
    probe->BeginAtomOutput(out.Sequence());
    probe->PutPatchProperty(0, prop, true);
    probe->PutPatchProperty(0, prop, size_t(3), vec);
    probe->PutPatchPropertyPath(0, prop, "abcde");
    auto events = Parse(host, out.Sequence());
    ASSERT_EQ(events.size(), 3u);
    // An atom bool is stored as a 32-bit integer, so true has to read back as exactly 1.
    EXPECT_EQ(reinterpret_cast<const LV2_Atom_Bool*>(events[0].value)->body, 1);
    const auto* v = reinterpret_cast<const LV2_Atom_Vector*>(events[1].value);
    EXPECT_EQ(v->body.child_size, 4u);
    EXPECT_EQ(v->body.child_type, host.Map(LV2_ATOM__Float));
    // The floats follow directly after the vector header, so one header past its start is the
    // first element.
    EXPECT_EQ(std::memcmp(v + 1, vec, sizeof(vec)), 0);
    EXPECT_STREQ(static_cast<const char*>(LV2_ATOM_BODY_CONST(events[2].value)), "abcde");
}

TEST_F(PatchMessagesTest, StateChangedIsAnEmptyObject)
{
    NotifyBuffer out(256);
    probe->BeginAtomOutput(out.Sequence());
    probe->PutStateChanged(0);
    // Without properties only the 16 bytes of stamp and atom header and the 8 bytes of object id
    // and type remain, 24 in all. The object's own size is therefore 8.
    EXPECT_EQ(Used(out), 8u + 24u);
    auto events = Parse(host, out.Sequence());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].otype, host.Map(LV2_STATE__StateChanged));
    EXPECT_EQ(events[0].objectSize, 8u);
}

TEST_F(PatchMessagesTest, FullBufferWritesNothingMoreAndStaysParseable)
{
    // 16 bytes hold the sequence's header and body, and 72 hold exactly one short event. The
    // second path and the float then find no room and must leave the size at 80.
    NotifyBuffer out(16 + 72);
    probe->BeginAtomOutput(out.Sequence());
    probe->PutPatchPropertyPath(0, prop, "abcde");
    probe->PutPatchPropertyPath(0, prop, "fghij");
    probe->PutPatchProperty(0, prop, 1.0f);
    EXPECT_EQ(Used(out), 8u + 72u);
    EXPECT_EQ(Parse(host, out.Sequence()).size(), 1u);

    // 12 bytes cannot hold even an empty sequence, which needs 16. The writers must refuse, and
    // opening the output must not touch the storage either, hence the comparison with a copy taken
    // beforehand.
    NotifyBuffer tiny(12);
    const auto before = tiny.storage;
    probe->BeginAtomOutput(tiny.Sequence());
    EXPECT_FALSE(probe->PutPatchPropertyPath(0, prop, "abcde"));
    EXPECT_FALSE(probe->PutStateChanged(0));
    EXPECT_EQ(tiny.storage, before);

    probe->BeginAtomOutput(nullptr);  // an unconnected notify port
    EXPECT_FALSE(probe->PutPatchProperty(0, prop, 1.0f));
}

TEST_F(PatchMessagesTest, AnEventIsWrittenWholeOrNotAtAll)
{
    // Room for the header and 72 bytes: a path whose value would need 80 more
    // bytes leaves nothing behind, and a smaller event after it still fits.
    NotifyBuffer out(16 + 72);
    probe->BeginAtomOutput(out.Sequence());
    const std::string longPath(20, 'p');
    // The argument is the value size with its terminator: 21 bytes pad to 24, and 64 + 24 = 88 is
    // more than the 72 that are free.
    EXPECT_EQ(Lv2Plugin::PatchSetEventBytes(static_cast<uint32_t>(longPath.size() + 1)), 88u);
    EXPECT_FALSE(probe->PutPatchPropertyPath(0, prop, longPath.c_str()));
    // Still the size of an empty sequence: the refused path left no partial object that a reader
    // would stumble over.
    EXPECT_EQ(Used(out), 8u);
    EXPECT_TRUE(probe->PutPatchPropertyPath(0, prop, "abcde"));
    EXPECT_EQ(Used(out), 8u + 72u);
    // The buffer is now full to the last byte, so even the smallest event, 24 bytes, is refused.
    EXPECT_FALSE(probe->PutStateChanged(0));
    auto events = Parse(host, out.Sequence());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_STREQ(static_cast<const char*>(LV2_ATOM_BODY_CONST(events[0].value)), "abcde");

    // Fourteen floats give a value of 8 + 56 = 64 bytes, already a multiple of 8. No padding is
    // involved, so the buffer that is one byte short lacks a byte of real data.
    const float values[14] = {};
    NotifyBuffer exact(16 + Lv2Plugin::FloatVectorEventBytes(14));
    probe->BeginAtomOutput(exact.Sequence());
    EXPECT_TRUE(probe->PutPatchProperty(0, prop, size_t(14), values));
    NotifyBuffer short1(16 + Lv2Plugin::FloatVectorEventBytes(14) - 1);
    probe->BeginAtomOutput(short1.Sequence());
    EXPECT_FALSE(probe->PutPatchProperty(0, prop, size_t(14), values));
    EXPECT_EQ(Used(short1), 8u);
}

TEST_F(PatchMessagesTest, DispatchTable)
{
    const LV2_URID path = host.Map(LV2_ATOM__Path);
    struct Case
    {
        const char* name;
        bool overrideSet;
        bool echo;
        std::function<void(SequenceBuilder&)> build;
        std::vector<std::string> expectedCalls;
        // Counts what the plug-in sent during the run: path echoes and answers to gets.
        size_t expectedOutputEvents;
    };
    // The probe logs ids as decimal text, so the expected entries are built from the same mapped
    // ids and do not depend on which numbers the host hands out.
    const std::string p = std::to_string(prop), o = std::to_string(other);
    std::vector<Case> cases = {
        {"set float reaches an overridden OnPatchSet",
         true,
         true,
         [&](SequenceBuilder& b) { b.PatchSet(prop, [](LV2_Atom_Forge& f) { lv2_atom_forge_float(&f, 2); }); },
         {"set " + p + " type " + std::to_string(host.Map(LV2_ATOM__Float))},
         0},
        {"set float is ignored by the default",
         false,
         true,
         [&](SequenceBuilder& b) { b.PatchSet(prop, [](LV2_Atom_Forge& f) { lv2_atom_forge_float(&f, 2); }); },
         {},
         0},
        {"set string echoes a path",
         false,
         true,
         [&](SequenceBuilder& b) {
             // The length leaves out the terminator, which the forge appends. The value is a plain
             // string, yet it takes the path route, and the echo checked below has the path type.
             b.PatchSet(prop, [](LV2_Atom_Forge& f) { lv2_atom_forge_string(&f, "x.wav", 5); });
         },
         {"path " + p + " x.wav"},
         1},
        {"set path without echo",
         false,
         false,
         [&](SequenceBuilder& b) { b.PatchSet(prop, [](LV2_Atom_Forge& f) { lv2_atom_forge_path(&f, "x.wav", 5); }); },
         {"path " + p + " x.wav"},
         0},
        {"get prefers accept", false, true, [&](SequenceBuilder& b) { b.PatchGet(prop, other); }, {"get " + p}, 1},
        {"get of property", false, true, [&](SequenceBuilder& b) { b.PatchGet(0, other); }, {"get " + o}, 1},
        {"get of nothing asks for all", false, true, [&](SequenceBuilder& b) { b.PatchGet(0, 0); }, {"getall"}, 0},
        {"set with a non-URID property is skipped",
         true,
         true,
         [&](SequenceBuilder& b) {
             b.Raw([&](LV2_Atom_Forge& f) {
                 LV2_Atom_Forge_Frame fr;
                 lv2_atom_forge_object(&f, &fr, 0, host.Map(LV2_PATCH__Set));
                 lv2_atom_forge_key(&f, host.Map(LV2_PATCH__property));
                 // The right number under the wrong atom type: a dispatcher that read the body
                 // without checking the type would accept it. The override is on in this case, so
                 // a wrong call would show in the log.
                 lv2_atom_forge_int(&f, int32_t(prop));
                 lv2_atom_forge_key(&f, host.Map(LV2_PATCH__value));
                 lv2_atom_forge_float(&f, 1);
                 lv2_atom_forge_pop(&f, &fr);
             });
         },
         {},
         0},
        {"set without value is skipped",
         true,
         true,
         [&](SequenceBuilder& b) {
             // The property is valid but no value key follows, so there is no atom to hand to
             // OnPatchSet, whose override here reads the value's type.
             b.Raw([&](LV2_Atom_Forge& f) {
                 LV2_Atom_Forge_Frame fr;
                 lv2_atom_forge_object(&f, &fr, 0, host.Map(LV2_PATCH__Set));
                 lv2_atom_forge_key(&f, host.Map(LV2_PATCH__property));
                 lv2_atom_forge_urid(&f, prop);
                 lv2_atom_forge_pop(&f, &fr);
             });
         },
         {},
         0},
        {"non-object events are skipped",
         true,
         true,
         [&](SequenceBuilder& b) { b.Raw([](LV2_Atom_Forge& f) { lv2_atom_forge_int(&f, 3); }); },
         {},
         0},
        {"blank objects are dispatched",
         false,
         true,
         [&](SequenceBuilder& b) {
             b.Raw([&](LV2_Atom_Forge& f) {
                 // Built by hand because lv2_atom_forge_object writes the newer Object type. The
                 // size counts only id and type, 8 bytes, so the get names no property and ends in
                 // OnPatchGetAll.
                 const LV2_Atom_Object blank = {{sizeof(LV2_Atom_Object_Body), host.Map(LV2_ATOM__Blank)},
                                                {0, host.Map(LV2_PATCH__Get)}};
                 lv2_atom_forge_write(&f, &blank, sizeof(blank));
             });
         },
         {"getall"},
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The probe is shared by all cases, so the log and both flags are set anew before each
        // run.
        probe->calls.clear();
        probe->overrideSet = c.overrideSet;
        probe->echoPaths = c.echo;
        SequenceBuilder in(host);
        c.build(in);
        NotifyBuffer out(1024);
        probe->SetAtomPorts(in.Sequence(), out.Sequence());
        Lv2Plugin::run(probe.get(), 64);
        EXPECT_EQ(probe->calls, c.expectedCalls);
        auto events = Parse(host, out.Sequence());
        // Must stop here on a mismatch, since the block below trusts the count before it reads the
        // first event.
        ASSERT_EQ(events.size(), c.expectedOutputEvents);
        if (!events.empty())
        {
            EXPECT_EQ(events[0].time, 0);
            EXPECT_EQ(events[0].value->type, path);
        }
    }
}

TEST_F(PatchMessagesTest, TruncatedEventsEndTheSequenceSafely)
{
    SequenceBuilder in(host);
    in.PatchGet(prop, 0);
    in.PatchGet(0, 0);
    // Claim the second event is far larger than the sequence.
    auto* first = lv2_atom_sequence_begin(&in.Sequence()->body);
    // The second event is found through the size of the first, which stays intact; only the size
    // of the second is falsified.
    auto* second = lv2_atom_sequence_next(first);
    second->body.size = 1u << 30;
    NotifyBuffer out(1024);
    probe->SetAtomPorts(in.Sequence(), out.Sequence());
    Lv2Plugin::run(probe.get(), 64);
    // The intact first event is still dispatched. A "getall" entry would mean that the second was
    // read although its claimed end, 1 GiB on, lies outside the sequence.
    EXPECT_EQ(probe->calls, std::vector<std::string>{"get " + std::to_string(prop)});
}

TEST_F(PatchMessagesTest, OutputOpensEvenWhenNothingIsWritten)
{
    SequenceBuilder in(host);
    NotifyBuffer out(1024);
    probe->SetAtomPorts(in.Sequence(), out.Sequence());
    Lv2Plugin::run(probe.get(), 64);
    // With no input events and no writer called, the run itself must leave a valid empty sequence:
    // type, size 8 and frames as the time unit, so that the host does not read old buffer
    // contents.
    EXPECT_EQ(out.Sequence()->atom.type, host.Map(LV2_ATOM__Sequence));
    EXPECT_EQ(out.Sequence()->atom.size, 8u);
    EXPECT_EQ(out.Sequence()->body.unit, host.Map(LV2_UNITS__frame));
}

TEST_F(PatchMessagesTest, DispatchAndWritersDoNotAllocate)
{
    const float vec[68] = {};
    SequenceBuilder in(host);
    in.PatchSet(prop, [](LV2_Atom_Forge& f) { lv2_atom_forge_path(&f, "a.wav", 5); });
    in.PatchGet(prop, 0);
    // The events below need 944 bytes and the sequence header 16, so all of them fit and the
    // measured path is the one that really writes.
    NotifyBuffer out(8192);
    probe->SetAtomPorts(in.Sequence(), out.Sequence());
    probe->calls.reserve(16);
    probe->calls.clear();
    // The probe's own bookkeeping (strings) allocates, so count only the framework:
    probe->echoPaths = true;
    // Counting starts here, after the buffers and the forged input exist, so that their
    // allocations stay out of the result.
    vorn::host::rt::Scope scope;
    probe->BeginAtomOutput(out.Sequence());
    probe->PutPatchProperty(0, prop, 1.0f);
    probe->PutPatchProperty(0, prop, 1.0);
    probe->PutPatchProperty(0, prop, int32_t(1));
    probe->PutPatchProperty(0, prop, int64_t(1));
    probe->PutPatchProperty(0, prop, true);
    probe->PutPatchProperty(0, prop, size_t(68), vec);
    probe->PutPatchPropertyString(0, prop, "s");
    probe->PutPatchPropertyPath(0, prop, "p");
    probe->PutPatchPropertyUri(0, prop, "urn:u");
    probe->PutStateChanged(0);
    EXPECT_TRUE(vorn::host::rt::Passes(scope.Close()));
}

TEST_F(PatchMessagesTest, HandleEventsDoesNotAllocate)
{
    // Counts calls instead of logging text, because building strings inside the measured run would
    // itself allocate.
    class Quiet : public PlainProbe
    {
    public:
        using PlainProbe::PlainProbe;
        int n = 0;
        bool OnPatchPathSet(LV2_URID, const char*) override { return ++n, true; }
        const char* OnGetPatchPropertyValue(LV2_URID) override { return "/x"; }
        void OnPatchGetAll() override { ++n; }
    } quiet(48000, "/b", host.Features());
    SequenceBuilder in(host);
    in.PatchSet(prop, [](LV2_Atom_Forge& f) { lv2_atom_forge_path(&f, "a.wav", 5); });
    in.PatchGet(prop, 0);
    in.PatchGet(0, 0);
    NotifyBuffer out(4096);
    quiet.SetAtomPorts(in.Sequence(), out.Sequence());
    vorn::host::rt::Scope scope;
    Lv2Plugin::run(&quiet, 64);
    EXPECT_TRUE(vorn::host::rt::Passes(scope.Close()));
    // The path set and the get for everything each count once. The get for a property is answered
    // by the base and shows only in the output.
    EXPECT_EQ(quiet.n, 2);
    // One event echoes the set and one answers the get. Either path pads to 8 bytes with its
    // terminator, so each event takes 72.
    EXPECT_EQ(out.Sequence()->atom.size, 8u + 2 * 72u);
}

TEST_F(PatchMessagesTest, ATupleOfStringsIsWrittenWholeOrNotAtAll)
{
    const std::string longText(100, 'x');
    const char* texts[] = {"M0,1000 L0,500", longText.c_str(), ""};
    // Bodies: 8 + 16, 8 + 104, 8 + 8.
    const uint32_t body =
        Lv2Plugin::TupleStringBytes(14) + Lv2Plugin::TupleStringBytes(100) + Lv2Plugin::TupleStringBytes(0);
    EXPECT_EQ(body, 152u);
    // 64 fixed bytes and the 152 of the body give 216.
    const uint32_t eventBytes = Lv2Plugin::PatchSetEventBytes(body);

    NotifyBuffer exact(16 + eventBytes);
    probe->BeginAtomOutput(exact.Sequence());
    ASSERT_TRUE(probe->PutPatchPropertyStrings(0, prop, 3, texts));
    EXPECT_EQ(Used(exact), 8u + eventBytes);
    auto events = Parse(host, exact.Sequence());
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].value->type, host.Map(LV2_ATOM__Tuple));
    EXPECT_EQ(events[0].value->size, body);
    std::vector<std::string> read;
    LV2_ATOM_TUPLE_FOREACH(reinterpret_cast<const LV2_Atom_Tuple*>(events[0].value), item)
    {
        EXPECT_EQ(item->type, host.Map(LV2_ATOM__String));
        const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(item));
        // An item's size includes the terminator, so the last byte must be zero and the text is
        // one byte shorter.
        EXPECT_EQ(text[item->size - 1], '\0');
        read.emplace_back(text, item->size - 1);
    }
    EXPECT_EQ(read, (std::vector<std::string>{texts[0], longText, ""}));

    // One byte short: nothing at all, and the sequence stays whole.
    NotifyBuffer shortBuffer(16 + eventBytes - 1);
    probe->BeginAtomOutput(shortBuffer.Sequence());
    EXPECT_FALSE(probe->PutPatchPropertyStrings(0, prop, 3, texts));
    EXPECT_EQ(Used(shortBuffer), 8u);
    EXPECT_TRUE(Parse(host, shortBuffer.Sequence()).empty());

    // The writer allocates nothing.
    NotifyBuffer out(4096);
    vorn::host::rt::Scope scope;
    probe->BeginAtomOutput(out.Sequence());
    probe->PutPatchPropertyStrings(0, prop, 3, texts);
    EXPECT_TRUE(vorn::host::rt::Passes(scope.Close()));
}
