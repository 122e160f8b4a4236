// The lines format: each event's text on a line of its own after its time and path, however
// the model splits or breaks its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/LineLog.h"

namespace {

// One write: its text, time and path; `endLine` ends the event after it.
struct Write {
    const char* text;
    double simTime;
    const char* path;
    bool endLine;
};

struct Case {
    const char* name;
    std::vector<Write> writes;
    const char* expected;
};

const std::vector<Case> kCases = {
    {"one event, one text",
     {{"Sending Data", 12.4, "Net.Server1", true}},
     "[   12.400] Net.Server1: Sending Data\n"},
    {"an event's texts join on one line",
     {{"Calculating", 1, "Net.A[0]", false}, {" Cluster Head", 1, "Net.A[0]", true}},
     "[    1.000] Net.A[0]: Calculating Cluster Head\n"},
    {"a line break inside starts a new line with the same prefix",
     {{"0-5\n1-7\n", 0.2, "Net.A[0]", true}},
     "[    0.200] Net.A[0]: 0-5\n[    0.200] Net.A[0]: 1-7\n"},
    {"empty pieces make no lines", {{"\n\n", 3, "Net.B", true}, {"", 3, "Net.B", true}}, ""},
    {"text outside any module has no path",
     {{"Net::Net()", 0, "", false}, {"20", 0, "Net", true}},
     "[    0.000] Net::Net()20\n"},
    {"events one after the other",
     {{"a", 1, "N.x", true}, {"b", 1.5, "N.y", true}},
     "[    1.000] N.x: a\n[    1.500] N.y: b\n"},
};

TEST(LineLogTest, WritesEachCase) {
    for (const Case& c : kCases) {
        std::string out;
        LineLog log(out);
        for (const Write& w : c.writes) {
            log.write(w.text, w.simTime, w.path);
            if (w.endLine) log.endLine();
        }
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_FALSE(log.isMidLine()) << c.name;
    }
}

}  // namespace
