// Metadata through a stand-in ffprobe that prints a prepared answer and counts
// its runs: the command, the cache, the failures and the tags.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "audiofile/AudioFileMetadata.h"
#include "audiofile/tests/DecoderTestSupport.h"
#include "audiofile/tests/ProgramSeam.h"
#include "framework/util/tests/ScratchFolder.h"

namespace vorn {
namespace {

class Metadata : public testing::Test
{
protected:
    // The body runs after the default member initializers below, so the scratch folder, paths and
    // counters that Answer uses are ready. Tests that never call Answer therefore see a duration
    // of 3.
    Metadata() { Answer(R"({"streams": [], "format": {"duration": "3.000000"}})"); }

    // The stand-in prober prints this text from now on.
    void Answer(const std::string& json, const std::vector<std::string>& more = {})
    {
        // The counter gives each answer its own file and script: the second call writes
        // answer2.json and ffprobe2. The count and log paths stay the same, so Runs keeps rising
        // across answers within a test.
        const auto answer = scratch.Path() / ("answer" + std::to_string(++answers) + ".json");
        // The temporary stream closes at the end of this statement, so the text is complete before
        // a prober reads it.
        std::ofstream(answer) << json;
        std::vector<std::string> options{"--print", answer.string(), "--count", runs.string(), "--log", log.string()};
        options.insert(options.end(), more.begin(), more.end());
        test::SetFfprobeProgram(
            test::WriteStandIn(scratch.Path(), "ffprobe" + std::to_string(answers), options).string());
    }

    // A new file each call: the cache is process-wide and lives across tests.
    std::filesystem::path NewFile()
    {
        // The content is no real WAV data. The file only has to exist, because the answer comes
        // from the script.
        const auto file = scratch.Path() / ("file" + std::to_string(++files) + ".wav");
        std::ofstream(file) << "audio";
        return file;
    }

    int Runs() const { return test::CountRuns(runs); }

    // Declared before the paths below, whose initializers call scratch.Path(); members are
    // initialized in declaration order.
    test::ScratchFolder scratch;
    test::ProgramSeamReset reset;
    std::filesystem::path runs = scratch.Path() / "runs";
    std::filesystem::path log = scratch.Path() / "args";
    int answers = 0;
    int files = 0;
};

TEST_F(Metadata, RunsFfprobeWithThisArgumentVector)
{
    const auto file = NewFile();
    EXPECT_EQ(GetAudioFileDuration(file), 3.0);
    // Only the arguments passed by the lookup are expected, not the script's own options. The
    // "file:" prefix makes ffprobe treat the rest as a file name, even if it looks like a protocol
    // or an option.
    EXPECT_EQ(test::ReadArgumentLog(log),
              (std::vector<std::string>{"-loglevel", "error", "-show_streams", "-show_format", "-print_format",
                                        "stream_tags", "-of", "json", "file:" + file.string()}));
}

TEST_F(Metadata, AnUnchangedFileIsProbedOnce)
{
    const auto file = NewFile();
    EXPECT_EQ(GetAudioFileMetadata(file).duration, 3.0);
    EXPECT_EQ(GetAudioFileMetadata(file).path, file);
    EXPECT_EQ(Runs(), 1);

    // Rewritten: a new last-write time, so a new entry.
    Answer(R"({"format": {"duration": "4.5"}})");
    // The time is moved explicitly by two seconds, so the check does not depend on clock
    // resolution. The new answer alone would not show, as the cached 3.0 would still be returned.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(2));
    EXPECT_EQ(GetAudioFileDuration(file), 4.5);
    EXPECT_EQ(GetAudioFileDuration(file), 4.5);
    // One run for the old time and one for the new; the second 4.5 lookup comes from the cache.
    EXPECT_EQ(Runs(), 2);
}

TEST_F(Metadata, RelativeAndAbsoluteNamesAreTwoEntries)
{
    const auto file = NewFile();
    const auto before = std::filesystem::current_path();
    // The bare file name resolves only from inside the scratch folder. The working directory
    // belongs to the whole process, so it is put back before the check.
    std::filesystem::current_path(scratch.Path());
    GetAudioFileMetadata(file.filename());
    GetAudioFileMetadata(file);
    // Repeats the first name, which must hit its own entry: three lookups, two runs.
    GetAudioFileMetadata(file.filename());
    std::filesystem::current_path(before);
    EXPECT_EQ(Runs(), 2);
}

TEST_F(Metadata, TheLeastRecentlyUsedOfMoreThan100FilesIsForgotten)
{
    std::vector<std::filesystem::path> paths;
    // 101 files are one more than the cache keeps, so exactly one of them has to go.
    for (int i = 0; i < 101; ++i)
        paths.push_back(NewFile());
    GetAudioFileMetadata(paths[0]);
    GetAudioFileMetadata(paths[1]);
    for (int i = 2; i < 101; ++i)
    {
        if (i == 50)
            GetAudioFileMetadata(paths[1]);  // touched again: stays
        GetAudioFileMetadata(paths[static_cast<std::size_t>(i)]);
    }
    // Each of the 101 files was probed once, and the extra lookup at i == 50 was a hit. The checks
    // below count on from this number.
    ASSERT_EQ(Runs(), 101);
    GetAudioFileMetadata(paths[1]);
    EXPECT_EQ(Runs(), 101) << "a file looked up again in between stays";
    // This path was looked up once, before all the others, so it was the oldest entry when the
    // last file came in. Its new probe raises the count from 101 to 102.
    GetAudioFileMetadata(paths[0]);
    EXPECT_EQ(Runs(), 102) << "the first file was evicted";
}

// Each failure leaves the cache unchanged and its lock free: a failed file is
// probed again next time, and a good lookup follows at once.
TEST_F(Metadata, FailuresAreReportedAndNothingIsCached)
{
    struct Case
    {
        const char* name;
        std::string answer;
        std::vector<std::string> standInOptions;
        std::string message;  // "<path>" stands for the file's path
        // Selects which of the two handlers below must catch the exception; only the last two rows
        // set it.
        bool logicError = false;
    };
    // The duration has to be a string holding a positive finite number: 1e400 is beyond the
    // largest double, and a bare JSON 3 is refused too. A missing duration gives the same message
    // as a prober that fails, even when that prober printed a usable answer.
    const std::vector<Case> cases = {
        {"zero duration",
         R"({"format": {"duration": "0.000000"}})",
         {},
         "Invalid duration in metadata for file: <path>"},
        {"negative duration", R"({"format": {"duration": "-2"}})", {}, "Invalid duration in metadata for file: <path>"},
        {"duration not a number",
         R"({"format": {"duration": "N/A"}})",
         {},
         "Invalid duration in metadata for file: <path>"},
        {"duration out of range",
         R"({"format": {"duration": "1e400"}})",
         {},
         "Invalid duration in metadata for file: <path>"},
        {"duration of another kind",
         R"({"format": {"duration": 3}})",
         {},
         "Invalid duration in metadata for file: <path>"},
        {"no duration", R"({"format": {"size": "10"}})", {}, "Invalid file format."},
        {"prober fails", R"({"format": {"duration": "3"}})", {"--exit", "1"}, "Invalid file format."},
        {"prober killed by a signal", R"({"format": {"duration": "3"}})", {"--kill-self"}, "Invalid file format."},
        {"not JSON", "this is not JSON", {}, "Invalid metadata."},
        {"no output", "", {}, "Invalid metadata."},
        {"JSON but not an object", R"(["format"])", {}, "Invalid metadata format for file: <path>"},
        {"no format", R"({"streams": []})", {}, "Not found.", true},
        {"format not an object", R"({"format": "wav"})", {}, "Content type is not valid.", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Answer(c.answer, c.standInOptions);
        const auto file = NewFile();
        std::string expected = c.message;
        // Six is the length of "<path>". Messages without the placeholder stay as they are.
        if (const auto at = expected.find("<path>"); at != std::string::npos)
            expected.replace(at, 6, file.string());
        // The count file is shared by all rows, so each row measures from its own starting value.
        const int runsBefore = Runs();
        // The second attempt must fail in the same way and start the prober again. A cached
        // failure would raise the count by one instead of two.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            try
            {
                GetAudioFileMetadata(file);
                ADD_FAILURE() << "no exception";
            }
            catch (const std::logic_error& e)
            {
                // std::logic_error and std::runtime_error are unrelated types, so each failure
                // reaches exactly one handler, which checks that it is the expected one.
                EXPECT_TRUE(c.logicError) << e.what();
                EXPECT_EQ(e.what(), expected);
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_FALSE(c.logicError) << e.what();
                EXPECT_EQ(e.what(), expected);
            }
        }
        EXPECT_EQ(Runs(), runsBefore + 2) << "nothing was cached";

        // A new path cannot hit the cache, so this lookup goes through a whole probe right after
        // the failures.
        Answer(R"({"format": {"duration": "1.25"}})");
        EXPECT_EQ(GetAudioFileDuration(NewFile()), 1.25) << "the next lookup succeeds";
    }
}

TEST_F(Metadata, ProcessFailuresAreReportedAndLeaveNothingOpen)
{
    struct Case
    {
        void (*inject)(int);
        const char* name;
    };
    for (const Case& c : {Case{test::FailNextPipes, "pipe"}, Case{test::FailNextForks, "fork"}})
    {
        SCOPED_TRACE(c.name);
        const auto file = NewFile();
        // Taken before the failure is injected. A pipe end left open on either error path would
        // make the later count higher.
        const int descriptors = test::OpenDescriptorCount();
        c.inject(1);
        try
        {
            GetAudioFileMetadata(file);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Failed to process file.");
        }
        EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
        // The same file is used again, so this also shows that the failure was not stored.
        EXPECT_EQ(GetAudioFileDuration(file), 3.0) << "the next lookup succeeds";
    }
}

TEST_F(Metadata, AMissingFileFailsBeforeAnyProcessStarts)
{
    const int forks = test::ForkCount();
    // filesystem_error is itself a std::runtime_error, so naming the exact type tells this case
    // from the probe failures above.
    EXPECT_THROW(GetAudioFileMetadata(scratch.Path() / "missing.wav"), std::filesystem::filesystem_error);
    EXPECT_EQ(test::ForkCount(), forks);
}

TEST_F(Metadata, TagsAreTakenByKeyPriority)
{
    struct Case
    {
        const char* name;
        std::string tags;  // the members of format's "tags"
        // A pointer to member lets each row name the field to compare, so one loop body serves
        // them all.
        std::string AudioFileMetadata::*field;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"upper case first", R"("album": "lower", "ALBUM": "upper")", &AudioFileMetadata::album, "upper"},
        {"track before TRACK", R"("TRACK": "9", "track": "3")", &AudioFileMetadata::track, "3"},
        {"disc before DISC", R"("DISC": "2", "disc": "1")", &AudioFileMetadata::disc, "1"},
        {"album artist, last key", R"("album artist": "Band")", &AudioFileMetadata::albumArtist, "Band"},
        {"album artist, first key", R"("album_artist": "B", "ALBUM ARTIST": "A")", &AudioFileMetadata::albumArtist,
         "A"},
        {"numbers are passed over", R"("ARTIST": 12, "artist": "Name")", &AudioFileMetadata::artist, "Name"},
        {"no string at all", R"("TITLE": 1, "title": [])", &AudioFileMetadata::title, ""},
        {"any letter case", R"("Title": "Mixed")", &AudioFileMetadata::title, "Mixed"},
        {"exact keys before other cases", R"("Title": "Mixed", "title": "lower")", &AudioFileMetadata::title, "lower"},
        {"total tracks", R"("TOTALTRACKS": "12")", &AudioFileMetadata::totalTracks, "12"},
        {"date and year", R"("DATE": "2024-05-01")", &AudioFileMetadata::date, "2024-05-01"},
        {"year", R"("year": "1999")", &AudioFileMetadata::year, "1999"},
        {"text kept as given", R"("TITLE": "  Caf\u00e9 \"live\"  ")", &AudioFileMetadata::title,
         "  Caf\xC3\xA9 \"live\"  "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The three closing braces end the tags, the format and the whole object.
        Answer(R"({"format": {"duration": "2", "tags": {)" + c.tags + "}}}");
        EXPECT_EQ(GetAudioFileMetadata(NewFile()).*c.field, c.expected);
    }
}

TEST_F(Metadata, FilesWithoutTagsAreDescribed)
{
    // Tags that are absent and tags that are not an object both leave the text fields empty
    // instead of raising an error.
    for (const std::string format : {R"({"duration": "2"})", R"({"duration": "2", "tags": "none"})"})
    {
        SCOPED_TRACE(format);
        Answer(R"({"format": )" + format + "}");
        const AudioFileMetadata metadata = GetAudioFileMetadata(NewFile());
        EXPECT_EQ(metadata.duration, 2.0);
        for (const std::string* field :
             {&metadata.artist, &metadata.albumArtist, &metadata.title, &metadata.album, &metadata.date, &metadata.year,
              &metadata.track, &metadata.disc, &metadata.totalTracks})
            EXPECT_EQ(*field, "");
    }
}

// Ogg files keep their tags in the audio stream, not in the container.
TEST_F(Metadata, StreamTagsFillWhatTheFileTagsLack)
{
    // The video stream comes first, so taking the tags of just any stream would give "Cover". The
    // title is missing from the container and comes from the audio stream; the artist is in both,
    // and the container wins.
    Answer(R"({"streams": [{"codec_type": "video", "tags": {"title": "Cover"}},
                           {"codec_type": "audio", "tags": {"title": "Song", "artist": "Band"}}],
               "format": {"duration": "2", "tags": {"artist": "Container"}}})");
    const AudioFileMetadata metadata = GetAudioFileMetadata(NewFile());
    EXPECT_EQ(metadata.title, "Song");
    EXPECT_EQ(metadata.artist, "Container");
}

}  // namespace
}  // namespace vorn
