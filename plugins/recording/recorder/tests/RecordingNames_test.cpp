// Take names and the recordings folder, without a host: the date and time
// fields in the local time zone, the buffer's limits, the extensions, and
// what each file-browser answer gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/recording/recorder/RecordingNames.h"

namespace vorn::test {
namespace {

// 2024-03-05 14:07:09 UTC.
constexpr std::time_t kMoment = 1709647629;

// Switches the process-wide time zone for one scope. tzset follows each change because the C
// library need not reread TZ on its own; without it, a conversion could still use the previous
// zone.
class ZoneScope
{
public:
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // No value means TZ was not set, which differs from being set to an empty text.
    std::optional<std::string> old_;
};

TEST(RecordingNames, DateAndTimeAreLocal)
{
    struct Case
    {
        const char* zone;
        const char* extension;
        const char* expected;
    };
    // POSIX zone texts give the hours to add to local time to reach UTC, so the sign looks
    // reversed: "CET-1" turns 14:07 into 15:07 and "EST5" into 09:07. Neither names a daylight
    // saving rule, so the offsets are fixed.
    for (const Case& c :
         {Case{"UTC", ".wav", "rec-2024-03-05-14-07-09.wav"}, Case{"CET-1", ".flac", "rec-2024-03-05-15-07-09.flac"},
          Case{"EST5", ".mp3", "rec-2024-03-05-09-07-09.mp3"}})
    {
        const ZoneScope zone(c.zone);
        char buffer[256];
        FormatDatetimeFilename(buffer, sizeof buffer, c.extension, "rec-", kMoment);
        EXPECT_EQ(std::string(buffer), c.expected) << c.zone;
    }
}

// The size argument is the limit under test, not the real 64 bytes. With its null the short name
// takes 28 bytes, yet 31 must be refused, so the function asks for more room than that name needs.
// The longer one takes 33 + 1 = 34: 34 passes and 33 throws.
TEST(RecordingNames, BuffersTooSmallThrowAndAnExactFitDoesNot)
{
    const ZoneScope zone("UTC");
    char buffer[64];
    // "rec-2024-03-05-14-07-09.wav" is 27 characters; with a 10-character prefix 33.
    EXPECT_THROW(FormatDatetimeFilename(buffer, 31, ".wav", "rec-", kMoment), std::runtime_error);
    EXPECT_NO_THROW(FormatDatetimeFilename(buffer, 34, ".wav", "recording-", kMoment));
    EXPECT_EQ(std::string(buffer), "recording-2024-03-05-14-07-09.wav");
    EXPECT_THROW(FormatDatetimeFilename(buffer, 33, ".wav", "recording-", kMoment), std::runtime_error);
}

TEST(RecordingNames, ExtensionFollowsTheFormat)
{
    // Formats 0 and 1 share an extension, so a name alone does not tell them apart.
    EXPECT_STREQ(RecordingExtension(0), ".wav");
    EXPECT_STREQ(RecordingExtension(1), ".wav");
    EXPECT_STREQ(RecordingExtension(2), ".flac");
    EXPECT_STREQ(RecordingExtension(3), ".mp3");
}

// A file browser that answers one text (or null) and counts what comes back.
struct Browser
{
    // No value answers null, while an empty text is a real answer; the two lead to different
    // folders.
    std::optional<std::string> answer;
    std::vector<std::string> asked;
    int freed = 0;

    ext::FileBrowser Record()
    {
        ext::FileBrowser b{};
        // The functions capture nothing and reach their state through this pointer, so the Browser
        // must outlive the record and stay where it is.
        b.handle = this;
        b.getUploadFolder = [](void* h, const char* type) -> char* {
            auto* self = static_cast<Browser*>(h);
            self->asked.emplace_back(type);
            // strdup allocates with malloc, matching the free in freePath.
            return self->answer ? strdup(self->answer->c_str()) : nullptr;
        };
        b.freePath = [](void* h, char* path) {
            ++static_cast<Browser*>(h)->freed;
            std::free(path);
        };
        return b;
    }
};

TEST(RecordingNames, FolderFromTheFileBrowserElseTmp)
{
    struct Case
    {
        const char* what;
        bool browser;
        std::optional<std::string> answer;
        const char* home;
        const char* expected;
    };
    // HOME counts only when the browser answers with an empty text; without a browser or with a
    // null answer the result is /tmp/ whatever HOME says. Each expected folder ends in exactly one
    // slash.
    const Case cases[] = {
        {"no browser", false, std::nullopt, "/home/u", "/tmp/"},
        {"a null answer", true, std::nullopt, "/home/u", "/tmp/"},
        {"a folder", true, "/data/rec", "/home/u", "/data/rec/"},
        {"a folder ending in /", true, "/data/rec/", "/home/u", "/data/rec/"},
        {"an empty answer", true, "", "/home/user", "/home/user/Music/VorN Recordings/"},
        {"an empty answer, HOME ending in /", true, "", "/home/user/", "/home/user/Music/VorN Recordings/"},
        {"an empty answer, HOME empty", true, "", "", "/tmp/"},
        {"an empty answer, no HOME", true, "", nullptr, "/tmp/"},
    };
    for (const Case& c : cases)
    {
        Browser browser;
        browser.answer = c.answer;
        const ext::FileBrowser record = browser.Record();
        EXPECT_EQ(RecordingsFolder(c.browser ? &record : nullptr, c.home), c.expected) << c.what;
        if (c.browser)
        {
            EXPECT_EQ(browser.asked, std::vector<std::string>{"audiorecording"}) << c.what;
            // Each text handed out must come back through freePath exactly once, and a null answer
            // must not.
            EXPECT_EQ(browser.freed, c.answer ? 1 : 0) << c.what;
        }
    }
    // A browser record whose function pointers are null is treated like having no browser.
    ext::FileBrowser noFunction{};
    EXPECT_EQ(RecordingsFolder(&noFunction, "/home/u"), "/tmp/");
}

}  // namespace
}  // namespace vorn::test
