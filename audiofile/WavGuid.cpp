/*
 * Parses the text form of a GUID into the fields of WavGuid and defines the two subformat
 * constants that WavReader compares against. The constructor moves one GuidText cursor over the
 * string from left to right, so the groups have to be read in the order they are written. The
 * first character that does not fit throws, and no partly filled object reaches the caller.
 */
#include "audiofile/WavGuid.h"

#include <stdexcept>

namespace vorn {

namespace {

class GuidText
{
public:
    explicit GuidText(const char* text) : p_(text) {}

    void SkipOpeningBrace()
    {
        if (*p_ == '{')
            ++p_;
    }

    std::uint32_t Hex(int digits)
    {
        std::uint32_t value = 0;
        // Each digit shifts in four bits, so "0010" gives 0x10 and eight digits exactly fill the
        // 32 bits.
        for (int i = 0; i < digits; ++i)
            value = (value << 4) | Digit(*p_++);
        return value;
    }

    void Dash()
    {
        if (*p_ != '-')
            Fail();
        ++p_;
    }

private:
    [[noreturn]] static void Fail() { throw std::invalid_argument("Invalid GUID"); }

    // The end of the text is a NUL, which is not a digit, so reading stops there.
    static std::uint32_t Digit(char c)
    {
        if (c >= '0' && c <= '9')
            return static_cast<std::uint32_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<std::uint32_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<std::uint32_t>(c - 'A' + 10);
        Fail();
    }

    const char* p_;
};

}  // namespace

WavGuid::WavGuid(const char* text)
{
    if (text == nullptr)
        throw std::invalid_argument("Invalid GUID");
    GuidText in(text);
    in.SkipOpeningBrace();
    data1 = in.Hex(8);
    in.Dash();
    data2 = static_cast<std::uint16_t>(in.Hex(4));
    in.Dash();
    data3 = static_cast<std::uint16_t>(in.Hex(4));
    in.Dash();
    data4 = static_cast<std::uint16_t>(in.Hex(4));
    in.Dash();
    // Two digits go to each byte, so the six bytes keep the order of the text.
    for (std::uint8_t& byte : data5)
        byte = static_cast<std::uint8_t>(in.Hex(2));
}

namespace private_use {
const WavGuid WAVE_FORMAT_PCM("00000001-0000-0010-8000-00aa00389b71");
const WavGuid WAVE_FORMAT_IEEE_FLOAT("00000003-0000-0010-8000-00aa00389b71");
}  // namespace private_use

}  // namespace vorn
