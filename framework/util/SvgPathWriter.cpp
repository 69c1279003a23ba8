#include "framework/util/SvgPathWriter.h"

#include <locale>

namespace vorn {

SvgPathWriter::SvgPathWriter()
{
    // Path data needs "." as the decimal point and no digit grouping, whatever
    // the process's global locale says.
    text.imbue(std::locale::classic());
}

void SvgPathWriter::SetPrecision(int precision)
{
    text.precision(precision);
}

void SvgPathWriter::MoveTo(double x, double y)
{
    text << 'M' << x << ',' << y;
    lastX = x;
    lastY = y;
}

void SvgPathWriter::LineTo(double x, double y)
{
    if (x == lastX)
        text << 'V' << y;
    else if (y == lastY)
        text << 'H' << x;
    else
        text << 'L' << x << ',' << y;
    lastX = x;
    lastY = y;
}

void SvgPathWriter::Close()
{
    text << 'Z';
}

std::string SvgPathWriter::String() const
{
    return text.str();
}

}  // namespace vorn
