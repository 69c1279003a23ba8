// Numbers read and write the same bytes whatever locale the process or the stream uses.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "framework/json/tests/JsonTestSupport.h"

namespace marlune {
namespace {

// A comma-decimal, dot-grouping number format that needs no installed locale.
class CommaDecimal : public std::numpunct<char>
{
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The string holds the byte value 3, not the digit character. The last group size repeats, so
    // 1234567 would come out as 1.234.567 through this facet.
    std::string do_grouping() const override { return "\3"; }
};

// Restores the global C++ locale and the C library's numeric locale.
class LocaleGuard
{
public:
    // setlocale with a null name queries the current locale without changing it. The result is
    // copied into a string because a later setlocale call may overwrite the buffer it points to.
    LocaleGuard() : cpp_(std::locale()), c_(std::setlocale(LC_ALL, nullptr)) {}
    ~LocaleGuard()
    {
        // The C++ locale goes first: installing a named one also calls setlocale(LC_ALL, ...), so
        // the saved C locale has to be put back after it.
        std::locale::global(cpp_);
        std::setlocale(LC_ALL, c_.c_str());
    }

private:
    std::locale cpp_;
    std::string c_;
};

struct Sample
{
    double gain = 0;
    float weight = 0;
    std::uint64_t frames = 0;
    std::int32_t offset = 0;
    std::vector<float> taps;
    static json_map::storage_type<Sample> jmap;
};
json_map::storage_type<Sample> Sample::jmap{
    json_map::reference("gain", &Sample::gain),     json_map::reference("weight", &Sample::weight),
    json_map::reference("frames", &Sample::frames), json_map::reference("offset", &Sample::offset),
    json_map::reference("taps", &Sample::taps),
};

// Floats appear with up to nine significant digits, so 0.1f reads 0.100000001 and 1e-8f reads
// 9.99999994e-09. Large integers carry no grouping marks.
const char kExpectedText[] = R"({"gain": 1234567.25,"weight": 0.100000001,"frames": 1234567890123,"offset": -1234567,)"
                             R"("taps": [ 1000.5,-0.25,9.99999994e-09]})";

Sample MakeSample()
{
    // Aggregate initialization follows declaration order: gain, weight, frames, offset, taps.
    return Sample{1234567.25, 0.1f, 1234567890123ull, -1234567, {1000.5f, -0.25f, 1e-8f}};
}

// Writes the sample and reads the expected text back, on streams made under the current locale.
void ExpectLocaleIndependent(const std::locale& streamLocale)
{
    std::ostringstream output;
    output.imbue(streamLocale);
    json_writer writer(output);
    writer.write(MakeSample());
    EXPECT_EQ(output.str(), kExpectedText);

    std::istringstream input(kExpectedText);
    input.imbue(streamLocale);
    json_reader reader(input);
    Sample read;
    reader.read(&read);
    EXPECT_EQ(read.gain, 1234567.25);
    EXPECT_EQ(read.weight, 0.1f);
    EXPECT_EQ(read.frames, 1234567890123ull);
    EXPECT_EQ(read.offset, -1234567);
    EXPECT_EQ(read.taps, (std::vector<float>{1000.5f, -0.25f, 1e-8f}));

    // No stream is passed here, so what this checks is the influence of the global locale.
    EXPECT_EQ(json_variant(2.5).to_string(), "2.5");
    // The comma after 2.5 has to stay an element separator even where the stream's locale uses a
    // comma as its decimal mark.
    std::istringstream number("[2.5, 3]");
    number.imbue(streamLocale);
    json_reader numberReader(number);
    const json_variant value(numberReader);
    EXPECT_EQ(value.as_array().at(0).as_number(), 2.5);
}

TEST(JsonLocale, CommaDecimalFacetChangesNothing)
{
    LocaleGuard guard;
    // The locale takes ownership of the facet and deletes it, so there is no matching delete.
    const std::locale comma(std::locale::classic(), new CommaDecimal);
    // The facet really is in force for ordinary stream insertion.
    std::ostringstream probe;
    probe.imbue(comma);
    probe << 1234.5;
    ASSERT_EQ(probe.str(), "1.234,5");

    std::locale::global(comma);
    ExpectLocaleIndependent(comma);
    // The global locale is still the comma one here, while the streams carry the classic one,
    // which separates the two influences.
    ExpectLocaleIndependent(std::locale::classic());
}

TEST(JsonLocale, InstalledCommaDecimalLocaleChangesNothing)
{
    LocaleGuard guard;
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "it_IT.UTF-8"};
    for (const char* name : names)
    {
        // A null result means the locale is not installed and leaves the current one unchanged, so
        // the next name can be tried.
        if (std::setlocale(LC_ALL, name) == nullptr)
            continue;
        std::locale named(name);
        std::locale::global(named);
        ExpectLocaleIndependent(named);
        // One installed locale is enough. Returning here avoids the skip below, and the guard
        // still restores both locales.
        return;
    }
    GTEST_SKIP() << "no comma-decimal locale is installed (tried de_DE, fr_FR, nl_NL, it_IT); "
                    "the facet test covers the stream side";
}

}  // namespace
}  // namespace marlune
