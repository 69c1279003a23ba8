// Texts the neural amp modeller reads and writes without allocating: numbers
// in model metadata, file stems and the load-error messages.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>

#include "plugins/neural/nam/MetadataNumber.h"
#include "plugins/neural/nam/NamLoadErrors.h"

namespace vorn::test {
namespace {

struct NumberCase
{
    const char* text;
    bool parsed;
    float value;
};

TEST(MetadataNumber, ReadsTheLeadingNumberAsTheCLocaleDoes)
{
    // Text may follow the number but not precede it: "6 dBu" gives 6, while the form with quotes
    // around it gives nothing. "0x" gives 0 because reading stops at the x. Numbers beyond the
    // float range, such as 1e40, are refused, and so are inf and nan.
    const NumberCase cases[] = {
        {"-18.5", true, -18.5f},    {"12", true, 12.0f},    {"+3.5", true, 3.5f},    {"  \t-7.25 dBu", true, -7.25f},
        {"6 dBu", true, 6.0f},      {"1e3", true, 1000.0f}, {"0x1p-2", true, 0.25f}, {"0x", true, 0.0f},
        {".5", true, 0.5f},         {"-0", true, -0.0f},    {"", false, 0.0f},       {"abc", false, 0.0f},
        {"\"6 dBu\"", false, 0.0f}, {"-", false, 0.0f},     {"+-5", false, 0.0f},    {"1e40", false, 0.0f},
        {"-1e40", false, 0.0f},     {"inf", false, 0.0f},   {"nan", false, 0.0f},
    };
    for (const NumberCase& c : cases)
    {
        // No row expects 123, so finding it afterwards shows that a refused text leaves the
        // caller's variable untouched.
        float value = 123.0f;
        EXPECT_EQ(nam_impl::ParseMetadataNumber(c.text, value), c.parsed) << "\"" << c.text << "\"";
        EXPECT_EQ(value, c.parsed ? c.value : 123.0f) << "\"" << c.text << "\"";
    }
}

TEST(MetadataNumber, SameInACommaDecimalLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/setup.sh generates it)";
    float value = 0.0f;
    const bool parsed = nam_impl::ParseMetadataNumber("-18.5", value);
    float comma = 0.0f;
    const bool commaParsed = nam_impl::ParseMetadataNumber("-18,5", comma);
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_TRUE(parsed);
    EXPECT_EQ(value, -18.5f);
    EXPECT_TRUE(commaParsed);
    EXPECT_EQ(comma, -18.0f);  // JSON numbers never use a comma
}

TEST(NamLoadErrors, StemIsWhatTheFilesystemLibraryCallsIt)
{
    // Only the last extension goes (archive.tar.gz gives archive.tar), a leading dot starts none
    // (.hidden stays whole), and a trailing slash gives an empty stem.
    for (const char* path : {"/a/b/model.nam", "model.nam", "/a/b.c/model", "/a/.hidden", "/a/archive.tar.gz", "/a/b/",
                             "/", "", "/a/..", "/a/.", "relative/x.json", "/a/b c\"d\\e.nam"})
        EXPECT_EQ(std::string(nam_impl::FileStem(path)), std::filesystem::path(path).stem().string())
            << "\"" << path << "\"";
}

TEST(NamLoadErrors, MessagesQuoteTheStemOnlyForTheWorker)
{
    char text[128];
    // The worker's message puts a backslash before each quote and backslash of the stem; the
    // synchronous one below copies the stem as it is.
    nam_impl::FormatWorkerLoadError(text, sizeof(text), "/models/My \"Amp\" \\ 2.nam");
    EXPECT_STREQ(text, "Can't load model \"My \\\"Amp\\\" \\\\ 2\".");
    nam_impl::FormatSyncLoadError(text, sizeof(text), "/models/My \"Amp\" \\ 2.nam");
    EXPECT_STREQ(text, "can't load model My \"Amp\" \\ 2");
    nam_impl::FormatModelNotFinite(text, sizeof(text), "Loud");
    EXPECT_STREQ(text, "Model \"Loud\" gave output that is not finite: silenced and restarted.");
}

TEST(NamLoadErrors, LongTextsAreCutToTheBuffer)
{
    const std::string longName(5000, 'x');
    char text[64];
    // The count returned is what was written, 63 characters before the terminator, not the length
    // the whole message would have.
    EXPECT_EQ(nam_impl::FormatWorkerLoadError(text, sizeof(text), "/" + longName + ".nam"), 63u);
    // The message takes 18 characters up to and including its opening quote, which leaves 63 - 18
    // = 45 for the name; the closing quote and full stop are cut off.
    EXPECT_EQ(std::string(text), "Can't load model \"" + std::string(63 - 18, 'x'));
}

}  // namespace
}  // namespace vorn::test
