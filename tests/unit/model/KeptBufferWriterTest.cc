// The kept-buffer writer: whatever the string held before, and however large the text (the
// blocks of the search for its end, the stores around the cache), it ends as the text written.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "model/KeptBufferWriter.h"

namespace {

constexpr size_t MIB = 1024 * 1024;

// A text of `size` characters that no shift or repetition of a block can reproduce.
std::string patterned(size_t size, unsigned seed) {
    std::string text(size, ' ');
    unsigned state = seed;
    for (char& c : text) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>('!' + (state >> 16) % 90);
    }
    return text;
}

}  // namespace

TEST(KeptBufferWriter, EndsAsExactlyTheTextWrittenWhateverTheStringHeldBefore) {
    struct Case {
        const char* name;
        size_t heldSize;
        std::vector<size_t> pieceSizes;
        size_t zeroEndedSize;
    };
    const Case cases[] = {
        {"empty string, nothing written", 0, {}, 0},
        {"longer old text is cut to the new one", 1000, {5, 7}, 11},
        {"empty string grows", 0, {3}, 100000},
        {"shorter old text grows", 10, {17}, 3 * 64 * 1024 + 1},
        {"text of exactly one block", 0, {}, 64 * 1024},
        {"past the size stored around the cache, odd lengths", 100, {19}, 9 * MIB + 7},
        {"old text as long as the new one", 9 * MIB + 26, {19}, 9 * MIB + 7},
        {"written over past the size stored around the cache, then appended",
         8 * MIB + 5,
         {},
         9 * MIB},
        {"pieces that cross the size stored around the cache", 0, {8 * MIB - 3, 10, MIB + 1}, 5},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        std::string buffer = patterned(c.heldSize, seed++);
        std::string expected;
        KeptBufferWriter writer(buffer);
        for (size_t size : c.pieceSizes) {
            const std::string piece = patterned(size, seed++);
            writer.write(piece);
            expected += piece;
        }
        const std::string zeroEnded = patterned(c.zeroEndedSize, seed++);
        writer.writeUntilZero(zeroEnded.c_str());
        expected += zeroEnded;
        writer.finish();
        EXPECT_EQ(buffer.size(), expected.size()) << c.name;
        EXPECT_TRUE(buffer == expected) << c.name;
    }
}

TEST(KeptBufferWriter, TextEndsAtItsFirstZeroByte) {
    std::string text = patterned(3 * 64 * 1024, 7);
    text[64 * 1024 + 5] = '\0';
    std::string buffer = "old";
    KeptBufferWriter writer(buffer);
    writer.write("head:");
    writer.writeUntilZero(text.c_str());
    writer.finish();
    EXPECT_TRUE(buffer == "head:" + text.substr(0, 64 * 1024 + 5));
}

// A string whose memory is reused keeps it: a text that fits its capacity does not move it.
TEST(KeptBufferWriter, TextWithinTheCapacityStaysInTheSameMemory) {
    std::string buffer = patterned(2 * MIB, 3);
    buffer.resize(10);
    const char* memory = buffer.data();
    const std::string text = patterned(MIB, 4);
    KeptBufferWriter writer(buffer);
    writer.writeUntilZero(text.c_str());
    writer.finish();
    EXPECT_EQ(buffer.data(), memory);
    EXPECT_TRUE(buffer == text);
}
