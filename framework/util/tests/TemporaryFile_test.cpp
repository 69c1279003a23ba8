/*
 * Exercises temporary-file objects against a real folder and judges them by what is on disk: the
 * name's shape, permission bits, created parents, uniqueness across threads and removal on
 * destruction. Each test makes its ScratchFolder first, so the files under test are destroyed
 * before the folder that holds them. The failure tests check the exception and then count entries
 * to show that nothing extra was left. The last test goes one level down, to CreateExclusiveFile,
 * which reports through a returned errno value.
 */
#include "framework/util/TemporaryFile.h"

#include "framework/util/ExclusiveFile.h"
#include "framework/util/tests/ChildProcess.h"
#include "framework/util/tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using marlune::TemporaryFile;

namespace {

// Kept in ascending character code order (digits, capitals, small letters), because it is compared
// with the contents of a sorted std::set<char>. Another order would fail that comparison even with
// the right characters.
const std::string kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string RegexEscape(const std::string& text)
{
    // Matches one character that has a meaning in a regex. The hyphen is not in the set, so "-x"
    // passes through unchanged.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // In the replacement text the backslash is literal and $& stands for the match, so ".$$$"
    // becomes "\.\$\$\$".
    return std::regex_replace(text, special, R"(\$&)");
}

std::size_t EntriesIn(const fs::path& folder)
{
    // Counts one level only; a default-constructed iterator is the end, and the "." and ".."
    // entries are not reported.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(TemporaryFile, CreatesEmptyFileNamedTempEightCharactersExtension)
{
    vorn::test::ScratchFolder scratch;
    // The extension is appended exactly as given: it may be empty, hold regex characters or lack a
    // dot.
    for (const std::string extension : {"", ".$$$", ".wav", "-x"})
    {
        SCOPED_TRACE("extension '" + extension + "'");
        TemporaryFile file(scratch.Path(), extension);
        const fs::path& path = file.Path();
        EXPECT_EQ(path.parent_path(), scratch.Path());
        const std::string name = path.filename().string();
        // "temp_" is 5 characters and the random part 8, so ".wav" gives a name of 17.
        EXPECT_EQ(name.size(), 13 + extension.size());
        EXPECT_TRUE(std::regex_match(name, std::regex("temp_[0-9A-Za-z]{8}" + RegexEscape(extension)))) << name;
        // symlink_status looks at the entry itself, so a link to a regular file would not pass.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(fs::file_size(path), 0u);
    }
}

TEST(TemporaryFile, PermissionsAre0666LessUmask)
{
    vorn::test::ScratchFolder scratch;
    // The expected modes are 0644, 0640 and 0600 in turn.
    for (mode_t mask : {mode_t(022), mode_t(027), mode_t(077)})
    {
        // The mask belongs to the whole process, and umask returns the old one, which is put back
        // at the end of the round. The file must be created in between, while the new mask holds.
        const mode_t previous = umask(mask);
        {
            TemporaryFile file(scratch.Path(), ".raw");
            struct stat info;
            ASSERT_EQ(stat(file.Path().c_str(), &info), 0);
            // 07777 drops the file type bits that st_mode also carries and keeps the permission
            // and special bits.
            EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
        }
        umask(previous);
    }
}

TEST(TemporaryFile, CreatesMissingFolderWithParents)
{
    vorn::test::ScratchFolder scratch;
    // None of the three levels exists yet, so creating just the last one would not be enough.
    const fs::path folder = scratch.Path() / "a" / "b" / "c";
    TemporaryFile file(folder, ".$$$");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(file.Path().parent_path(), folder);
    EXPECT_TRUE(fs::exists(file.Path()));
}

TEST(TemporaryFile, HundredsAtOnceInOneFolderAreDistinctAndAllRemoved)
{
    vorn::test::ScratchFolder scratch;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 50;
    // Both outer vectors get their full size before any thread starts, and each thread touches
    // only its own slot, so no lock is needed. Holding the objects here keeps all 400 files alive
    // at once.
    std::vector<std::vector<std::unique_ptr<TemporaryFile>>> owned(kThreads);
    std::vector<std::string> failures(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] {
                // An exception leaving a thread's function would terminate the process, so its
                // text is carried out and checked after the join.
                try
                {
                    for (int i = 0; i < kPerThread; ++i)
                        owned[t].push_back(std::make_unique<TemporaryFile>(scratch.Path(), ".$$$"));
                }
                catch (const std::exception& e)
                {
                    failures[t] = e.what();
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
    }
    for (const std::string& failure : failures)
        ASSERT_EQ(failure, "");

    std::set<fs::path> paths;
    std::set<char> charactersSeen;
    const std::regex shape(R"(temp_[0-9A-Za-z]{8}\.\$\$\$)");
    for (const auto& perThread : owned)
    {
        for (const auto& file : perThread)
        {
            const std::string name = file->Path().filename().string();
            EXPECT_TRUE(std::regex_match(name, shape)) << name;
            EXPECT_TRUE(fs::exists(file->Path()));
            paths.insert(file->Path());
            // Positions 5 to 12 are the random characters, after "temp_" and before the extension.
            charactersSeen.insert(name.begin() + 5, name.begin() + 13);
        }
    }
    EXPECT_EQ(paths.size(), std::size_t(kThreads * kPerThread)) << "two objects own the same file";
    EXPECT_EQ(EntriesIn(scratch.Path()), std::size_t(kThreads * kPerThread));
    // 3200 drawn characters: every one of the 62 turns up unless the alphabet is wrong.
    EXPECT_EQ(std::string(charactersSeen.begin(), charactersSeen.end()), kAlphabet);

    // Destroys the 400 objects while the scratch folder still exists, so the folder can be counted
    // afterwards.
    owned.clear();
    EXPECT_EQ(EntriesIn(scratch.Path()), 0u) << "destruction must remove every file";
}

TEST(TemporaryFile, DetachLeavesTheFileToTheCaller)
{
    vorn::test::ScratchFolder scratch;
    fs::path kept;
    {
        TemporaryFile file(scratch.Path(), ".wav");
        // The path is copied before Detach, which leaves Path() empty.
        kept = file.Path();
        file.Detach();
        EXPECT_TRUE(file.Path().empty());
    }
    EXPECT_TRUE(fs::exists(kept));
}

TEST(TemporaryFile, FileAlreadyRemovedBySomeoneElseIsNotAnError)
{
    vorn::test::ScratchFolder scratch;
    auto file = std::make_unique<TemporaryFile>(scratch.Path(), ".$$$");
    // Takes the file away behind the object's back, so the destructor run by reset() finds nothing
    // to delete.
    fs::remove(file->Path());
    EXPECT_NO_THROW(file.reset());
}

TEST(TemporaryFile, FolderThatCannotBeCreatedThrowsFilesystemError)
{
    vorn::test::ScratchFolder scratch;
    const fs::path plainFile = scratch.Path() / "plain";
    std::ofstream(plainFile) << "x";
    // Two ways to fail: a parent that is a plain file, and a plain file standing where the folder
    // itself should be.
    for (const fs::path& folder : {plainFile / "sub", plainFile})
    {
        SCOPED_TRACE(folder.string());
        EXPECT_THROW(TemporaryFile(folder, ".$$$"), fs::filesystem_error);
    }
    // The one entry is "plain" itself.
    EXPECT_EQ(EntriesIn(scratch.Path()), 1u);
}

TEST(TemporaryFile, UnwritableFolderThrowsAndLeavesNothing)
{
    vorn::test::ScratchFolder scratch;
    const fs::path folder = scratch.Path() / "readonly";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0555));
    // Root may write in spite of mode 0555, so the attempt runs in an unprivileged child. The
    // child returns either outcome as text, which makes an unexpected success visible in the
    // comparison.
    const vorn::test::ChildResult child = vorn::test::RunInChild(
        [&] {
            try
            {
                TemporaryFile file(folder, ".$$$");
                return std::string("created ") + file.Path().string();
            }
            catch (const std::runtime_error& e)
            {
                return std::string(e.what());
            }
        },
        /*unprivileged=*/true);
    ASSERT_TRUE(child.ranToEnd) << child.output;
    EXPECT_EQ(child.output, "Failed to create temporary file");
    EXPECT_EQ(EntriesIn(folder), 0u);
}

// The creation underneath both temporary-file kinds: whatever already holds
// the name, even a link to somewhere else, is never opened or followed.
TEST(CreateExclusiveFile, NeverOpensOrFollowsAnExistingEntry)
{
    vorn::test::ScratchFolder scratch;
    const fs::path victim = scratch.Path() / "victim";
    // The 8 bytes here and the 3 bytes of "old" are what the size checks below rely on: truncating
    // either file would change its size.
    std::ofstream(victim) << "precious";
    const fs::path existing = scratch.Path() / "existing";
    std::ofstream(existing) << "old";
    const fs::path linkToVictim = scratch.Path() / "link";
    fs::create_symlink(victim, linkToVictim);
    const fs::path dangling = scratch.Path() / "dangling";
    const fs::path danglingTarget = scratch.Path() / "would-be-created";
    // A plain creating open through this link would make its target, so the target's absence
    // proves that the link was not followed.
    fs::create_symlink(danglingTarget, dangling);

    EXPECT_EQ(vorn::detail::CreateExclusiveFile(existing, 0644), EEXIST);
    EXPECT_EQ(vorn::detail::CreateExclusiveFile(linkToVictim, 0644), EEXIST);
    EXPECT_EQ(vorn::detail::CreateExclusiveFile(dangling, 0644), EEXIST);
    EXPECT_FALSE(fs::exists(danglingTarget)) << "a planted dangling link was followed";
    EXPECT_EQ(fs::file_size(victim), 8u);
    EXPECT_EQ(fs::file_size(existing), 3u);

    const fs::path fresh = scratch.Path() / "fresh";
    // The counterpart to the refusals: a free name returns 0 and yields an empty regular file.
    EXPECT_EQ(vorn::detail::CreateExclusiveFile(fresh, 0644), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fresh)));
    EXPECT_EQ(fs::file_size(fresh), 0u);
}

}  // namespace
