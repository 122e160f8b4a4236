// The number formatter: eight significant digits in fixed notation straight from the scaled
// value for the usual magnitudes, the standard formatter for the rest and near ties.
#include "model/NumberFormat.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The digits are put together in 64-bit words and stored with memcpy, first digit first.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr int SIGNIFICANT_DIGITS = 8;

// The fast path of the number formatter covers the magnitudes that fixed notation writes with
// a leading digit of 10^-3 to 10^6: coordinates, headings, scales, altitudes.
constexpr int FAST_MIN_EXPONENT = -3;
constexpr double FAST_MIN_MAGNITUDE = 1e-3;
constexpr double FAST_LIMIT_MAGNITUDE = 1e7;
// 10^(FAST_MIN_EXPONENT + i). A double compares with these exactly as its exact value
// compares with the power of ten itself, since no other double lies between a power and its
// nearest double.
constexpr double DECADE_BOUNDS[] = {1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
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
// A value kept that far from a tie may move by this much of its last digit and keep its text:
// within the decade it stays on the same side of every tie; below the decade's power it
// rounds up to that power, whose text it had (a value that would carry at the top is never
// written by the fast path).
constexpr double STABLE_LAST_DIGIT_FRACTION = 4e-7;

// The leading-digit exponent of magnitudes from `lower` up to `upper`, and the factor that
// scales them to eight digits before the point.
struct Decade {
    int exponent = 0;
    double scale = 0;
    double lower = 0;
    double upper = 0;
};

// False outside the fast range.
bool findDecade(double magnitude, Decade& decade) {
    if (!(magnitude >= FAST_MIN_MAGNITUDE && magnitude < FAST_LIMIT_MAGNITUDE)) return false;
    // From the binary exponent e, 10^k <= 2^e <= magnitude < 2^(e+1) < 10^(k+2) for
    // k = floor(e * log10(2)): the leading-digit exponent is k or k + 1.
    const int64_t binaryExponent =
        static_cast<int64_t>(std::bit_cast<uint64_t>(magnitude) >> MANTISSA_BITS) - EXPONENT_BIAS;
    const auto estimate =
        static_cast<int>((binaryExponent * LOG10_OF_2_SCALED) >> LOG10_OF_2_SHIFT);
    const int exponent = estimate + (magnitude >= DECADE_BOUNDS[estimate + 1 - FAST_MIN_EXPONENT]);
    decade.exponent = exponent;
    decade.scale = POWERS_OF_TEN[SIGNIFICANT_DIGITS - 1 - exponent];
    decade.lower = DECADE_BOUNDS[exponent - FAST_MIN_EXPONENT];
    decade.upper = DECADE_BOUNDS[exponent + 1 - FAST_MIN_EXPONENT];
    return true;
}

// The eight significant digits of a magnitude of `decade`, rounded to nearest: 10^8 when the
// rounding carries into the next decade; false near a tie.
bool roundInDecade(double magnitude, const Decade& decade, uint64_t& digits) {
    const double scaled = magnitude * decade.scale;
    // Below 10^8 here: the signed conversions are single instructions, the unsigned ones not.
    const auto whole = static_cast<int64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    digits = static_cast<uint64_t>(whole) + (fraction > 0.5);
    return std::fabs(fraction - 0.5) >= TIE_MARGIN && digits >= EIGHT_DIGITS_MIN &&
           digits <= EIGHT_DIGITS_LIMIT;
}

// The texts of 0000 to 9999, four characters in one word each.
struct FourDigitTexts {
    uint32_t text[10000];
    constexpr FourDigitTexts() : text() {
        for (uint32_t i = 0; i < 10000; ++i)
            text[i] = ('0' + i / 1000) | ('0' + i / 100 % 10) << 8 | ('0' + i / 10 % 10) << 16 |
                      ('0' + i % 10) << 24;
    }
};
constexpr FourDigitTexts FOUR_DIGIT_TEXTS;

// Values rounded together, two at a time in the processor's vector registers.
constexpr size_t BATCH_SIZE = 64;
// Adding and taking away 2^52 rounds a double from 0 to 2^52 to the nearest integer.
constexpr double ROUNDING_SHIFT = 0x1p52;
constexpr double HALF_WITHOUT_MARGIN = 0.5 - TIE_MARGIN;

// The eight significant digits of one value of a batch, or 0 where the general path must
// decide: outside `decade` (values that are not finite among them), near a tie, or carrying
// into the next decade.
uint32_t roundOneInDecade(double value, const Decade& decade) {
    const double magnitude = std::fabs(value);
    const double scaled = magnitude * decade.scale;
    const double rounded = (scaled + ROUNDING_SHIFT) - ROUNDING_SHIFT;
    const bool exact = magnitude >= decade.lower && magnitude < decade.upper &&
                       std::fabs(scaled - rounded) <= HALF_WITHOUT_MARGIN &&
                       rounded < static_cast<double>(EIGHT_DIGITS_LIMIT);
    return static_cast<uint32_t>(static_cast<int32_t>(exact ? rounded : 0.0));
}

#if defined(__SSE2__)
// Two values of a batch at once: the same operations as roundOneInDecade(), each comparison
// a mask that keeps the rounded value or clears it to 0. `everyKept` tells whether no value
// was cleared.
size_t roundPairsInDecade(const double* values, size_t count, const Decade& decade,
                          uint32_t* digits, bool& everyKept) {
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d scale = _mm_set1_pd(decade.scale);
    const __m128d lower = _mm_set1_pd(decade.lower);
    const __m128d upper = _mm_set1_pd(decade.upper);
    const __m128d shift = _mm_set1_pd(ROUNDING_SHIFT);
    const __m128d half = _mm_set1_pd(HALF_WITHOUT_MARGIN);
    const __m128d limit = _mm_set1_pd(static_cast<double>(EIGHT_DIGITS_LIMIT));
    __m128d allKept = _mm_cmpeq_pd(scale, scale);
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128d magnitude = _mm_andnot_pd(signBit, _mm_loadu_pd(values + i));
        const __m128d scaled = _mm_mul_pd(magnitude, scale);
        const __m128d rounded = _mm_sub_pd(_mm_add_pd(scaled, shift), shift);
        const __m128d distance = _mm_andnot_pd(signBit, _mm_sub_pd(scaled, rounded));
        const __m128d inDecade =
            _mm_and_pd(_mm_cmpge_pd(magnitude, lower), _mm_cmplt_pd(magnitude, upper));
        const __m128d clear =
            _mm_and_pd(_mm_cmple_pd(distance, half), _mm_cmplt_pd(rounded, limit));
        const __m128d keep = _mm_and_pd(inDecade, clear);
        allKept = _mm_and_pd(allKept, keep);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(digits + i),
                         _mm_cvttpd_epi32(_mm_and_pd(rounded, keep)));
    }
    everyKept = _mm_movemask_pd(allKept) == 3;
    return i;
}
#else
size_t roundPairsInDecade(const double*, size_t, const Decade&, uint32_t*, bool& everyKept) {
    everyKept = true;
    return 0;
}
#endif

// The digits of each value as roundOneInDecade() finds them; false if any is 0 (the general
// path must decide that value).
bool roundBatchInDecade(const double* values, size_t count, const Decade& decade,
                        uint32_t* digits) {
    bool everyKept = true;
    for (size_t i = roundPairsInDecade(values, count, decade, digits, everyKept); i < count; ++i) {
        digits[i] = roundOneInDecade(values[i], decade);
        everyKept &= digits[i] != 0;
    }
    return everyKept;
}

// The text of eight digits (10^7 to 10^8 - 1) in one word, the first in the lowest byte.
// Divided as 32-bit values, whose division by a constant is one multiplication and shift.
uint64_t eightDigitText(uint32_t digits) {
    constexpr uint32_t FOUR_DIGITS = 10000;
    const uint32_t upper = digits / FOUR_DIGITS;
    const uint32_t lower = digits - upper * FOUR_DIGITS;
    return FOUR_DIGIT_TEXTS.text[upper] | static_cast<uint64_t>(FOUR_DIGIT_TEXTS.text[lower]) << 32;
}

void storeEight(char* p, uint64_t bytes) {
    std::memcpy(p, &bytes, sizeof bytes);
}

// Fixed notation of "%.8g" for a value with leading-digit exponent -3 to 7: the digits with
// the point in place, trailing zeros and a bare point dropped. Returns the end of the text.
// Every store has a fixed size and may write past the end of the text, within MAX_TEXT_SIZE.
inline char* writeFixed(char* p, bool negative, uint32_t digits, int exponent) {
    constexpr uint64_t ASCII_ZEROS = 0x3030303030303030ULL;
    constexpr unsigned BITS_PER_DIGIT = 8;
    const uint64_t text = eightDigitText(digits);
    // The first digit is not zero, so the trailing zero digits are the high zero bytes of the
    // digits' values (counted in unsigned arithmetic, where the division is a shift).
    // Never zero, as the first digit is not, so the count needs no test for zero.
    const int kept = SIGNIFICANT_DIGITS -
                     static_cast<int>(static_cast<unsigned>(__builtin_clzll(text - ASCII_ZEROS)) /
                                      BITS_PER_DIGIT);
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

// The texts of a batch whose digits roundBatchInDecade() found, each value's in the fixed
// notation of EXPONENT, or from the general path where its digits are 0. The exponent is a
// constant of each copy, so the point's place and the shifts are too.
template <int EXPONENT>
void writeBatchInDecade(const double* values, const uint32_t* digits, size_t count,
                        NumberFormat::Slot* slots) {
    for (size_t i = 0; i < count; ++i) {
        char* text = slots[i].text;
        // Digits that are not 0 come from a finite value that is not zero: its sign bit is
        // the sign "%.8g" writes.
        char* end = digits[i] != 0 ? writeFixed(text, std::signbit(values[i]), digits[i], EXPONENT)
                                   : NumberFormat::write(text, values[i]);
        slots[i].size = static_cast<size_t>(end - text);
    }
}

// The texts of a batch whose every value roundBatchInDecade() rounded, one after another at
// `out`, each followed by the text of its slot of `after`; returns the end.
template <int EXPONENT>
char* writeJoinedInDecade(const double* values, const uint32_t* digits, size_t count,
                          const NumberFormat::Slot* after, const int* afterIndex, char* out) {
    for (size_t i = 0; i < count; ++i) {
        out = writeFixed(out, std::signbit(values[i]), digits[i], EXPONENT);
        const NumberFormat::Slot& next = after[afterIndex[i]];
        std::memcpy(out, next.text, NumberFormat::MAX_TEXT_SIZE);
        out += next.size;
    }
    return out;
}

using BatchWriter = void (*)(const double*, const uint32_t*, size_t, NumberFormat::Slot*);
// The writer of each decade the fast path covers, from FAST_MIN_EXPONENT on.
constexpr BatchWriter BATCH_WRITERS[] = {
    writeBatchInDecade<-3>, writeBatchInDecade<-2>, writeBatchInDecade<-1>, writeBatchInDecade<0>,
    writeBatchInDecade<1>,  writeBatchInDecade<2>,  writeBatchInDecade<3>,  writeBatchInDecade<4>,
    writeBatchInDecade<5>,  writeBatchInDecade<6>,
};

BatchWriter batchWriterOf(const Decade& decade) {
    return BATCH_WRITERS[decade.exponent - FAST_MIN_EXPONENT];
}

using JoinedWriter = char* (*)(const double*, const uint32_t*, size_t, const NumberFormat::Slot*,
                               const int*, char*);
constexpr JoinedWriter JOINED_WRITERS[] = {
    writeJoinedInDecade<-3>, writeJoinedInDecade<-2>, writeJoinedInDecade<-1>,
    writeJoinedInDecade<0>,  writeJoinedInDecade<1>,  writeJoinedInDecade<2>,
    writeJoinedInDecade<3>,  writeJoinedInDecade<4>,  writeJoinedInDecade<5>,
    writeJoinedInDecade<6>,
};

// The decade of a run of values known to within `slack`, if the fast path can write them all.
bool findStableDecade(const double* values, size_t count, double slack, Decade& decade) {
    return count != 0 && findDecade(std::fabs(values[0]), decade) &&
           slack * decade.scale <= STABLE_LAST_DIGIT_FRACTION;
}

}  // namespace

char* NumberFormat::write(char* out, double value) {
    const double magnitude = std::fabs(value);
    Decade decade;
    uint64_t digits;
    if (findDecade(magnitude, decade) && roundInDecade(magnitude, decade, digits)) {
        if (digits == EIGHT_DIGITS_LIMIT)
            return writeFixed(out, value < 0, EIGHT_DIGITS_MIN, decade.exponent + 1);
        return writeFixed(out, value < 0, static_cast<uint32_t>(digits), decade.exponent);
    }
    return std::to_chars(out, out + MAX_TEXT_SIZE, value, std::chars_format::general,
                         SIGNIFICANT_DIGITS)
        .ptr;
}

void NumberFormat::append(std::string& out, double value) {
    char text[MAX_TEXT_SIZE];
    out.append(text, write(text, value));
}

void NumberFormat::writeEach(const double* values, size_t count, Slot* slots) {
    Decade decade;
    if (count == 0 || !findDecade(std::fabs(values[0]), decade)) decade.lower = decade.upper = 0;
    const BatchWriter writeBatch = batchWriterOf(decade);
    for (size_t first = 0; first < count; first += BATCH_SIZE) {
        const size_t batch = std::min(BATCH_SIZE, count - first);
        uint32_t digits[BATCH_SIZE];
        roundBatchInDecade(values + first, batch, decade, digits);
        writeBatch(values + first, digits, batch, slots + first);
    }
}

bool NumberFormat::writeEachStable(const double* values, size_t count, double slack, Slot* slots) {
    Decade decade;
    if (!findStableDecade(values, count, slack, decade)) return false;
    const BatchWriter writeBatch = batchWriterOf(decade);
    for (size_t first = 0; first < count; first += BATCH_SIZE) {
        const size_t batch = std::min(BATCH_SIZE, count - first);
        uint32_t digits[BATCH_SIZE];
        if (!roundBatchInDecade(values + first, batch, decade, digits)) return false;
        writeBatch(values + first, digits, batch, slots + first);
    }
    return true;
}

char* NumberFormat::writeEachStableJoined(const double* values, size_t count, double slack,
                                          const Slot* after, const int* afterIndex, char* out) {
    Decade decade;
    if (!findStableDecade(values, count, slack, decade)) return nullptr;
    const JoinedWriter writeJoined = JOINED_WRITERS[decade.exponent - FAST_MIN_EXPONENT];
    for (size_t first = 0; first < count; first += BATCH_SIZE) {
        const size_t batch = std::min(BATCH_SIZE, count - first);
        uint32_t digits[BATCH_SIZE];
        if (!roundBatchInDecade(values + first, batch, decade, digits)) return nullptr;
        out = writeJoined(values + first, digits, batch, after, afterIndex + first, out);
    }
    return out;
}
