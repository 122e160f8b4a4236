// The text of a number as "%.8g" writes it, fast: the one formatter of every KML number.
#pragma once

#include <cstddef>
#include <string>

class NumberFormat {
  public:
    NumberFormat() = delete;

    // Room that write() may fill: "%.8g" of any double needs at most 15 characters.
    static constexpr size_t MAX_TEXT_SIZE = 24;
    // A copy of this many characters takes any text write() wrote whole (15 at most, as
    // "-1.2345678e-100"), in one vector move.
    static constexpr size_t TEXT_COPY_SIZE = 16;

    // One number's text, in room that a copy of fixed size MAX_TEXT_SIZE may take whole.
    struct Slot {
        char text[MAX_TEXT_SIZE];
        size_t size;
    };

    // Writes the text of `value` at `out`, which has room for MAX_TEXT_SIZE characters, and
    // returns the end of the text; pass floats as they are, they are widened to double.
    static char* write(char* out, double value);
    static void append(std::string& out, double value);
    // The texts of `count` values into their slots. Values of one sign and one power of ten,
    // as the corners of one disk are, share the work of placing the decimal point.
    static void writeEach(const double* values, size_t count, Slot* slots);
    // The texts of `count` values of one power of ten (of either sign) that are known only to
    // within `slack` of the values meant: false (and the slots undefined) unless every value
    // within `slack` of each given one has the text written for it.
    static bool writeEachStable(const double* values, size_t count, double slack, Slot* slots);
    // The same texts one after another at `out`, each value's followed by the text of slot
    // `after[afterIndex[i]]` (of at most MAX_TEXT_SIZE characters): the end of the text, or
    // null (and `out` undefined) where writeEachStable() would give false. `out` has room for
    // `count` times 2 * MAX_TEXT_SIZE characters.
    static char* writeEachStableJoined(const double* values, size_t count, double slack,
                                       const Slot* after, const int* afterIndex, char* out);
};
