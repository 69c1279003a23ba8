/*
 * Runs the port generator's checks and writers on small constant port tables and compares the
 * results with expected text. Validator findings are searched for fragments, while the Turtle,
 * manifest, list and header output is mostly searched for exact snippets, tabs and newlines
 * included, so a layout change in a writer shows up here as well. Several tests share kGood, whose
 * port order, port kinds and notify size reappear as expected indices, counts and byte sizes. A
 * second pair, kStereo and kMono, shares one port array to cover tables built from the first ports
 * of another.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "framework/Uris.h"
#include "framework/portgen/HeaderWriter.h"
#include "framework/portgen/PortGroups.h"
#include "framework/portgen/PortTable.h"
#include "framework/portgen/TurtleWriter.h"
#include "framework/portgen/Validate.h"

using namespace vorn::portgen;

namespace {

// Matches by substring, so a test pins only the telling part of a message and the wording around
// it may change. An empty list gives false, and extra findings do not matter; tests that forbid
// those check the list's size instead.
bool AnyContains(const std::vector<std::string>& findings, const std::string& needle)
{
    for (auto& f : findings)
        if (f.find(needle) != std::string::npos)
            return true;
    return false;
}

// The values 0 to 2 are whole and include the 1.0 that kGoodPorts picks as default, as an
// enumeration port needs.
constexpr ScalePoint kShapes[] = {{0, "Sine"}, {1, "Triangle"}, {2, "Square"}};

// Position is the port index: gain is 2, shape 3 and notify 7, and the header, Turtle and
// static_assert expectations below rely on that. Append rather than insert, and update the port
// count of 8 when the list grows. The notify size adds up to 160, exactly what kGoodProps needs.
constexpr Port kGoodPorts[] = {
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    ControlIn("gain", "Gain", -60.0f, 0.0f, 30.0f, Unit::Db),
    Choice("shape", "Shape", kShapes, 1.0f),
    Toggle("bypass", "Bypass"),
    ControlOut("level", "Level", -60.0f, -60.0f, 10.0f, Unit::Db),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", 16 + 72 + 64 + 8),
};
// The two strings end up in generated code: the second becomes the namespace, as the header test
// shows with "namespace test_good {".
constexpr PortTable kGoodTable{"TestGood", "test_good", kGoodPorts};
// One property is read-write and the other only readable, so the Turtle must list file under both
// patch:writable and patch:readable but level under patch:readable alone. The path's capacity of 8
// fills the 8 bytes beyond the fixed 64.
constexpr Property kGoodProps[] = {
    {VORN_URI_BASE "/plugins/vorn-volume#file", "File", ValueType::Path, kReadWrite, 8},  // 64 + 8
    {VORN_URI_BASE "/plugins/vorn-volume#level", "Level", ValueType::Float, kReadable},   // 64 + 8
};
// Bundle lists hold pointers to plug-ins, so this sample needs static storage, which namespace
// scope gives it.
constexpr Plugin kGood{VORN_PLUGIN_URI("vorn-volume"), "Volume", PluginClass::Amplifier, kGoodTable, kGoodProps};

}  // namespace

// The event sizes the generator budgets must be the sizes the framework writes
// (a 5-character path event is 72 bytes, a 3-float vector event 88 bytes).
TEST(PortGen, PatchSetEventSizesMatchTheFrameworkWriter)
{
    // The capacity counts the terminating zero: 5 characters make 6 bytes, padded to 8, and 64 + 8
    // = 72.
    EXPECT_EQ(PatchSetEventBytes(ValueType::Path, 6), 72u);
    // An LV2 vector body starts with 8 bytes of element size and type, so three floats take 8 + 12
    // = 20 bytes, padded to 24, and 64 + 24 = 88.
    EXPECT_EQ(PatchSetEventBytes(ValueType::FloatVector, 3), 88u);
    // A 4-byte float is padded to 8 bytes, so it costs the same as a double. Fixed-size types pass
    // a capacity of 0.
    EXPECT_EQ(PatchSetEventBytes(ValueType::Float, 0), 72u);
    EXPECT_EQ(PatchSetEventBytes(ValueType::Double, 0), 72u);
    // One byte past a multiple of 8 costs a whole further step: 9 is padded to 16, giving 64 + 16
    // = 80.
    EXPECT_EQ(PatchSetEventBytes(ValueType::String, 9), 80u);
    // The 16 bytes count once, then each of the two readable properties adds one event, on the
    // basis that both may be sent in the same block.
    EXPECT_EQ(RequiredNotifyBytes(kGood), 16u + 72u + 72u);
}

// The baseline for the tests that reuse kGood or its parts: if this one fails, look here first,
// because their tables then carry findings of their own. The failure message shows the first
// finding.
TEST(PortGen, GoodTableHasNoFindings)
{
    auto f = ValidatePlugin(kGood);
    EXPECT_TRUE(f.empty()) << (f.empty() ? "" : f.front());
}

// Tests both sides of the limit, 159 bytes refused and 160 accepted, so an off-by-one in the
// comparison cannot slip through.
TEST(PortGen, NotifySizeIsCheckedAtTheExactBoundary)
{
    // A table refers to its port array instead of copying it. The array must therefore be static:
    // the address of an ordinary local is no constant expression, and the constexpr table would
    // not compile.
    static constexpr Port small[] = {AtomIn("control", "Control"), AtomOut("notify", "Notify", 16 + 72 + 72 - 1)};
    static constexpr PortTable t{"Small", "small", small};
    static constexpr Plugin p{VORN_PLUGIN_URI("vorn-volume"), "Volume", PluginClass::Utility, t, kGoodProps};
    // The message has to carry both numbers, declared and needed, so whoever reads the failed
    // build knows which size to enter.
    EXPECT_TRUE(AnyContains(ValidatePlugin(p), "declares 159 bytes but one block may need 160"));

    static constexpr Port exact[] = {AtomIn("control", "Control"), AtomOut("notify", "Notify", 16 + 72 + 72)};
    static constexpr PortTable te{"Exact", "exact", exact};
    static constexpr Plugin pe{VORN_PLUGIN_URI("vorn-volume"), "Volume", PluginClass::Utility, te, kGoodProps};
    // Asks for no findings at all, which also shows that a table with nothing but the two atom
    // ports is acceptable.
    EXPECT_TRUE(ValidatePlugin(pe).empty());
}

// Pairs a faulty port with a fragment of the finding it must cause.
struct BadPortCase
{
    Port port;
    const char* finding;
};

// Covers the rules that can be judged from a single port. A row passes when its fragment is among
// the findings, so a port that breaks two rules at once is fine.
TEST(PortGen, BadPortsAreReported)
{
    // Two points with value 0, for the rule that scale point values are unique within a port.
    static constexpr ScalePoint dup[] = {{0, "A"}, {0, "B"}};
    // Serves two rules. With a range of 0 to 5 both points fit, but the default 1 is neither 0 nor
    // 5; with a range of 0 to 1 the point 5 lies outside.
    static constexpr ScalePoint outside[] = {{0, "A"}, {5, "B"}};
    // ControlIn takes minimum, default, maximum in that order, so 0, 2, 1 puts the default above
    // the maximum, and 0, 1, 10 with the logarithmic flag fails on its zero minimum. The last two
    // rows fill in Port directly to get an audio port with a range and a trigger without the
    // toggled flag.
    const BadPortCase cases[] = {
        {ControlIn("Gain", "Gain", 0, 0, 1), "snake_case"},
        {ControlIn("gain_", "Gain", 0, 0, 1), "snake_case"},
        {ControlIn("gain", "", 0, 0, 1), "name is empty"},
        {ControlIn("gain", "A name that is far too long to fit a host's port list", 0, 0, 1), "longer than 40"},
        {ControlIn("gain", "Gain", 0, 2, 1), "outside"},
        {ControlIn("gain", "Gain", 1, 1, 1), "minimum must be below maximum"},
        {ControlIn("gain", "Gain", 0, 0.5f, 1, Unit::None, kInteger), "integer port needs whole"},
        {ControlIn("gain", "Gain", 0, 1, 10, Unit::Hz, kLogarithmic), "must not include zero"},
        {ControlIn("gain", "Gain", 0, 0, 2, Unit::None, kToggled), "toggle's range"},
        {ControlIn("mode", "Mode", 0, 0, 1, Unit::None, kEnumeration), "needs scale points"},
        {ControlIn("mode", "Mode", 0, 1, 5, Unit::None, kEnumeration, outside), "default must be one of"},
        {ControlIn("mode", "Mode", 0, 0, 1, Unit::None, 0, dup), "value 0.000000 twice"},
        {ControlIn("mode", "Mode", 0, 0, 1, Unit::None, 0, outside), "outside the range"},
        {ControlIn("gain", "Gain", 0, __builtin_nanf(""), 1), "finite"},
        {AtomOut("notify", "Notify", 0), "needs a minimum buffer size"},
        {Port{PortType::Audio, Direction::Input, "in", "In", 0, 0, 1}, "only control ports carry a range"},
        {Port{PortType::Control, Direction::Input, "b", "B", 0, 0, 1, Unit::None, kTrigger}, "also be toggled"},
    };
    for (const auto& c : cases)
    {
        auto f = ValidatePort(c.port);
        // The loop carries on after a failure, so the message names the port and the expected
        // fragment to tell the rows apart.
        EXPECT_TRUE(AnyContains(f, c.finding)) << "port '" << c.port.symbol << "' expected: " << c.finding;
    }
}

// Covers faults that show only when a plug-in's ports, URI and properties are looked at together.
TEST(PortGen, PluginLevelFaultsAreReported)
{
    // The ports differ in direction and name but share a symbol: symbols must be unique over the
    // whole table, not per direction.
    static constexpr Port twice[] = {AudioIn("in", "In"), AudioOut("in", "Out")};
    static constexpr PortTable tTwice{"Twice", "twice", twice};
    EXPECT_TRUE(AnyContains(ValidatePlugin(Plugin{VORN_PLUGIN_URI("vorn-volume"), "V", PluginClass::Utility, tTwice}),
                            "'in' is used twice"));

    static constexpr Port audioOnly[] = {AudioIn("in", "In"), AudioOut("out", "Out")};
    static constexpr PortTable tAudio{"Audio", "audio", audioOnly};
    // kGoodProps holds a writable and a readable property, so a table without atom ports must give
    // two separate findings, one for each missing direction.
    auto noAtoms =
        ValidatePlugin(Plugin{VORN_PLUGIN_URI("vorn-volume"), "V", PluginClass::Utility, tAudio, kGoodProps});
    EXPECT_TRUE(AnyContains(noAtoms, "writable properties need an atom input"));
    EXPECT_TRUE(AnyContains(noAtoms, "readable properties need an atom output"));

    // Reuses the audio-only table without properties, so the atom port rules have nothing to
    // object to and the URI is the fault under test.
    EXPECT_TRUE(AnyContains(ValidatePlugin(Plugin{"http://example.org/x", "V", PluginClass::Utility, tAudio}),
                            "not under https://vornkit.org/"));

    // One fault per entry: a path without a capacity, a URI outside the base, and an integer with
    // a capacity although its size is fixed.
    static constexpr Property badProps[] = {
        {VORN_URI_BASE "/p#a", "A", ValueType::Path, kReadable, 0},
        {"urn:elsewhere#b", "B", ValueType::Float, kWritable},
        {VORN_URI_BASE "/p#c", "C", ValueType::Int, kReadable, 12},
    };
    // kGoodTable has both atom ports, so these properties are not also reported for lacking a port
    // to travel through.
    auto props =
        ValidatePlugin(Plugin{VORN_PLUGIN_URI("vorn-volume"), "V", PluginClass::Utility, kGoodTable, badProps});
    EXPECT_TRUE(AnyContains(props, "needs its largest size"));
    EXPECT_TRUE(AnyContains(props, "<urn:elsewhere#b>: URI is not under our base"));
    EXPECT_TRUE(AnyContains(props, "capacity given for a fixed-size type"));
}

TEST(PortGen, ShippedBundleTakesOnlyRegisteredUris)
{
    // The URI lies under the library's base, so the prefix rule accepts it and only the list of
    // registered URIs can turn it down.
    static constexpr Plugin stray{VORN_URI_BASE "/plugins/vorn-unknown", "Stray", PluginClass::Utility, kGoodTable};
    // The stray plug-in sits in both bundles to trigger the duplicate rule across bundles. It also
    // shares kGoodTable with kGood, which breaks the rule of one table per URI, so the checks
    // below look for single findings and not for an exact list.
    std::vector<BundlePlugins> bundles{{"main", {&kGood, &stray}}, {"test", {&stray}}};
    auto f = ValidateBundles(bundles);
    EXPECT_TRUE(AnyContains(f, "<" VORN_URI_BASE "/plugins/vorn-unknown>: not one of the library's plug-in URIs"));
    EXPECT_TRUE(AnyContains(f, "URI declared twice"));
    // The counterpart: a registered URI in the same bundle must not be reported, or the rule would
    // reject everything.
    EXPECT_FALSE(AnyContains(f, "<" VORN_URI_BASE "/plugins/vorn-volume>: not one of"));
}

// Numbers are written with as few digits as still give the same float: 0.1f becomes "0.1", not the
// longer decimal expansion of its binary value, while 0.333333343f needs eight digits.
TEST(PortGen, NumbersReadBackAsTheSameFloat)
{
    // Whole values keep a ".0" because Turtle reads bare digits as an integer. With an exponent
    // the point can go, as in "1e-05", since the exponent alone marks a floating-point number.
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0.0"},        {-60.0f, "-60.0"},    {0.5f, "0.5"},
        {0.1f, "0.1"},        {1e-5f, "1e-05"},     {20000.0f, "20000.0"},
        {440.0f, "440.0"},    {2.5e10f, "2.5e+10"}, {0.333333343f, "0.33333334"},
        {1.5e-7f, "1.5e-07"},
    };
    for (auto& [v, text] : cases)
        EXPECT_EQ(TurtleNumber(v), text);
}

TEST(PortGen, TurtleDescribesPortsPropertiesAndFeatures)
{
    const std::string ttl = PluginTurtle(kGood);
    // Multi-line snippets pin the order of statements as well as their text. The " ;" straight
    // after the file property under patch:writable proves that the read-only level is not listed
    // there, and 160 is the notify size from kGoodPorts.
    for (const char* needle : {
             "a lv2:Plugin , lv2:AmplifierPlugin",
             "lv2:requiredFeature urid:map ;",
             "doap:license <http://opensource.org/licenses/isc> ;",
             "doap:maintainer [\n\t\tfoaf:name \"Vornkit developers\" ;",
             "lv2:minorVersion ",
             "lv2:microVersion ",
             "lv2:index 2 ;\n\t\tlv2:symbol \"gain\" ;\n\t\tlv2:name \"Gain\" ;\n\t\tlv2:default 0.0 ;\n"
             "\t\tlv2:minimum -60.0 ;\n\t\tlv2:maximum 30.0 ;\n\t\tunits:unit units:db ;",
             "lv2:portProperty lv2:integer , lv2:enumeration",
             "[ rdfs:label \"Triangle\" ; rdf:value 1.0 ]",
             "atom:supports patch:Message",
             "rsz:minimumSize 160",
             "patch:writable <" VORN_URI_BASE "/plugins/vorn-volume#file> ;",
             "patch:readable <" VORN_URI_BASE "/plugins/vorn-volume#file> ,\n\t\t<" VORN_URI_BASE
             "/plugins/vorn-volume#level> ;",
             "rdfs:range atom:Path",
         })
        EXPECT_NE(ttl.find(needle), std::string::npos) << "missing: " << needle << "\n" << ttl;
    EXPECT_NE(ttl.find("lv2:hardRTCapable"), std::string::npos) << "a plug-in whose run never waits claims it";
    // A plug-in without worker actions promises neither the worker nor any extension data.
    for (const char* absent : {"state:interface", "work:schedule", "work:interface", "lv2:extensionData"})
        EXPECT_EQ(ttl.find(absent), std::string::npos) << absent;

    // Has no properties but sets the sixth field and three use flags, so the state, worker and
    // file features checked below cannot stem from a property.
    static constexpr Plugin stateful{VORN_PLUGIN_URI("vorn-player"),
                                     "Player",
                                     PluginClass::Utility,
                                     kGoodTable,
                                     {},
                                     true,
                                     kUsesFileBrowser | kUsesFileMetadata | kUsesWorker};
    const std::string s = PluginTurtle(stateful);
    // Both interfaces must appear in one statement and in this order; the kGood check above
    // demands that neither is there.
    EXPECT_NE(s.find("lv2:extensionData work:interface , state:interface ;"), std::string::npos);
    EXPECT_NE(s.find("\t\twork:schedule ,"), std::string::npos);
    EXPECT_NE(s.find("state:mapPath"), std::string::npos);
    // The feature URIs come from the framework's constants, so the Turtle is held to the same
    // strings the framework's own code can use.
    EXPECT_NE(s.find(std::string("<") + vorn::uris::kFileBrowserFeature + ">"), std::string::npos);
    EXPECT_NE(s.find(std::string("<") + vorn::uris::kFileMetadataFeature + ">"), std::string::npos);
}

// Paired channels are grouped the way hosts that wrap channels by group need:
// each layout the shipped tables use, written as "kind symbol:ports" per group.
TEST(PortGen, PairedChannelsAreGrouped)
{
    // One port a side forms no group at all, hence the empty expectation in the case list.
    static constexpr Port kMono[] = {AudioIn("in", "In"), AudioOut("out", "Out")};
    static constexpr Port kStereo[] = {AudioIn("in_l", "In L"), AudioOut("out_l", "Out L"), AudioIn("in_r", "In R"),
                                       AudioOut("out_r", "Out R")};
    // Here the left channels have no suffix: "in" pairs with "in_r" just as "in_l" would. This
    // lets a mono twin use the first ports of the same array.
    static constexpr Port kTwin[] = {AudioIn("in", "In"), AudioOut("out", "Out"), AudioIn("in_r", "In R"),
                                     AudioOut("out_r", "Out R")};
    // The single input gets a mono group here, unlike in the plain mono layout, because the
    // outputs form a stereo group beside it.
    static constexpr Port kWidening[] = {AudioIn("in", "In"), AudioOut("out_l", "Out L"),
                                         AudioOut("out_r", "Out R", kConnectionOptional)};
    // Numbered inputs carry no left or right, so they are grouped as discrete channels, while the
    // outputs still pair up.
    static constexpr Port kTwoInputs[] = {AudioIn("in_1", "In 1"), AudioIn("in_2", "In 2"), AudioOut("out_l", "Out L"),
                                          AudioOut("out_r", "Out R")};
    struct Case
    {
        const char* layout;
        std::span<const Port> ports;
        const char* groups;
    };
    // The group order is part of the expectation: stereo groups come first even when their ports
    // have higher indices, as in "stereo out:1,2 mono in:0 ".
    const Case cases[] = {
        {"mono", kMono, ""},
        {"stereo", kStereo, "stereo in:0,2 stereo out:1,3 "},
        {"prefix twin", kTwin, "stereo in:0,2 stereo out:1,3 "},
        {"mono to stereo", kWidening, "stereo out:1,2 mono in:0 "},
        {"two inputs to stereo", kTwoInputs, "stereo out:2,3 discrete in:0,1 "},
    };
    for (const Case& c : cases)
    {
        const PortTable table{"T", "t", c.ports};
        std::string got;
        for (const PortGroup& g : AudioPortGroups(table))
        {
            // Any kind other than Stereo or Mono is printed as discrete, so a new kind needs its
            // own branch here to be told apart.
            got += g.kind == PortGroup::Stereo ? "stereo " : g.kind == PortGroup::Mono ? "mono " : "discrete ";
            got += g.symbol + ":";
            for (std::size_t k = 0; k < g.ports.size(); ++k)
            {
                if (k)
                    got += ',';
                got += std::to_string(g.ports[k]);
            }
            // A space follows each group, the last one too, which is why the expected strings end
            // in a space.
            got += ' ';
        }
        EXPECT_EQ(got, c.groups) << c.layout;
        // None of these layouts may count as lopsided; a null result means that no right channel
        // lacks its partner.
        EXPECT_EQ(UnpairedRightChannel(table), nullptr) << c.layout;
    }

    // The Turtle: groups, the main ones, and each channel's group and position.
    static constexpr PortTable kStereoTable{"TestStereo", "test_stereo", kTwin};
    static constexpr Plugin kStereoPlugin{VORN_PLUGIN_URI("vorn-volume"), "Volume", PluginClass::Amplifier,
                                          kStereoTable};
    const std::string ttl = PluginTurtle(kStereoPlugin);
    // Group URIs are the plug-in's URI plus "#group_" and the group's symbol. The port "in" must
    // be designated left although its symbol does not say so, because "in_r" makes it half of a
    // pair.
    for (const char* needle : {
             "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .",
             "<" VORN_URI_BASE "/plugins/vorn-volume#group_in>\n\ta pg:StereoGroup , pg:InputGroup ;\n"
             "\tlv2:symbol \"in\" ;\n\trdfs:label \"In\" .",
             "pg:mainInput <" VORN_URI_BASE "/plugins/vorn-volume#group_in> ;",
             "pg:mainOutput <" VORN_URI_BASE "/plugins/vorn-volume#group_out> ;",
             "lv2:symbol \"in\" ;\n\t\tlv2:name \"In\" ;\n\t\tpg:group <" VORN_URI_BASE
             "/plugins/vorn-volume#group_in> ;\n\t\tlv2:designation pg:left ;",
             "lv2:symbol \"out_r\" ;\n\t\tlv2:name \"Out R\" ;\n\t\tpg:group <" VORN_URI_BASE
             "/plugins/vorn-volume#group_out> ;\n\t\tlv2:designation pg:right ;",
         })
        EXPECT_NE(ttl.find(needle), std::string::npos) << "missing: " << needle << "\n" << ttl;
    // A plug-in with one audio port a side has no group and names no prefix for them.
    EXPECT_EQ(PluginTurtle(kGood).find("pg:"), std::string::npos);

    // A right channel without its left one is refused.
    static constexpr Port kLopsided[] = {AudioIn("in", "In"), AudioOut("out", "Out"), AudioIn("side_r", "Side R")};
    static constexpr PortTable kLopsidedTable{"TestLopsided", "test_lopsided", kLopsided};
    static constexpr Plugin kLopsidedPlugin{VORN_PLUGIN_URI("vorn-volume"), "Volume", PluginClass::Amplifier,
                                            kLopsidedTable};
    EXPECT_TRUE(AnyContains(ValidatePlugin(kLopsidedPlugin), "audio port 'side_r' has no left channel"));
}

// A plug-in whose run may wait for its own threads does not claim to be safe
// where waiting is fatal.
TEST(PortGen, OnlyPluginsWhoseRunNeverWaitsClaimHardRealTime)
{
    // Repeats kGood's first five fields; the last field, RunWaits::OnOwnThreads, is what should
    // withdraw the claim.
    static constexpr Plugin waits{
        VORN_PLUGIN_URI("vorn-volume"), "Volume", PluginClass::Amplifier, kGoodTable, kGoodProps, false, 0, 0,
        RunWaits::OnOwnThreads};
    const std::string ttl = PluginTurtle(waits);
    // Searches without the "lv2:" prefix so that no mention in any form gets by. The next check
    // makes sure that the list of optional features survives without that entry.
    EXPECT_EQ(ttl.find("hardRTCapable"), std::string::npos) << ttl;
    EXPECT_NE(ttl.find("lv2:optionalFeature urid:unmap"), std::string::npos) << ttl;
}

TEST(PortGen, ManifestNamesThePlaceholderBinaryAndEachTurtleFile)
{
    const Plugin* list[] = {&kGood};
    const std::string m = ManifestTurtle(list);
    // The binary's name stays a literal @VORN_BINARY@ in the generator's output, so the manifest
    // text does not depend on it.
    EXPECT_NE(m.find("<" VORN_URI_BASE "/plugins/vorn-volume>\n\ta lv2:Plugin ;\n\tlv2:binary <@VORN_BINARY@> ;\n"
                     "\trdfs:seeAlso <vorn-volume.ttl> ."),
              std::string::npos)
        << m;
    // A tab-separated line per plug-in, so field order matters to whatever reads it. After the URI
    // and file name come 8 ports, one audio input, one audio output and three control inputs
    // (gain, shape and bypass); the level output is not among those three.
    EXPECT_EQ(PluginList(list), VORN_URI_BASE "/plugins/vorn-volume\tvorn-volume.ttl\t8\t1\t1\t3\t2\t0\tVolume\n");
}

TEST(PortGen, GeneratedHeaderNamesEveryPortIndex)
{
    // Each underscore is dropped and the next letter capitalised after a leading k, so "in_l"
    // gives kInL; a digit is kept as it is, so "level_1" gives kLevel1.
    EXPECT_EQ(ConstantName("in_l"), "kInL");
    EXPECT_EQ(ConstantName("level_1"), "kLevel1");
    EXPECT_EQ(ConstantName("gain"), "kGain");
    const std::string h = PortHeader(kGoodTable, "plugins/x/TestGood.ports.h");
    EXPECT_NE(h.find("#include \"plugins/x/TestGood.ports.h\""), std::string::npos);
    EXPECT_NE(h.find("namespace test_good {"), std::string::npos);
    // Two neighbouring enumerators in one snippet show that the values follow the array order
    // without a gap.
    EXPECT_NE(h.find("        kGain = 2,\n        kShape = 3,"), std::string::npos) << h;
    EXPECT_NE(h.find("kPortCount = 8;"), std::string::npos);
}

// The lookup plug-in code uses for a port index, evaluated at compile time.
static_assert(PortIndex(kGoodTable, "notify") == 7);
// The first port's index is 0, so zero is a real result and must not be read as "not found".
static_assert(PortIndex(kGoodTable, "in") == 0);

TEST(PortGen, GeneratedBaseHoldsEachPortAsItsKindSays)
{
    // One port for each kind of generated member, plus two overrides: As makes a toggle a ranged
    // port from 0 to 1, and Unclamped adds a final false to the ranged port's arguments.
    static constexpr Port ports[] = {
        AudioIn("in_l", "In L"),
        AudioOut("out_l", "Out L"),
        ControlIn("gain", "Gain", -60.0f, 0.0f, 30.0f, Unit::Db),
        Toggle("bypass", "Bypass"),
        Button("stop", "Stop"),
        As(Toggle("enable", "Enable"), Member::Ranged),
        ControlOut("level", "Level", -60.0f, -60.0f, 10.0f, Unit::Db),
        AtomIn("control", "Control"),
        AtomOut("notify", "Notify", 4096),
        Unclamped(ControlIn("time", "Time", 0.0f, 10.0f, 100.0f, Unit::Ms)),
    };
    static constexpr PortTable table{"TestBase", "test_plugin", ports, "VornTestBase"};
    const std::string h = BaseHeader(table, false);
    // The generated ranged ports take minimum, maximum, default, while ControlIn takes minimum,
    // default, maximum: time is declared 0, 10, 100 and must come out as {0.0f, 100.0f, 10.0f,
    // false}. Swapping them would still compile, so these snippets guard the order.
    for (const char* needle : {
             "class VornTestBase : public plexa::lv2_plugin::Lv2Plugin, public TestBasePorts {",
             ": plexa::lv2_plugin::Lv2Plugin(sampleRate, bundlePath, features, false) {}",
             "const float* inL = nullptr;",
             "float* outL = nullptr;",
             "plexa::lv2_plugin::RangedInputPort gain{-60.0f, 30.0f, 0.0f};",
             "plexa::lv2_plugin::BooleanInputPort bypass;",
             "plexa::lv2_plugin::ButtonInputPort stop;",
             "plexa::lv2_plugin::RangedInputPort enable{0.0f, 1.0f, 0.0f};",
             "plexa::lv2_plugin::RangedInputPort time{0.0f, 100.0f, 10.0f, false};",
             "plexa::lv2_plugin::RateLimitedOutputPort level{-60.0f};",
             "case kBypass:\n                bypass.Connect(static_cast<const float*>(data));",
             "case kLevel:\n                level.Connect(static_cast<float*>(data));",
             "case kControl:\n                control = static_cast<LV2_Atom_Sequence*>(data);\n"
             "                controlIn = control;",
             "default:\n                LogError(\"Invalid port id\");",
             "level.PrepareUpdates(sampleRate);\n        controlIn = control;\n        notifyOut = notify;",
         })
        EXPECT_NE(h.find(needle), std::string::npos) << "missing: " << needle << "\n" << h;

    static constexpr Port plain[] = {AudioIn("in", "In"), AudioOut("out", "Out")};
    static constexpr PortTable global{"TestGlobal", "", plain, "VornGlobalBase"};
    // Passing true selects the base class with state, whose constructor call has no trailing
    // false, unlike the one expected above.
    const std::string g = BaseHeader(global, true);
    EXPECT_EQ(g.find("namespace"), std::string::npos) << "global scope";
    EXPECT_NE(g.find(": plexa::lv2_plugin::Lv2PluginWithState(sampleRate, bundlePath, features) {}"),
              std::string::npos);
    // With no atom ports in the table, both framework pointers must be set to null rather than
    // left unassigned.
    EXPECT_NE(g.find("controlIn = nullptr;\n        notifyOut = nullptr;"), std::string::npos);
}

TEST(PortGen, BaseMembersMayNotHideTheFrameworks)
{
    // The symbol is well formed, but as a member it becomes sampleRate, a name the framework's
    // class already has.
    static constexpr Port ports[] = {AudioIn("in", "In"), ControlIn("sample_rate", "Rate", 0, 1, 2)};
    static constexpr PortTable table{"Hiding", "hiding", ports, "HidingBase"};
    static constexpr Plugin plugin{VORN_PLUGIN_URI("vorn-volume"), "V", PluginClass::Utility, table};
    auto f = ValidatePlugin(plugin);
    // ASSERT ends the test here when there are no findings, since calling front() on an empty
    // vector is undefined.
    ASSERT_FALSE(f.empty());
    EXPECT_NE(f.front().find("'sample_rate' would hide a framework member"), std::string::npos);
    EXPECT_TRUE(AnyContains(ValidatePort(As(AudioIn("x", "X"), Member::Button)), "only a control input"));
}

namespace {

// A stereo plug-in and its mono twin, whose ports are the stereo one's first three.
constexpr Port kTwinPorts[] = {
    AudioIn("in", "In"),     AudioOut("out", "Out"),     ControlIn("level", "Level", -60.0f, 0.0f, 12.0f, Unit::Db),
    AudioIn("in_r", "In R"), AudioOut("out_r", "Out R"),
};
// Separate from the table of the same name inside PairedChannelsAreGrouped, which is local to that
// test.
constexpr PortTable kStereoTable{"TestTwinStereo", "twin", kTwinPorts};
// The port order makes this work: input, output and level come first and the right channels last.
// A port inserted among the first three would push level out of the mono table.
constexpr PortTable kMonoTable{"TestTwinMono", "twin", FirstPorts(kTwinPorts, 3)};
// The mono table is a view of the same array, not a copy, so an edit to a shared port reaches both
// twins. The table objects are still distinct, which the rule of one table per URI requires.
static_assert(kMonoTable.ports.size() == 3 && kMonoTable.ports.data() == kTwinPorts);
constexpr Plugin kStereo{VORN_PLUGIN_URI("vorn-tremolo"), "Tremolo", PluginClass::Modulator, kStereoTable};
constexpr Plugin kMono{VORN_PLUGIN_URI("vorn-tremolo-mono"), "Tremolo Mono", PluginClass::Modulator, kMonoTable};

// The port descriptions of a plug-in's Turtle, in index order.
std::vector<std::string> PortBlocks(const std::string& ttl)
{
    std::vector<std::string> blocks;
    // A port block opens with a bracket, a newline, two tabs and "a ", so the maintainer block,
    // which goes on with foaf:name, and the inline scale points do not match. Each block ends
    // before its closing bracket; if that were absent, substr would take the rest of the text.
    for (std::size_t at = ttl.find("[\n\t\ta "); at != std::string::npos; at = ttl.find("[\n\t\ta ", at + 1))
        blocks.push_back(ttl.substr(at, ttl.find("\n\t]", at) - at));
    return blocks;
}

}  // namespace

// The mono twin's Turtle describes exactly the stereo plug-in's first three
// ports, each as the stereo Turtle does, and its header names only them.
TEST(PortGen, APrefixTableDescribesItsTwinsFirstPorts)
{
    const std::vector<std::string> stereo = PortBlocks(PluginTurtle(kStereo));
    const std::vector<std::string> mono = PortBlocks(PluginTurtle(kMono));
    // The counts are asserted because the loop and the later check index both lists without
    // looking at their sizes.
    ASSERT_EQ(stereo.size(), 5u);
    ASSERT_EQ(mono.size(), 3u);
    // The same ports; only the stereo twin puts them in channel groups.
    auto ungrouped = [](std::string block) {
        // Erases from the newline before the match up to the next newline, so the whole line goes
        // and its neighbours stay intact. If the line is the last one, find gives npos and the
        // erase runs to the end of the block.
        for (const char* line : {"\n\t\tpg:group ", "\n\t\tlv2:designation pg:"})
            for (std::size_t at; (at = block.find(line)) != std::string::npos;)
                block.erase(at, block.find('\n', at + 1) - at);
        return block;
    };
    for (std::size_t i = 0; i < mono.size(); ++i)
    {
        EXPECT_EQ(mono[i], ungrouped(stereo[i])) << i;
        // Only ports 0 and 1, the left input and output, belong to a channel pair; level at index
        // 2 must have no group in the stereo Turtle either.
        EXPECT_EQ(stereo[i].find("pg:group") != std::string::npos, i < 2) << i;
    }
    EXPECT_NE(mono[2].find("lv2:index 2 ;\n\t\tlv2:symbol \"level\" ;"), std::string::npos) << mono[2];

    const Plugin* both[] = {&kStereo, &kMono};
    // Sharing ports through FirstPorts must pass every bundle check, and as the bundle is "main",
    // both URIs have to be registered ones.
    EXPECT_TRUE(ValidateBundles(std::vector<BundlePlugins>{{"main", {both[0], both[1]}}}).empty());
    EXPECT_EQ(PluginList(both),
              VORN_URI_BASE "/plugins/vorn-tremolo\tvorn-tremolo.ttl\t5\t2\t2\t1\t0\t0\tTremolo\n" VORN_URI_BASE
                            "/plugins/vorn-tremolo-mono\tvorn-tremolo-mono.ttl\t3\t1\t1\t1\t0\t0\tTremolo Mono\n");

    const std::string h = PortHeader(kMonoTable, "plugins/x/Twin.ports.h");
    EXPECT_NE(h.find("struct TestTwinMonoPorts {"), std::string::npos) << h;
    // The closing brace right after kLevel proves that it is the last enumerator, so no
    // stereo-only port has leaked in.
    EXPECT_NE(h.find("        kLevel = 2,\n    };"), std::string::npos) << h;
    EXPECT_NE(h.find("kPortCount = 3;"), std::string::npos) << h;
    EXPECT_EQ(h.find("kInR"), std::string::npos) << h;
}

// Each URI has its own table: two URIs on one table, or one URI with two
// tables, fail the build with the plug-in named.
TEST(PortGen, OneTablePerUri)
{
    static constexpr Plugin monoOnStereoTable{VORN_PLUGIN_URI("vorn-tremolo-mono"), "Tremolo Mono",
                                              PluginClass::Modulator, kStereoTable};
    const auto shared = ValidateBundles(std::vector<BundlePlugins>{{"main", {&kStereo, &monoOnStereoTable}}});
    // Exactly one finding: the plug-in that comes second is blamed and the first is only mentioned
    // as the table's owner. The assert also protects the access to shared[0].
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0],
              "plug-in <" VORN_URI_BASE "/plugins/vorn-tremolo-mono>: port table 'TestTwinStereo' is <" VORN_URI_BASE
              "/plugins/vorn-tremolo>'s already; give each URI a table of its own "
              "(FirstPorts builds one from the first ports of another)");

    // Uses a different table from kStereo, so the repeated URI is the fault under test, and the
    // two sit in different bundles to show that uniqueness reaches across them.
    static constexpr Plugin stereoAgain{VORN_PLUGIN_URI("vorn-tremolo"), "Tremolo", PluginClass::Modulator, kMonoTable};
    const auto twice = ValidateBundles(std::vector<BundlePlugins>{{"main", {&kStereo}}, {"test", {&stereoAgain}}});
    EXPECT_TRUE(AnyContains(twice, "<" VORN_URI_BASE "/plugins/vorn-tremolo>: URI declared twice"));
}
