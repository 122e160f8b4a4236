// The number formatter: eight significant digits in fixed notation straight from the scaled
// value for the usual magnitudes, the standard formatter for the rest and near ties.
#include "model/NumberFormat.h"

#include <bit>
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
// 10^(k + 1) for the estimates k = FAST_MIN_EXPONENT - 1 + i of the leading-digit exponent. A
// double compares with these exactly as its exact value compares with the power of ten
// itself, since no other double lies between a power and its nearest double.
constexpr double NEXT_POWER_BOUNDS[] = {1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
// floor(e * log10(2)) is (e * 78913) >> 18 for binary exponents e far beyond a double's.
constexpr int64_t LOG10_OF_2_SCALED = 78913;
constexpr int LOG10_OF_2_SHIFT = 18;
constexpr int MANTISSA_BITS = 52;
constexpr int EXPONENT_BIAS = 1023;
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
    // From the binary exponent e, 10^k <= 2^e <= magnitude < 2^(e+1) < 10^(k+2) for
    // k = floor(e * log10(2)): the leading-digit exponent is k or k + 1.
    const int64_t binaryExponent =
        static_cast<int64_t>(std::bit_cast<uint64_t>(magnitude) >> MANTISSA_BITS) - EXPONENT_BIAS;
    const auto estimate =
        static_cast<int>((binaryExponent * LOG10_OF_2_SCALED) >> LOG10_OF_2_SHIFT);
    exponent = estimate + (magnitude >= NEXT_POWER_BOUNDS[estimate - (FAST_MIN_EXPONENT - 1)]);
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

// The eight decimal digits of `digits` (10^7 to 10^8 - 1) as their values, one per byte, the
// first in the lowest: both halves of four digits split side by side, into hundreds, then tens.
uint64_t eightDigitValues(uint64_t digits) {
    constexpr uint64_t FOUR_DIGITS = 10000;
    // x * 10486 >> 20 is x / 100 for x below 43,699; x * 103 >> 10 is x / 10 below 179.
    constexpr uint64_t DIVIDE_BY_100 = 10486;
    constexpr int DIVIDE_BY_100_SHIFT = 20;
    constexpr uint64_t DIVIDE_BY_10 = 103;
    constexpr int DIVIDE_BY_10_SHIFT = 10;
    constexpr uint64_t HUNDREDS_MASK = 0x0000007F0000007FULL;
    constexpr uint64_t TENS_MASK = 0x000F000F000F000FULL;
    uint64_t x = (digits / FOUR_DIGITS) | ((digits % FOUR_DIGITS) << 32);
    const uint64_t hundreds = ((x * DIVIDE_BY_100) >> DIVIDE_BY_100_SHIFT) & HUNDREDS_MASK;
    x = hundreds | ((x - hundreds * 100) << 16);
    const uint64_t tens = ((x * DIVIDE_BY_10) >> DIVIDE_BY_10_SHIFT) & TENS_MASK;
    return tens | ((x - tens * 10) << 8);
}

void storeEight(char* p, uint64_t bytes) {
    std::memcpy(p, &bytes, sizeof bytes);
}

// Fixed notation of "%.8g" for a value with leading-digit exponent -3 to 6: the digits with
// the point in place, trailing zeros and a bare point dropped. Returns the end of the text.
// Every store has a fixed size and may write past the end of the text, within MAX_TEXT_SIZE.
char* writeFixed(char* p, bool negative, uint64_t digits, int exponent) {
    constexpr uint64_t ASCII_ZEROS = 0x3030303030303030ULL;
    constexpr int BITS_PER_DIGIT = 8;
    const uint64_t values = eightDigitValues(digits);
    // The first digit is not zero, so the trailing zero digits are the high zero bytes.
    const int kept = SIGNIFICANT_DIGITS - std::countl_zero(values) / BITS_PER_DIGIT;
    const uint64_t text = values | ASCII_ZEROS;
    *p = '-';
    p += negative;
    if (exponent >= 0) {
        storeEight(p, text);
        if (kept <= exponent + 1) return p + exponent + 1;
        p[exponent + 1] = '.';
        storeEight(p + exponent + 2, text >> (BITS_PER_DIGIT * (exponent + 1)));
        return p + kept + 1;
    }
    std::memcpy(p, "0.00", 4);
    storeEight(p + 1 - exponent, text);
    return p + 1 - exponent + kept;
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
