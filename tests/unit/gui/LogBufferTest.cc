// Log text waiting for a refresh: everything below the limit, the newest characters beyond it,
// cut at character boundaries, and bounded memory for any input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/LogBuffer.h"

namespace {

// Feeds sequences of texts to a LogBuffer, compares what one take() returns with the expected
// tail, and then checks that nothing is left. Each table row gets a buffer of its own; the flood
// test instead keeps the whole text beside the buffer and compares the ends.
struct Case {
    const char* name;
    size_t keepChars;
    std::vector<std::string> appends;
    std::string expected;
};

// The limit counts characters, not bytes: with 3, characters of two, three and four bytes survive
// as nine bytes. The explicit length 4 keeps the zero bytes in the string.
const std::vector<Case> kCases = {
    {"below the limit everything stays, without anything added", 10, {"ab", "c\n", "d"}, "abc\nd"},
    {"beyond the limit the newest characters stay", 4, {"0123", "456789"}, "6789"},
    {"a character of several bytes is kept whole",
     3,
     {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
    {"stray continuation bytes stay bounded",
     2,
     {std::string(100, '\x80')},
     std::string(8, '\x80')},
    {"zero bytes are text like any other", 3, {std::string("a\0b\0", 4)}, std::string("\0b\0", 3)},
};

class LogBufferTest : public ::testing::TestWithParam<Case> {};

TEST_P(LogBufferTest, KeepsTheNewestText) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.name);
    LogBuffer buffer(c.keepChars);
    for (const std::string& text : c.appends) buffer.append(text);
    EXPECT_EQ(buffer.take(), c.expected);
    EXPECT_TRUE(buffer.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LogBufferTest, ::testing::ValuesIn(kCases));

TEST(LogBuffer, FloodOfSmallTextsKeepsExactlyTheTail) {
    constexpr size_t kKeep = 1000;
    LogBuffer buffer(kKeep);
    std::string all;
    for (int i = 0; i < 100000; ++i) {
        std::string text = std::to_string(i) + ",";
        buffer.append(text);
        all += text;
    }
    // Digits and commas are one byte each, so substr counts characters too.
    EXPECT_EQ(buffer.take(), all.substr(all.size() - kKeep));
}

}  // namespace
