#include "plugins/effects/analysis/SpectrumPath.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorn::analysis {

namespace {

constexpr float kFloorDb = -150.0f;
// No real level comes near it; it keeps every y a small integer's size.
constexpr float kCeilingDb = 1000.0f;
constexpr int kWidth = 200;
constexpr int kBottom = 1000;

// Writes into the text's own storage, sized once to the largest path: no
// allocation, and a point that would not fit (never, by kSpectrumPathMaxBytes)
// is left out rather than written past the end.
class PathWriter
{
public:
    explicit PathWriter(std::string& text) : text_(text)
    {
        text_.resize(kSpectrumPathMaxBytes);
        Append("M0,1000");
    }
    ~PathWriter() { text_.resize(length_); }

    void Point(int x, int y)
    {
        char buffer[kPointBytes];
        char* p = Start(buffer, x);
        p = std::to_chars(p, buffer + sizeof buffer, y).ptr;
        Append(buffer, p);
    }
    // y in general notation with four significant digits ("%.4g").
    void Point(int x, float y)
    {
        char buffer[kPointBytes];
        char* p = Start(buffer, x);
        p = std::to_chars(p, buffer + sizeof buffer, y, std::chars_format::general, 4).ptr;
        Append(buffer, p);
    }

private:
    static constexpr std::size_t kPointBytes = 48;

    static char* Start(char* buffer, int x)
    {
        buffer[0] = ' ';
        buffer[1] = 'L';
        char* p = std::to_chars(buffer + 2, buffer + kPointBytes - 1, x).ptr;
        *p++ = ',';
        return p;
    }
    void Append(const char* text) { Append(text, text + std::char_traits<char>::length(text)); }
    void Append(const char* begin, const char* end)
    {
        const auto n = static_cast<std::size_t>(end - begin);
        if (length_ + n + 1 > text_.size())
            return;
        std::copy(begin, end, text_.begin() + static_cast<std::ptrdiff_t>(length_));
        length_ += n;
    }

    std::string& text_;
    std::size_t length_ = 0;
};

int Round(float v)
{
    return static_cast<int>(std::lround(v));
}

// Where a straight line from (x0, y0) to (x1, y1) crosses the column `edge`.
int EdgeY(int edge, int x0, int y0, int x1, float y1)
{
    const float t = static_cast<float>(edge - x0) / static_cast<float>(x1 - x0);
    return Round(static_cast<float>(y0) * (1.0f - t) + t * y1);
}

}  // namespace

void SpectrumPathText(std::string& text, const float* db, std::size_t count, double rate, std::uint64_t fftSize,
                      float lowest, float highest)
{
    const float logMin = std::log(lowest);
    const float logMax = std::log(highest);
    const float scale = static_cast<float>(kWidth) / (logMax - logMin);
    const auto column = [&](std::size_t bin) {
        const auto f = static_cast<float>(static_cast<double>(bin) * rate / static_cast<double>(fftSize));
        return static_cast<int>((std::log(f) - logMin) * scale);
    };
    const auto height = [&](std::size_t bin) {
        const float v = std::isfinite(db[bin]) ? std::fmin(std::fmax(db[bin], kFloorDb), kCeilingDb) : kFloorDb;
        return std::fma(-12.5f, v + 80.0f, static_cast<float>(kBottom));
    };

    PathWriter path(text);
    int previousX = 0;
    int previousY = kBottom;
    int x = 0;
    std::size_t bin = 1;
    while (count >= 2 && bin < count)
    {
        x = column(bin);
        float y = height(bin);
        std::size_t next = bin + 1;
        if (x >= 0 && x < kWidth)
        {
            // Every bin on this column: the column shows the loudest.
            for (; next < count && column(next) == x; ++next)
                y = std::fmin(y, height(next));
        }
        if (x == previousX)
        {
            if (y < static_cast<float>(previousY))
                previousY = static_cast<int>(y);
        }
        else if (x < 0)
        {
            previousY = static_cast<int>(y);
        }
        else if (x > kWidth - 1)
        {
            path.Point(kWidth, EdgeY(kWidth, previousX, previousY, x, y));
            x = previousX;
            break;
        }
        else if (previousX < 0 && x != 0)
        {
            path.Point(0, EdgeY(0, previousX, previousY, x, y));
            path.Point(x, Round(y));
            previousY = static_cast<int>(y);
        }
        else
        {
            path.Point(x, y);
            previousY = static_cast<int>(y);
        }
        previousX = x;
        bin = next;
    }
    path.Point(x, previousY);
    path.Point(x, kBottom);
    path.Point(0, kBottom);
}

}  // namespace vorn::analysis
