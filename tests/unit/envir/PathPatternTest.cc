// Module path patterns: one row per pattern and path.
#include <gtest/gtest.h>

#include "envir/PathPattern.h"

namespace {

// One row of the table: whether `pattern` must match the whole of `path`.
struct Case {
    const char* pattern;
    const char* path;
    bool matches;
};

// Rows come in accepting and rejecting pairs where a rule has an edge. The dot in `**.Server1` is
// literal, so a bare `Server1` does not match. Range bounds are inclusive and compared as numbers:
// 10 lies outside `[2..5]`. A range needs at least one bound, so `[..]` matches just itself, and
// so does a bracket that is never closed.
const Case CASES[] = {
    // literal text must match the whole path
    {"Net.Server1", "Net.Server1", true},
    {"Net.Server1", "Net.Server12", false},
    {"Net.Server", "Net.Server1", false},
    {"Net", "Net.Server1", false},
    // * stays within one path element
    {"Net.*", "Net.Server1", true},
    {"*.Server1", "Net.Server1", true},
    {"Net.*", "Net.AMobile[3]", true},
    {"Net.*", "Net.a.b", false},
    {"*", "Net.Server1", false},
    {"Net.Server*", "Net.Server4", true},
    {"Net.*Mobile", "Net.AMobile", true},
    {"Net.*Mobile", "Net.AMobileStaticNode", false},
    // ** crosses elements
    {"**", "Net", true},
    {"**", "Net.a.b[2].c", true},
    {"**.AMobile[*]", "Net.AMobile[0]", true},
    {"**.AMobile[*]", "Net.sub.AMobile[7]", true},
    {"**.AMobile[*]", "Net.AMobile", false},
    {"**.Server1", "Net.Server1", true},
    {"**.Server1", "Server1", false},
    {"Net.**", "Net.a.b", true},
    {"**.b", "Net.a.b", true},
    {"**Node", "Net.AMobileStaticNode", true},
    // [*] is any index, and only an index
    {"Net.AMobile[*]", "Net.AMobile[12]", true},
    {"Net.AMobile[*]", "Net.AMobile[]", false},
    {"Net.AMobile[*]", "Net.AMobile[x]", false},
    {"Net.AMobile[*]", "Net.AMobile[1].x", false},
    // index ranges, closed and open
    {"Net.AMobile[2..5]", "Net.AMobile[2]", true},
    {"Net.AMobile[2..5]", "Net.AMobile[5]", true},
    {"Net.AMobile[2..5]", "Net.AMobile[1]", false},
    {"Net.AMobile[2..5]", "Net.AMobile[6]", false},
    {"Net.AMobile[2..5]", "Net.AMobile[10]", false},
    {"Net.AMobile[3..]", "Net.AMobile[300]", true},
    {"Net.AMobile[3..]", "Net.AMobile[2]", false},
    {"Net.AMobile[..1]", "Net.AMobile[0]", true},
    {"Net.AMobile[..1]", "Net.AMobile[2]", false},
    {"**[0..0]", "Net.AMobile[0]", true},
    // other text in brackets is literal
    {"Net.AMobile[3]", "Net.AMobile[3]", true},
    {"Net.AMobile[3]", "Net.AMobile[4]", false},
    {"Net.a[x]", "Net.a[x]", true},
    {"Net.a[..]", "Net.a[..]", true},
    {"Net.a[..]", "Net.a[1]", false},
    {"Net.a[1", "Net.a[1", true},
};

TEST(PathPatternTest, MatchesTheTableOfCases) {
    for (const Case& c : CASES) {
        // The message prints both texts, because the loop gives no other hint of which row failed.
        EXPECT_EQ(PathPattern(c.pattern).matches(c.path), c.matches)
            << "pattern '" << c.pattern << "' against '" << c.path << "'";
    }
}

// The path holds no `b`, so no match exists and a plain backtracking matcher would try each way of
// spreading the stars over 400 letters. There is no timer: a slow matcher would show as a test
// that does not finish.
TEST(PathPatternTest, ManyStarsOnALongPathStayFast) {
    std::string path = "Net." + std::string(400, 'a');
    PathPattern pattern("**a**a**a**a**a**a**a**a**a**a**b");
    EXPECT_FALSE(pattern.matches(path));  // exponential without memoisation
}

}  // namespace
