// The kept-buffer writer: whatever the string held before, and however large the text (the
// blocks of the search for its end, the stores around the cache), it ends as the text written.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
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

// Where two texts first differ, for a message.
size_t firstDifference(const std::string& a, const std::string& b) {
    size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    return k;
}

// Room for the texts that write up to a zero: below the size stored around the cache, and
// beyond it.
constexpr size_t WRITTEN_BEFORE[] = {0, 8 * MIB + 3};

// Pages that end in one that may not be read: a read past the last readable byte faults.
class GuardedPages {
  public:
    explicit GuardedPages(size_t readable)
        : pageSize(static_cast<size_t>(sysconf(_SC_PAGESIZE))), readableSize(readable * pageSize) {
        memory = mmap(nullptr, readableSize + pageSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED)
            mprotect(static_cast<char*>(memory) + readableSize, pageSize, PROT_NONE);
    }
    ~GuardedPages() {
        if (memory != MAP_FAILED) munmap(memory, readableSize + pageSize);
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;
    bool ok() const { return memory != MAP_FAILED; }
    // A text of `size` characters whose zero is the last readable byte.
    const char* textEndingAtGuard(size_t size, unsigned seed) {
        char* end = static_cast<char*>(memory) + readableSize - 1;
        const std::string text = patterned(size, seed);
        std::memcpy(end - size, text.data(), size);
        *end = '\0';
        return end - size;
    }

  private:
    size_t pageSize;
    size_t readableSize;
    void* memory = MAP_FAILED;
};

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

// The end is found as the text is copied, a vector at a time: a zero at every place of a
// vector and of a group of four, from texts at every alignment, onto room at many alignments
// (the texts follow one another), in the cache and around it; the bytes behind the zero are
// not copied.
TEST(KeptBufferWriter, TextEndsAtItsZeroAtEveryPlaceOfAVectorFromEveryAlignment) {
    constexpr size_t VECTOR = 16;
    constexpr size_t LONGEST = 4 * 2 * VECTOR + 2;
    for (size_t before : WRITTEN_BEFORE) {
        std::string buffer = patterned(before + VECTOR * LONGEST * LONGEST, 11);
        std::string expected = patterned(before, 12);
        KeptBufferWriter writer(buffer);
        writer.write(expected);
        alignas(64) char source[LONGEST + 2 * VECTOR + 64];
        unsigned seed = 13;
        for (size_t alignment = 0; alignment < VECTOR; ++alignment) {
            for (size_t size = 0; size <= LONGEST; ++size) {
                const std::string text = patterned(size, seed++);
                const std::string behind = patterned(sizeof source, seed++);
                std::memcpy(source + alignment, text.data(), size);
                source[alignment + size] = '\0';
                std::memcpy(source + alignment + size + 1, behind.data(),
                            sizeof source - alignment - size - 1);
                writer.writeUntilZero(source + alignment);
                expected += text;
            }
        }
        writer.finish();
        ASSERT_EQ(buffer.size(), expected.size()) << before;
        EXPECT_TRUE(buffer == expected) << "written before " << before << ", first difference at "
                                        << firstDifference(buffer, expected) - before;
    }
}

// A text whose zero is the last byte before a page that may not be read is read up to the
// zero and no further: empty, shorter than a vector, around a group's size, whole pages.
TEST(KeptBufferWriter, TextBeforeAnUnreadablePageIsReadNoFurtherThanItsZero) {
    GuardedPages pages(2);
    ASSERT_TRUE(pages.ok());
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<size_t> sizes;
    for (size_t size = 0; size <= 200; ++size) sizes.push_back(size);
    for (size_t size = page - 70; size <= page + 70; ++size) sizes.push_back(size);
    sizes.push_back(2 * page - 1);
    for (size_t before : WRITTEN_BEFORE) {
        std::string buffer = patterned(before + sizes.size() * 2 * page, 21);
        std::string expected = patterned(before, 22);
        KeptBufferWriter writer(buffer);
        writer.write(expected);
        unsigned seed = 23;
        for (size_t size : sizes) {
            const char* text = pages.textEndingAtGuard(size, seed++);
            writer.writeUntilZero(text);
            expected.append(text, size);
        }
        writer.finish();
        EXPECT_TRUE(buffer == expected) << "written before " << before << ", first difference at "
                                        << firstDifference(buffer, expected) - before;
    }
}
