// Builds SVG path data (the text of a `d` attribute) from a sequence of points,
// writing straight horizontal and vertical moves as their one-coordinate
// commands.
#pragma once

#include <limits>
#include <sstream>
#include <string>

namespace vorn {

class SvgPathWriter
{
public:
    SvgPathWriter();

    // Significant digits of every number written from now on (6 at first).
    void SetPrecision(int precision);

    // "M" x "," y.
    void MoveTo(double x, double y);
    // "V" y when x equals the last x (even when y does too), else "H" x when y
    // equals the last y, else "L" x "," y. Exact comparisons.
    void LineTo(double x, double y);
    // "Z".
    void Close();

    // The text so far; writing may go on afterwards.
    std::string String() const;

private:
    // NaN until the first point, so a LineTo without a MoveTo writes a full "L".
    double lastX = std::numeric_limits<double>::quiet_NaN();
    double lastY = std::numeric_limits<double>::quiet_NaN();
    std::ostringstream text;
};

}  // namespace vorn
