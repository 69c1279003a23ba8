// Saved properties checked whole before a plug-in applies them: a string with
// its NUL and within its bound, the right atom type, a fixed-size value of
// exactly its size, a file that is a regular file (or not there yet). Each
// refusal is logged with the property's key; absent properties are not.
#include "framework/StateReader.h"

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "framework/tests/FakeHost.h"
#include "framework/tests/Probes.h"

namespace vorn::test {
namespace {

using plexa::lv2_plugin::StateReader;

constexpr const char* kKey = "urn:vorn-test:key";

// One stored property: its bytes, as a host's retrieve function hands them.
struct Stored
{
    // May be empty or lack its final NUL, since the tests also need malformed values.
    std::vector<char> bytes;
    LV2_URID type;
};

// Stands in for the host's retrieve callback, with the map itself as the handle. The returned
// pointer leads into the map, so it holds only until the entry is changed. Null means the property
// is absent, and the output arguments are then left alone.
const void* Retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    auto* stored = static_cast<std::map<uint32_t, Stored>*>(handle);
    const auto it = stored->find(key);
    if (it == stored->end())
        return nullptr;
    *size = it->second.bytes.size();
    *type = it->second.type;
    *flags = LV2_STATE_IS_POD;
    static const char none = 0;  // a value of size 0 still has an address
    // data() of an empty vector may be null, which the reader would take for an absent property
    // instead of one of size 0.
    return it->second.bytes.empty() ? &none : it->second.bytes.data();
}

// The NUL counts toward the size: "hello" gives 6 bytes with it and 5 without.
std::vector<char> Bytes(const std::string& text, bool withNul = true)
{
    std::vector<char> b(text.begin(), text.end());
    if (withNul)
        b.push_back('\0');
    return b;
}

class StateReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the features are handed to the plug-in, which takes them in its constructor.
        host.withLog = true;
        plugin = std::make_unique<PlainProbe>(48000, "/b", host.Features());
    }
    // Looks for the key between angle brackets, so a log line that does not name this property
    // does not count.
    bool Logged() const
    {
        for (const auto& line : host.logLines)
            if (line.text.find(std::string("<") + kKey + ">") != std::string::npos)
                return true;
        return false;
    }
    // Declared before the plug-in and so destroyed after it, because the plug-in was built from
    // this host's features.
    FakeHost host;
    std::unique_ptr<PlainProbe> plugin;
    std::map<uint32_t, Stored> stored;
};

TEST_F(StateReaderTest, TextsAreTakenWholeOrRefusedAndLogged)
{
    const LV2_URID string = host.Map(LV2_ATOM__String), path = host.Map(LV2_ATOM__Path),
                   integer = host.Map(LV2_ATOM__Int);
    // The limit passed below is 16 bytes with the NUL included: 15 characters make 16 bytes and
    // are accepted, 16 characters make 17 and are refused. The integer case allows paths as well,
    // to show that this admits no type beyond the two textual ones.
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        LV2_URID type;
        bool pathToo;
        bool accepted;
    } cases[] = {
        {"a string", Bytes("hello"), string, false, true},
        {"the longest string allowed", Bytes(std::string(15, 'x')), string, false, true},
        {"one byte too long", Bytes(std::string(16, 'x')), string, false, false},
        {"no NUL within its size", Bytes("hello", false), string, false, false},
        {"empty, no NUL at all", {}, string, false, false},
        {"a path where paths are taken", Bytes("/tmp/a"), path, true, true},
        {"a path where only strings are", Bytes("/tmp/a"), path, false, false},
        {"an integer", {1, 0, 0, 0}, integer, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.logLines.clear();
        stored = {{host.Map(kKey), {c.bytes, c.type}}};
        StateReader reader(*plugin, Retrieve, &stored);
        const auto text = reader.Text(kKey, 16, c.pathToo);
        EXPECT_EQ(text.has_value(), c.accepted);
        EXPECT_EQ(Logged(), !c.accepted);
        // An expectation that fails does not end the test, so the optional is checked again before
        // it is read.
        if (text)
        {
            // Building a string from the raw bytes needs a NUL among them, and each accepted case
            // has one.
            EXPECT_EQ(*text, std::string(c.bytes.data()));
        }
    }
    host.logLines.clear();
    // With the map empty Retrieve returns null, which is how a host reports a property that was
    // never saved.
    stored.clear();
    StateReader reader(*plugin, Retrieve, &stored);
    EXPECT_FALSE(reader.Text(kKey, 16).has_value());
    EXPECT_TRUE(host.logLines.empty()) << "an absent property is not an error";
}

TEST_F(StateReaderTest, FixedSizeValuesNeedTheirTypeAndSize)
{
    const LV2_URID floatType = host.Map(LV2_ATOM__Float);
    const float half = 0.5f;
    // The bytes of the float exactly as they lie in memory, since a stored value is compared by
    // size and type and then copied out.
    std::vector<char> exact(sizeof half);
    std::memcpy(exact.data(), &half, sizeof half);
    // A float takes 4 bytes. The short case has 2, the long one 9 with its NUL, and the last has
    // the right size but the type of an integer.
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        LV2_URID type;
        bool accepted;
    } cases[] = {
        {"a float", exact, floatType, true},
        {"cut short", {exact[0], exact[1]}, floatType, false},
        {"too long", Bytes("12345678"), floatType, false},
        {"another type", exact, host.Map(LV2_ATOM__Int), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.logLines.clear();
        stored = {{host.Map(kKey), {c.bytes, c.type}}};
        StateReader reader(*plugin, Retrieve, &stored);
        const auto value = reader.Value<float>(kKey, LV2_ATOM__Float);
        EXPECT_EQ(value.has_value(), c.accepted);
        EXPECT_EQ(Logged(), !c.accepted);
        if (value)
        {
            EXPECT_EQ(*value, 0.5f);
        }
    }
}

TEST_F(StateReaderTest, OnlyRegularFilesAreLoaded)
{
    // The process id in the name keeps test processes that run side by side out of each other's
    // files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vorn-state-reader-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "take.wav") << "RIFF";
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    // Nothing is stored here: the path goes straight to AcceptsFile, and the key serves only to
    // name the property in the log.
    StateReader reader(*plugin, Retrieve, &stored);
    // A path is refused when something other than a regular file exists there, so the missing file
    // passes while the FIFO and the directory do not.
    const struct
    {
        std::filesystem::path path;
        bool accepted;
    } cases[] = {
        {dir / "take.wav", true},
        {dir / "missing.wav", true},  // the plug-in's own load reports it
        {dir / "fifo.wav", false},    // opening it would block the loader
        {dir, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.string());
        host.logLines.clear();
        EXPECT_EQ(reader.AcceptsFile(kKey, c.path.string()), c.accepted);
        EXPECT_EQ(Logged(), !c.accepted);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn::test
