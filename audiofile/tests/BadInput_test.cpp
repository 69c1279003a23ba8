// Files from outside, read through Load as the impulse loader does: every bad
// file gives its exception type and text, never a crash, a hang (a watchdog
// ends the program) or a large allocation (peak memory is measured), and a
// good file reads normally afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <typeinfo>

#include "audiofile/FlacReader.h"
#include "audiofile/WavReader.h"
#include "audiofile/tests/HostileFiles.h"
#include "audiofile/tests/ResourceWatch.h"
#include "audiofile/tests/TestFiles.h"
#include "framework/util/tests/ScratchFolder.h"

namespace vorn {
namespace {

using test::Stereo16;
using test::WavLayout;

// Feeds malformed files and odd file system entries to the WAV and FLAC readers and checks what
// each load gives. Rows pairs every prepared file with its expected outcome by name and adds
// entries that are not regular files. The main test creates each row's file, loads it under a
// watchdog inside a memory measurement, compares the frames or the exception, then loads a good
// file with the same reader. Two further tests cover path quoting and headers that declare far
// more audio than the file holds.
constexpr std::int64_t kMemoryLimit = 100 << 20;

// Chooses the loader, and with it the file extension and the good file that is read afterwards.
enum class Reader
{
    Wav,
    Flac
};

// Exceptions are compared by exact type, so a class derived from the expected one does not match.
enum class Thrown
{
    Nothing,     // reads: `frames` frames of `channels` channels
    LogicError,  // exactly std::logic_error
    WavReaderError,
};

// What reading a file through Load gives.
struct Outcome
{
    Thrown thrown;
    // The message; "{path}" stands for the quoted path. A text ending in "..." is a prefix.
    std::string message;
    std::size_t channels = 0, frames = 0;  // when nothing is thrown
};

// Keys must equal the names of the prepared files, since Rows looks them up by name. The map is a
// static local, so iterators from separate calls can be compared.
const std::map<std::string, Outcome>& HostileOutcomes()
{
    static const Outcome refused{Thrown::LogicError, "Can't open file {path}"};
    // Only the beginning of this message is compared; the trailing dots mark it as a prefix.
    static const Outcome notFlac{Thrown::LogicError, "Invalid file format..."};
    // 384001 is one above the highest rate read, and 1048575 is the most that FLAC's 20-bit rate
    // field can hold. Two rows load without an error: the oversized data chunk gives the 1000
    // frames present, and the bare FLAC header gives none. That header is 42 bytes long, 4 for the
    // marker, 4 for the block header and 34 for the stream info, so a cut at byte 41 leaves it one
    // byte short.
    static const std::map<std::string, Outcome> outcomes = {
        {"rate 0", {Thrown::LogicError, "Unsupported sample rate: 0 Hz (1 to 384000 Hz are read). {path}"}},
        {"rate 384001", {Thrown::LogicError, "Unsupported sample rate: 384001 Hz (1 to 384000 Hz are read). {path}"}},
        {"rate 4294967295",
         {Thrown::LogicError, "Unsupported sample rate: 4294967295 Hz (1 to 384000 Hz are read). {path}"}},
        {"FLAC rate 0", {Thrown::LogicError, "Unsupported sample rate: 0 Hz (1 to 384000 Hz are read). {path}"}},
        {"FLAC rate 384001",
         {Thrown::LogicError, "Unsupported sample rate: 384001 Hz (1 to 384000 Hz are read). {path}"}},
        {"FLAC rate 1048575",
         {Thrown::LogicError, "Unsupported sample rate: 1048575 Hz (1 to 384000 Hz are read). {path}"}},
        {"0 channels", refused},
        {"0 channels, block align 4", refused},
        {"16385-channel float", refused},
        {"block align below a frame", refused},
        {"extension size 18", refused},
        {"12-bit PCM", refused},
        {"unknown format tag", refused},
        {"short header", refused},
        {"header cut in the format", refused},
        {"not RIFF", refused},
        {"chunk size past the end", refused},
        {"unknown subformat", {Thrown::WavReaderError, "Unsupported format."}},
        {"8-bit PCM", {Thrown::WavReaderError, "Unsupported format."}},
        {"no format chunk", {Thrown::WavReaderError, "Unsupported format."}},
        {"data size 0xFFFFFFFF", {Thrown::Nothing, "", 2, 1000}},
        {"42-byte FLAC declaring 2^32 frames", {Thrown::Nothing, "", 2, 0}},
        {"8-bit FLAC", {Thrown::LogicError, "Invalid bits per sample."}},
        {"20-bit FLAC", {Thrown::LogicError, "Invalid bits per sample."}},
        {"WAV file named .flac", notFlac},
        {"empty .flac", notFlac},
        {"FLAC cut at byte 4", notFlac},
        {"FLAC cut at byte 20", notFlac},
        {"FLAC cut at byte 41", notFlac},
        {"FLAC cut in its audio", notFlac},
    };
    return outcomes;
}

struct Row
{
    std::string name;
    Reader reader;
    std::function<void(const std::filesystem::path&)> make;  // creates the file at the path (or not)
    Outcome outcome;
};

// The prepared files come first, followed by three file system cases for each reader, which adds
// six rows.
std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (const test::HostileFile& file : test::HostileFiles())
    {
        const auto outcome = HostileOutcomes().find(file.name);
        // A prepared file without an entry fails the test by name but is skipped, so the remaining
        // rows still run.
        if (outcome == HostileOutcomes().end())
        {
            ADD_FAILURE() << "no expected outcome for " << file.name;
            continue;
        }
        // The bytes are copied into the function because it runs long after this loop and its
        // reference have ended.
        rows.push_back({file.name, file.flac ? Reader::Flac : Reader::Wav,
                        [bytes = file.bytes](const std::filesystem::path& p) { test::WriteBytes(p, bytes); },
                        outcome->second});
    }
    const Outcome refused{Thrown::LogicError, "Can't open file {path}"};
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // reader that simply opened the path would hang until the watchdog steps in.
    auto fifo = [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    auto folder = [](const std::filesystem::path& p) { std::filesystem::create_directory(p); };
    // Leaves the path uncreated, which is the missing file case.
    auto nothing = [](const std::filesystem::path&) {};
    for (Reader r : {Reader::Wav, Reader::Flac})
    {
        rows.push_back({"a FIFO", r, fifo, refused});
        rows.push_back({"a folder", r, folder, refused});
        rows.push_back({"a missing file", r, nothing, refused});
    }
    return rows;
}

std::string Expected(const std::string& message, const std::filesystem::path& path)
{
    const std::string quoted = "\"" + path.string() + "\"";  // scratch paths hold no quote or backslash
    std::string out = message;
    // Six is the length of "{path}". For /tmp/x/bad0.wav the text becomes: Can't open file
    // "/tmp/x/bad0.wav".
    if (const auto at = out.find("{path}"); at != std::string::npos)
        out.replace(at, 6, quoted);
    return out;
}

void ExpectMessage(const std::string& actual, const std::string& expected)
{
    // The size test keeps the unsigned subtraction from wrapping on short texts. "Invalid file
    // format..." has 22 characters, so the first 19 must open the actual message; rfind from
    // position 0 matches only at the start.
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0)
        EXPECT_EQ(actual.rfind(expected.substr(0, expected.size() - 3), 0), 0u) << "message: " << actual;
    else
        EXPECT_EQ(actual, expected);
}

AudioData Load(Reader reader, const std::filesystem::path& path)
{
    return reader == Reader::Wav ? WavReader::Load(path) : FlacReader::Load(path);
}

TEST(BadInput, EveryBadFileGivesItsErrorAndTheNextGoodFileReads)
{
    test::ScratchFolder folder;
    const auto goodWav = folder.Path() / "good.wav";
    const auto goodFlac = folder.Path() / "good.flac";
    test::WriteBytes(goodWav, test::WavBytes(Stereo16(300)));
    test::WriteBytes(goodFlac, test::FlacBytes(test::RandomSamples(2, 300, 24, 3), 24, 48000));

    // Gives each row a path of its own, so no row meets a file or folder left by an earlier one.
    int index = 0;
    for (const Row& row : Rows())
    {
        SCOPED_TRACE(row.name + (row.reader == Reader::Wav ? " (WAV reader)" : " (FLAC reader)"));
        const auto path =
            folder.Path() / ("bad" + std::to_string(index++) + (row.reader == Reader::Wav ? ".wav" : ".flac"));
        row.make(path);

        // The file is made before the measurement starts, so writing it does not count. The
        // watchdog sits inside, so the work it runs is measured too.
        const std::int64_t growth = test::PeakMemoryGrowth([&] {
            test::RunWithWatchdog(
                [&] {
                    try
                    {
                        const AudioData clip = Load(row.reader, path);
                        EXPECT_EQ(row.outcome.thrown, Thrown::Nothing) << "read " << clip.GetFrameCount() << " frames";
                        EXPECT_EQ(clip.GetChannelCount(), row.outcome.channels);
                        EXPECT_EQ(clip.GetFrameCount(), row.outcome.frames);
                    }
                    catch (const std::exception& e)
                    {
                        // typeid on the caught reference gives the dynamic type. A
                        // std::invalid_argument would be caught here as well but would not equal
                        // std::logic_error.
                        const std::type_info& expected = row.outcome.thrown == Thrown::WavReaderError
                                                             ? typeid(WavReaderException)
                                                             : typeid(std::logic_error);
                        EXPECT_NE(row.outcome.thrown, Thrown::Nothing) << "threw: " << e.what();
                        EXPECT_TRUE(typeid(e) == expected) << "type " << typeid(e).name() << ": " << e.what();
                        ExpectMessage(e.what(), Expected(row.outcome.message, path));
                    }
                },
                row.name);
        });
        // Growth is negative where the peak cannot be reset. That passes here, so the outcomes are
        // still checked on such systems.
        EXPECT_LT(growth, kMemoryLimit);

        // Loaded after every row, so state left behind by a failed load would show up next to the
        // row that caused it.
        const AudioData good = Load(row.reader, row.reader == Reader::Wav ? goodWav : goodFlac);
        EXPECT_EQ(good.GetFrameCount(), 300u);
    }
}

TEST(BadInput, MessagesQuoteThePath)
{
    test::ScratchFolder folder;
    const auto path = folder.Path() / "say \"hi\" \\ there.wav";
    const std::string expected = "Can't open file \"" + folder.Path().string() + "/say \\\"hi\\\" \\\\ there.wav\"";
    for (Reader reader : {Reader::Wav, Reader::Flac})
    {
        try
        {
            Load(reader, path);
            ADD_FAILURE() << "missing file read";
        }
        catch (const std::logic_error& e)
        {
            EXPECT_EQ(e.what(), expected);
        }
    }
}

TEST(BadInput, DeclaredLengthsAllocateNoMoreThanTheFileHolds)
{
    // Item by item: what a file declares is not what it is given.
    test::ScratchFolder folder;
    const auto flac = folder.Path() / "huge.flac";
    // The header declares 2^32 frames with no audio behind it. At 8 channels of 4 bytes, reserving
    // them all would take 128 GiB.
    test::WriteBytes(flac, test::FlacHeaderOnly(std::uint64_t{1} << 32, 8, 32, 192000));
    // Eight channels of 64-bit samples make a 64-byte frame, so 640 bytes are 10 frames.
    WavLayout l = test::FloatLayout(8, 64, std::vector<std::uint8_t>(64 * 10, 0));
    // Only the declared size changes; the file still holds 640 bytes of audio.
    l.dataSize = 0xFFFFFFFF;
    const auto wav = folder.Path() / "huge.wav";
    test::WriteBytes(wav, test::WavBytes(l));

    const std::int64_t growth = test::PeakMemoryGrowth([&] {
        test::RunWithWatchdog(
            [&] {
                EXPECT_EQ(FlacReader::Load(flac).GetFrameCount(), 0u);
                EXPECT_EQ(WavReader::Load(wav).GetFrameCount(), 10u);
            },
            "huge declared lengths");
    });
    // The skip comes after both loads, so the frame counts are checked even where memory cannot be
    // measured.
    if (growth < 0)
        GTEST_SKIP() << "the kernel does not let the peak memory be reset here";
    EXPECT_LT(growth, kMemoryLimit);
}

}  // namespace
}  // namespace vorn
