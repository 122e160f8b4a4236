// The number formatter: eight significant digits in fixed notation straight from the scaled
// value for the usual magnitudes, the standard formatter for the rest and near ties.
#include "model/NumberFormat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int SIGNIFICANT_DIGITS = 8;

// The fast path of the number formatter covers the magnitudes that fixed notation writes with
// a leading digit of 10^-3 to 10^6: coordinates, headings, scales, altitudes.
constexpr int FAST_MIN_EXPONENT = -3;
constexpr double FAST_MIN_MAGNITUDE = 1e-3;
constexpr double FAST_LIMIT_MAGNITUDE = 1e7;
// 10^(FAST_MIN_EXPONENT + 1 + i): the lower bounds of the leading-digit exponents above the
// smallest one. A double compares with these exactly as its exact value compares with the
// power of ten itself, since no other double lies between a power and its nearest double.
constexpr double EXPONENT_BOUNDS[] = {1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
// Exact in double: scaling by them rounds once.
constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
constexpr uint64_t EIGHT_DIGITS_MIN = 10000000;
constexpr uint64_t EIGHT_DIGITS_LIMIT = 100000000;
// The scaled value is within about 1.2e-8 of the exact one; nearer to a tie than this
// margin, the exact formatter decides the rounding.
constexpr double TIE_MARGIN = 1e-6;
// The eight significant digits of `magnitude`, rounded to nearest, and the decimal exponent
// of the leading one; false when the value is outside the fast range or too near a tie.
bool roundToEightDigits(double magnitude, uint64_t& digits, int& exponent) {
    if (!(magnitude >= FAST_MIN_MAGNITUDE && magnitude < FAST_LIMIT_MAGNITUDE)) return false;
    exponent = FAST_MIN_EXPONENT;
    for (double bound : EXPONENT_BOUNDS) exponent += magnitude >= bound;
    const double scaled = magnitude * POWERS_OF_TEN[SIGNIFICANT_DIGITS - 1 - exponent];
    // Below 10^8 here: the signed conversions are single instructions, the unsigned ones not.
    const auto whole = static_cast<int64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    if (std::fabs(fraction - 0.5) < TIE_MARGIN) return false;
    digits = static_cast<uint64_t>(whole) + (fraction > 0.5);
    if (digits == EIGHT_DIGITS_LIMIT) {
        digits = EIGHT_DIGITS_MIN;
        ++exponent;
    }
    return digits >= EIGHT_DIGITS_MIN && digits < EIGHT_DIGITS_LIMIT;
}

// "00" to "99", to write two digits at a time.
struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs DIGIT_PAIRS;

void writeFourDigits(char* d, uint64_t fourDigits) {
    std::memcpy(d, DIGIT_PAIRS.text + 2 * (fourDigits / 100), 2);
    std::memcpy(d + 2, DIGIT_PAIRS.text + 2 * (fourDigits % 100), 2);
}

// Fixed notation of "%.8g" for a value with leading-digit exponent -3 to 7: the digits with
// the point in place, trailing zeros and a bare point dropped. Returns the end of the text.
char* writeFixed(char* p, bool negative, uint64_t digits, int exponent) {
    constexpr uint64_t FOUR_DIGITS = 10000;
    // The digits with zeros behind: every copy below has a fixed size (no call, no loop) and may
    // read past the last digit and write past the end of the text, within MAX_TEXT_SIZE.
    char d[2 * SIGNIFICANT_DIGITS] = {};
    writeFourDigits(d, digits / FOUR_DIGITS);
    writeFourDigits(d + 4, digits % FOUR_DIGITS);
    int last = SIGNIFICANT_DIGITS - 1;
    while (last > 0 && d[last] == '0') --last;
    *p = '-';
    p += negative;
    if (exponent >= 0) {
        std::memcpy(p, d, SIGNIFICANT_DIGITS);
        if (last <= exponent) return p + exponent + 1;
        p[exponent + 1] = '.';
        std::memcpy(p + exponent + 2, d + exponent + 1, SIGNIFICANT_DIGITS);
        return p + last + 2;
    }
    std::memcpy(p, "0.00", 4);
    std::memcpy(p + 1 - exponent, d, SIGNIFICANT_DIGITS);
    return p + 1 - exponent + last + 1;
}

}  // namespace

char* NumberFormat::write(char* out, double value) {
    uint64_t digits;
    int exponent;
    if (roundToEightDigits(std::fabs(value), digits, exponent))
        return writeFixed(out, value < 0, digits, exponent);
    return std::to_chars(out, out + MAX_TEXT_SIZE, value, std::chars_format::general,
                         SIGNIFICANT_DIGITS)
        .ptr;
}

void NumberFormat::append(std::string& out, double value) {
    char text[MAX_TEXT_SIZE];
    out.append(text, write(text, value));
}
