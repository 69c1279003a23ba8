/*
 * Checks that TemporaryFilename really creates an empty file in the system's temporary folder,
 * named from prefix, 12 random characters and suffix. Each test points TMPDIR at a scratch folder
 * for its own duration, so path, mode and entry count can be compared exactly. The override is in
 * place before threads or a child process start, because the environment is shared by the whole
 * process and inherited by children.
 */
#include "framework/util/TemporaryFilename.h"

#include "framework/util/tests/ChildProcess.h"
#include "framework/util/tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Points the system's temporary folder (TMPDIR) at a test folder for the
// lifetime of the object.
class TemporaryFolderOverride
{
public:
    explicit TemporaryFolderOverride(const fs::path& folder)
    {
        // The old value is copied into a string before setenv runs, since the pointer from getenv
        // need not stay valid after the variable changes.
        if (const char* old = getenv("TMPDIR"))
            previous = old;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFolderOverride()
    {
        if (previous)
            setenv("TMPDIR", previous->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    // Empty when TMPDIR was not set at all, which differs from being set to an empty string; the
    // destructor then unsets the variable again.
    std::optional<std::string> previous;
};

TEST(TemporaryFilename, EmptyPrefixAndSuffixGiveTwelveCharactersOfTheAlphabet)
{
    vorn::test::ScratchFolder scratch;
    TemporaryFolderOverride tmp(scratch.Path());
    // Fixes the mask around the call so that the 0644 expected below does not depend on how the
    // tests were started.
    const mode_t previous = umask(022);
    const fs::path path = vorn::TemporaryFilename("", "");
    umask(previous);

    EXPECT_EQ(path.parent_path(), scratch.Path());
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("[a-zA-Z0-9]{12}"))) << path;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(fs::file_size(path), 0u);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(TemporaryFilename, KeepsPrefixAndSuffixAndStaysDistinctAcrossThreads)
{
    vorn::test::ScratchFolder scratch;
    TemporaryFolderOverride tmp(scratch.Path());
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    // One slot per thread, sized before the threads start, so they append without a lock.
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                made[t].push_back(vorn::TemporaryFilename("rec-", ".wav"));
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::set<std::string> distinct;
    const std::regex shape(R"(rec-[a-zA-Z0-9]{12}\.wav)");
    for (const auto& perThread : made)
    {
        for (const std::string& path : perThread)
        {
            EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), shape)) << path;
            distinct.insert(path);
        }
    }
    // 4 threads times 100 calls must give 400 different paths. The folder count below shows in
    // addition that each of them still stands for a file of its own.
    EXPECT_EQ(distinct.size(), std::size_t(kThreads * kPerThread));
    EXPECT_EQ(std::size_t(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator())),
              std::size_t(kThreads * kPerThread));
}

TEST(TemporaryFilename, UnwritableFolderFailsWithTheFolderQuoted)
{
    vorn::test::ScratchFolder scratch;
    // A quote and a backslash in the folder name show the escaping.
    const fs::path folder = scratch.Path() / "no \"write\" \\ here";
    fs::create_directory(folder);
    // Takes away write permission. Root would not be stopped by that, hence the unprivileged child
    // below.
    fs::permissions(folder, fs::perms(0555));
    TemporaryFolderOverride tmp(folder);

    // The lambda captures nothing; the folder reaches the child through TMPDIR alone.
    const vorn::test::ChildResult child = vorn::test::RunInChild(
        [] {
            try
            {
                return "created " + vorn::TemporaryFilename("x", "");
            }
            catch (const std::runtime_error& e)
            {
                return std::string(e.what());
            }
        },
        /*unprivileged=*/true);
    ASSERT_TRUE(child.ranToEnd) << child.output;
    EXPECT_EQ(child.output, "Failed to create a temporary file in directory \"" + scratch.Path().string() +
                                "/no \\\"write\\\" \\\\ here\"");
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(TemporaryFilename, MissingTemporaryFolderThrowsFilesystemError)
{
    vorn::test::ScratchFolder scratch;
    // The two overrides in this test nest: the second saves the "missing" path as its previous
    // value and is destroyed first, after which this one restores the original setting.
    TemporaryFolderOverride tmp(scratch.Path() / "missing");
    EXPECT_THROW(vorn::TemporaryFilename("", ""), fs::filesystem_error);
    // The lock is released on the way out: the next call works.
    TemporaryFolderOverride back(scratch.Path());
    EXPECT_NO_THROW(vorn::TemporaryFilename("", ""));
}

}  // namespace
