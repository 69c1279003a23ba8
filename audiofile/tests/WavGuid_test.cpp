/*
 * Checks how GUID text turns into a comparable value: a table of texts either parses to one of the
 * two subformat constants or throws, and a second test reads a constant's fields one by one.
 */
#include "audiofile/WavGuid.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorn {
namespace {

TEST(WavGuid, TextParsesToTheSubformatConstants)
{
    struct Row
    {
        const char* text;
        const WavGuid* equals;  // null: "Invalid GUID"
    };
    // Braces and upper-case digits are accepted and text after a complete GUID is ignored, but a
    // missing digit, a non-hex digit, a wrong separator or a second opening brace is refused.
    const Row rows[] = {
        {"00000003-0000-0010-8000-00aa00389b71", &private_use::WAVE_FORMAT_IEEE_FLOAT},
        {"{00000003-0000-0010-8000-00AA00389B71}", &private_use::WAVE_FORMAT_IEEE_FLOAT},
        {"00000001-0000-0010-8000-00aa00389b71 and more", &private_use::WAVE_FORMAT_PCM},
        {"00000001-0000-0010-8000", nullptr},
        {"00000001-0000-0010-8000-00aa00389b7", nullptr},
        {"0000000g-0000-0010-8000-00aa00389b71", nullptr},
        {"00000001+0000-0010-8000-00aa00389b71", nullptr},
        {"", nullptr},
        {"{{00000001-0000-0010-8000-00aa00389b71", nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        if (row.equals != nullptr)
        {
            EXPECT_EQ(WavGuid(row.text), *row.equals);
            continue;
        }
        try
        {
            WavGuid guid(row.text);
            ADD_FAILURE() << "parsed";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "Invalid GUID");
        }
    }
}

TEST(WavGuid, FieldsHoldTheTextGroups)
{
    const WavGuid& g = private_use::WAVE_FORMAT_IEEE_FLOAT;
    EXPECT_EQ(g.data1, 3u);
    EXPECT_EQ(g.data2, 0u);
    EXPECT_EQ(g.data3, 0x10u);
    EXPECT_EQ(g.data4, 0x8000u);
    // The fourth group is one number, while the last twelve digits are six bytes in text order.
    EXPECT_EQ(g.data5, (std::array<std::uint8_t, 6>{0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}));
    EXPECT_FALSE(private_use::WAVE_FORMAT_PCM == g);
    EXPECT_EQ(WavGuid(), WavGuid("00000000-0000-0000-0000-000000000000"));
}

}  // namespace
}  // namespace vorn
