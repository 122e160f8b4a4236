// Display strings: parsing, text form, tag arguments and change notifications.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "sim/cDisplayString.h"
#include "sim/cRuntimeError.h"

namespace {

TEST(cDisplayStringTest, ParsesAndWritesTags) {
    struct Case {
        const char* text;
        const char* tag;
        int index;
        const char* arg;
        const char* written;
    };
    const Case cases[] = {
        {"p=10,20;i=block/circle", "i", 0, "block/circle", "p=10,20;i=block/circle"},
        {"p=10,20;i=block/circle", "p", 1, "20", "p=10,20;i=block/circle"},
        {"p=10,20", "p", 2, "", "p=10,20"},
        {"p=10,20", "q", 0, "", "p=10,20"},
        {"p=,5", "p", 0, "", "p=,5"},
        {"t=a\\,b", "t", 0, "a,b", "t=a\\,b"},
        {";;x;", "x", 0, "", "x"},
        {"", "p", 0, "", ""},
    };
    for (const Case& c : cases) {
        cDisplayString ds;
        ds.parse(c.text);
        EXPECT_STREQ(ds.getTagArg(c.tag, c.index), c.arg) << c.text;
        EXPECT_EQ(ds.str(), c.written) << c.text;
    }
}

TEST(cDisplayStringTest, SetTagArgAddsTagsAndArguments) {
    cDisplayString ds;
    ds.setTagArg("p", 1, 7L);
    EXPECT_EQ(ds.str(), "p=,7");
    ds.setTagArg("p", 0, 3L);
    ds.setTagArg("i", 0, "device/pc");
    EXPECT_TRUE(ds.containsTag("i"));
    EXPECT_FALSE(ds.containsTag("b"));
    EXPECT_EQ(ds.str(), "p=3,7;i=device/pc");
    // Numbers of another width, negative ones and the extremes replace the argument whole.
    const long numbers[] = {12345, -8, 0, LONG_MIN, LONG_MAX, 4};
    for (long value : numbers) {
        ds.setTagArg("p", 1, value);
        EXPECT_EQ(std::string(ds.getTagArg("p", 1)), std::to_string(value));
    }
    // A tag whose name starts like another one's is a tag of its own.
    ds.setTagArg("pp", 0, "x");
    ds.setTagArg("i", 1, nullptr);
    EXPECT_EQ(ds.str(), "p=3,4;i=device/pc,;pp=x");
    // Several numbers at once keep the arguments after them, and add a missing tag.
    ds.setTagArg("p", 2, "z");
    ds.setTagArgs("p", {-120, 45});
    ds.setTagArgs("b", {7});
    ds.setTagArgs("q", {});
    EXPECT_EQ(ds.str(), "p=-120,45,z;i=device/pc,;pp=x;b=7");
    EXPECT_THROW(ds.setTagArgs("", {1, 2}), cRuntimeError);
    EXPECT_THROW(ds.setTagArg("p", -1, 1L), cRuntimeError);
    EXPECT_THROW(ds.setTagArg("", 0, 1L), cRuntimeError);
    EXPECT_STREQ(ds.getTagArg(nullptr, 0), "");
}

}  // namespace
