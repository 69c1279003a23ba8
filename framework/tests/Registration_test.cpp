/*
 * Drives the plug-in library the way a host does, through lv2_descriptor and the callbacks of the
 * descriptors it returns. The static registrations below fill the table before the tests start,
 * and the tests share them. Tests that create an instance use their own FakeHost for the features
 * and the log, cast the handle to PlainProbe to read its counters, and give the handle back
 * through cleanup. Text printed by the library is caught with CaptureFd and compared with the
 * expected message.
 */
#include "framework/PluginRegistration.h"
#include "framework/Uris.h"
#include "framework/tests/FakeHost.h"
#include "framework/tests/Probes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

using namespace vorn::test;
using plexa::lv2_plugin::PluginRegistration;
using vorn::FloatingPointControlWord;
using vorn::kFlushDenormalsBits;

namespace {

// Declared in the opposite of the library's index order on purpose: the
// descriptors must follow the fixed order, not the order of construction.
PluginRegistration<PlainProbe> lastKnown(vorn::uris::kPluginOrder[35]);
// The URIs from here to corruptProbe are not in the fixed order, so they are expected after the
// known ones, in the order they are constructed here.
PluginRegistration<PlainProbe> plainProbe("urn:vorn-test:plain");
PluginRegistration<StatefulProbe> statefulProbe("urn:vorn-test:stateful");
PluginRegistration<ThrowingProbe> throwingProbe("urn:vorn-test:throws");
PluginRegistration<CorruptProbe> corruptProbe("urn:vorn-test:corrupt");
// Constructed last and yet expected at index 0, while lastKnown, constructed first, is expected at
// index 1.
PluginRegistration<StatefulProbe> firstKnown(vorn::uris::kPluginOrder[0]);

// Has to equal the number of registrations above: the expected list and the loops over the table
// are sized by it.
constexpr size_t kRegistered = 6;

// Walks the table from index 0 to the first null, so it relies on the descriptors having no gap
// between them. A URI that nobody registered gives null.
const LV2_Descriptor* DescriptorFor(const char* uri)
{
    for (uint32_t i = 0; const LV2_Descriptor* d = lv2_descriptor(i); ++i)
    {
        if (std::strcmp(d->URI, uri) == 0)
            return d;
    }
    return nullptr;
}

}  // namespace

TEST(Registration, DescriptorsFollowTheFixedOrderThenRegistrationOrder)
{
    const char* expected[kRegistered] = {
        vorn::uris::kPluginOrder[0], vorn::uris::kPluginOrder[35], "urn:vorn-test:plain",
        "urn:vorn-test:stateful",    "urn:vorn-test:throws",       "urn:vorn-test:corrupt",
    };
    for (uint32_t i = 0; i < kRegistered; ++i)
    {
        ASSERT_NE(lv2_descriptor(i), nullptr) << i;
        EXPECT_STREQ(lv2_descriptor(i)->URI, expected[i]) << i;
    }
    // 6 is the first index past the end, 36 follows the highest fixed position used above, and
    // 0xFFFFFFFF is the largest index a host can pass. A position in the fixed order must not be
    // taken for a table index.
    for (uint32_t past : {uint32_t(kRegistered), 36u, 1000u, 0xFFFFFFFFu})
        EXPECT_EQ(lv2_descriptor(past), nullptr) << past;
}

// The set holds addresses, not contents. The second pass must meet the same pointers again, and a
// size of 6 shows that no two indices share a descriptor.
TEST(Registration, DescriptorsAreBuiltOnce)
{
    std::set<const LV2_Descriptor*> first;
    for (uint32_t i = 0; i < kRegistered; ++i)
        first.insert(lv2_descriptor(i));
    for (uint32_t i = 0; i < kRegistered; ++i)
        EXPECT_TRUE(first.count(lv2_descriptor(i)));
    EXPECT_EQ(first.size(), kRegistered);
}

TEST(Registration, ExtensionDataOffersWorkerEverywhereAndStateOnlyWithState)
{
    // Covers both base classes, once under a test URI and once under a known one, so the answer is
    // seen to follow the class and not the URI.
    struct Case
    {
        const char* uri;
        bool state;
    } cases[] = {{"urn:vorn-test:plain", false},
                 {"urn:vorn-test:stateful", true},
                 {vorn::uris::kPluginOrder[0], true},
                 {vorn::uris::kPluginOrder[35], false}};
    for (const Case& c : cases)
    {
        const LV2_Descriptor* d = DescriptorFor(c.uri);
        ASSERT_NE(d, nullptr);
        auto* worker = static_cast<const LV2_Worker_Interface*>(d->extension_data(LV2_WORKER__interface));
        ASSERT_NE(worker, nullptr) << c.uri;
        // end_run is optional in the LV2 worker interface, and null tells the host that there is
        // nothing to call.
        EXPECT_EQ(worker->end_run, nullptr);
        EXPECT_EQ(d->extension_data(LV2_STATE__interface) != nullptr, c.state) << c.uri;
        // An unknown URI and a null one both have to give null, since a host would use any other
        // answer as an interface.
        EXPECT_EQ(d->extension_data("http://example.org/other"), nullptr);
        EXPECT_EQ(d->extension_data(nullptr), nullptr);
    }
}

TEST(Registration, HasStateFollowsTheBaseClass)
{
    EXPECT_FALSE(plainProbe.hasState());
    EXPECT_TRUE(statefulProbe.hasState());
}

TEST(Registration, InstantiateErrors)
{
    FakeHost host;
    // With no host log the missing-feature line goes to stderr, where it can be compared below.
    host.withLog = false;

    struct Case
    {
        const char* name;
        const char* uri;
        const char* bundle;
        bool withMap;
        std::string expectedStdout;  // exact, or a prefix when ending in '*'
    } cases[] = {
        {"unknown uri", "urn:vorn-test:nobody", "/b", true, ""},
        {"throwing constructor", "urn:vorn-test:throws", "/b", true,
         "Error creating plugin urn:vorn-test:throws:boom\n"},
        {"instance check", "urn:vorn-test:corrupt", "/b", true,
         "Error creating plugin urn:vorn-test:corrupt:DEUBG: Invalid this pointr.\n"},
        {"null bundle path", "urn:vorn-test:plain", nullptr, true, "Error creating plugin urn:vorn-test:plain:*"},
        {"missing urid:map", "urn:vorn-test:plain", "/b", false, "Error creating plugin urn:vorn-test:plain:*"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.withMap = c.withMap;
        // A copy of descriptor 0 with its URI replaced. Instantiation has to go by the URI in the
        // descriptor it is given and not by the table slot, which also allows a URI that was never
        // registered.
        LV2_Descriptor descriptor = *lv2_descriptor(0);
        descriptor.URI = c.uri;
        CaptureFd out(1);
        CaptureFd err(2);
        LV2_Handle handle = descriptor.instantiate(&descriptor, 48000, c.bundle, host.Features());
        // Both outputs are taken before the first expectation, so text that gtest prints on a
        // failure cannot mix into what is compared.
        const std::string text = out.Finish();
        const std::string errText = err.Finish();
        EXPECT_EQ(handle, nullptr);
        // The empty check comes first because back() on an empty string is undefined, and the
        // unknown URI case expects no output at all.
        if (!c.expectedStdout.empty() && c.expectedStdout.back() == '*')
        {
            const std::string prefix = c.expectedStdout.substr(0, c.expectedStdout.size() - 1);
            // rfind with position 0 looks only at the start of the text, so the result is 0
            // exactly when the text begins with the prefix. The single newline then shows that one
            // message was printed.
            EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        }
        else
        {
            EXPECT_EQ(text, c.expectedStdout);
        }
        if (!c.withMap)
        {
            EXPECT_EQ(errText, "Missing feature <" LV2_URID__map ">\n");
        }
    }
}

TEST(Registration, MissingMapGoesThroughTheHostLogWhenThereIsOne)
{
    FakeHost host;
    host.withMap = false;
    const LV2_Descriptor* d = DescriptorFor("urn:vorn-test:plain");
    // The capture only keeps the printed error out of the test output; its text is not compared
    // here.
    CaptureFd out(1);
    EXPECT_EQ(d->instantiate(d, 48000, "/b", host.Features()), nullptr);
    out.Finish();
    ASSERT_EQ(host.logLines.size(), 1u);
    EXPECT_EQ(host.logLines[0].text, "Missing feature <" LV2_URID__map ">\n");
    // Without urid:map no log type can be turned into a URID, so the line arrives with type 0,
    // which LV2 never uses for a mapped URI.
    EXPECT_EQ(host.logLines[0].type, 0u);
}

TEST(Registration, CallbacksSurviveWhatRealHostsPass)
{
    FakeHost host;
    host.withNullEntries = true;  // as one file-processing host does
    host.withLog = false;
    host.withUnmap = false;
    const LV2_Descriptor* d = DescriptorFor("urn:vorn-test:plain");
    LV2_Handle h = d->instantiate(d, 44100, "/bundle/", host.Features());
    ASSERT_NE(h, nullptr);
    auto* probe = static_cast<PlainProbe*>(h);
    // Each of these features is optional: when the host leaves it out, the member stays null and
    // instantiation still succeeds.
    EXPECT_FALSE(probe->HasUnmap());
    EXPECT_FALSE(probe->HasLog());
    EXPECT_FALSE(probe->HasSchedule());
    EXPECT_FALSE(probe->HasOptions());
    EXPECT_EQ(probe->SampleRate(), 44100);
    EXPECT_EQ(probe->BundlePath(), "/bundle/");
    EXPECT_EQ(probe->Magic(), Lv2Plugin::MAGIC_VALUE);
    EXPECT_EQ(probe->ControlIn(), nullptr);
    EXPECT_EQ(probe->NotifyOut(), nullptr);
    // A null port pointer and a block of 0 frames are both legal in LV2. Both calls have to reach
    // the plug-in, which is why one connect and two runs are counted below.
    d->connect_port(h, 0, nullptr);
    d->activate(h);
    d->run(h, 0);
    d->run(h, 64);
    d->deactivate(h);
    EXPECT_EQ(probe->connects, 1);
    EXPECT_EQ(probe->activates, 1);
    EXPECT_EQ(probe->runs, 2);
    EXPECT_EQ(probe->deactivates, 1);
    d->cleanup(h);
    // Cleaning up a null handle has to return quietly.
    d->cleanup(nullptr);
}

TEST(Registration, RatesOutsideTheSupportedRangeAreRefusedAndLogged)
{
    FakeHost host;
    const LV2_Descriptor* d = DescriptorFor("urn:vorn-test:plain");
    // Every ordered comparison with NaN is false, so a check that only asks whether the rate is
    // below or above a limit would let it in. 7999.9 and 384000.5 lie just outside the range, and
    // the second would pass if it were first cut to the integer 384000.
    const double refused[] = {-48000, 0, NAN, INFINITY, -INFINITY, 1e300, 7999.9, 384000.5};
    for (double rate : refused)
    {
        SCOPED_TRACE(rate);
        // Cleared for each rate, so that the count of one line below belongs to this attempt
        // alone.
        host.logLines.clear();
        CaptureFd out(1);
        EXPECT_EQ(d->instantiate(d, rate, "/b", host.Features()), nullptr);
        const std::string text = out.Finish();
        EXPECT_EQ(text.rfind("Error creating plugin urn:vorn-test:plain:Sample rate ", 0), 0u) << text;
        ASSERT_EQ(host.logLines.size(), 1u);
        EXPECT_EQ(host.logLines[0].type, host.Map(LV2_LOG__Error));
        EXPECT_NE(host.logLines[0].text.find("outside 8000 to 384000 Hz"), std::string::npos) << host.logLines[0].text;
    }
    // Both limits belong to the range, so 8000 and 384000 themselves have to be accepted.
    for (double rate : {8000.0, 22050.0, 384000.0})
    {
        LV2_Handle h = d->instantiate(d, rate, "/b", host.Features());
        EXPECT_NE(h, nullptr) << rate;
        d->cleanup(h);
    }
}

// Run executes with denormals flushed and read as zero, and hands the caller its own
// control word back, whatever it was and even when the plug-in throws.
TEST(Registration, RunFlushesDenormalsAndRestoresTheCallersControlWord)
{
    FakeHost host;
    const LV2_Descriptor* d = DescriptorFor("urn:vorn-test:plain");
    LV2_Handle h = d->instantiate(d, 48000, "/b", host.Features());
    ASSERT_NE(h, nullptr);
    auto* probe = static_cast<PlainProbe*>(h);
    const unsigned original = FloatingPointControlWord();
    // Bits 13 and 14 of the SSE control word select the rounding mode, and both set means toward
    // zero.
    const unsigned kRoundTowardZero = 0x6000;
    // The first word has the flush bits clear, the second has them set already, and the third adds
    // another rounding mode. The second would expose a run that simply clears the bits on return,
    // the third one that writes a fixed word instead of adding to the caller's.
    const unsigned callerWords[] = {original & ~kFlushDenormalsBits, original | kFlushDenormalsBits,
                                    (original & ~kFlushDenormalsBits) | kRoundTowardZero};
    for (unsigned caller : callerWords)
    {
        for (bool throws : {false, true})
        {
            SCOPED_TRACE(testing::Message() << std::hex << caller << (throws ? " throwing" : ""));
            probe->throwInRun = throws;
            _mm_setcsr(caller);
            // An exception must not leave this call. If it did, the line that puts the original
            // control word back would be skipped.
            d->run(h, 64);
            const unsigned after = FloatingPointControlWord();
            // Put back before the expectations, so that gtest and the next round do not work under
            // the altered control word.
            _mm_setcsr(original);
            EXPECT_EQ(after, caller);
            // The flush bits are added to the caller's word and its other bits stay as they were,
            // the rounding mode among them.
            EXPECT_EQ(probe->controlWordInRun, caller | kFlushDenormalsBits);
            EXPECT_TRUE(probe->subnormalReadAsZero);
        }
    }
    d->cleanup(h);
}

TEST(Registration, ACorruptInstanceIsNotCalled)
{
    FakeHost host;
    const LV2_Descriptor* d = DescriptorFor("urn:vorn-test:plain");
    LV2_Handle h = d->instantiate(d, 48000, "/b", host.Features());
    auto* probe = static_cast<PlainProbe*>(h);
    // Corrupted only after instantiation succeeded, so it is the check in each callback that is
    // tested here, and not the one CorruptProbe meets while being created.
    probe->CorruptMagic();
    d->activate(h);
    d->run(h, 64);
    d->deactivate(h);
    EXPECT_EQ(probe->activates + probe->runs + probe->deactivates, 0);
    d->cleanup(h);
}

TEST(Registration, DefaultStateSucceedsWithStateAndStoresNothing)
{
    FakeHost host;
    int calls = 0;
    // A lambda converts to a C function pointer only if it captures nothing, so the counter
    // travels through the handle argument.
    auto store = [](LV2_State_Handle h, uint32_t, const void*, size_t, uint32_t, uint32_t) {
        ++*static_cast<int*>(h);
        return LV2_STATE_SUCCESS;
    };
    auto retrieve = [](LV2_State_Handle h, uint32_t, size_t*, uint32_t*, uint32_t*) -> const void* {
        ++*static_cast<int*>(h);
        return nullptr;
    };
    const LV2_Descriptor* sd = DescriptorFor("urn:vorn-test:stateful");
    LV2_Handle sh = sd->instantiate(sd, 48000, "/b", host.Features());
    auto* state = static_cast<const LV2_State_Interface*>(sd->extension_data(LV2_STATE__interface));
    EXPECT_EQ(state->save(sh, store, &calls, 0, nullptr), LV2_STATE_SUCCESS);
    EXPECT_EQ(state->restore(sh, retrieve, &calls, 0, nullptr), LV2_STATE_SUCCESS);
    // Saving and restoring report success without a single call to store or retrieve.
    EXPECT_EQ(calls, 0);

    const LV2_Descriptor* pd = DescriptorFor("urn:vorn-test:plain");
    LV2_Handle ph = pd->instantiate(pd, 48000, "/b", host.Features());
    // The plain descriptor offers no state interface, so the static functions are called directly
    // to see that they refuse an instance without state.
    EXPECT_EQ(Lv2Plugin::save(ph, store, &calls, 0, nullptr), LV2_STATE_ERR_NO_FEATURE);
    EXPECT_EQ(Lv2Plugin::restore(ph, retrieve, &calls, 0, nullptr), LV2_STATE_ERR_NO_FEATURE);
    sd->cleanup(sh);
    pd->cleanup(ph);
}
