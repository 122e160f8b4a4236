// Tests of the group tables (rows, limits, clearing per run), the cluster-head election and its
// option, and the NodeInfo record.
#include <gtest/gtest.h>

#include <string>

#include "model/NodeInfo.h"
#include "tests/fixtures/model/ModelNetwork.h"

namespace {

NodeParams at(double x, double y) {
    NodeParams p;
    p.startX = x;
    p.startY = y;
    return p;
}

// Builds the table listing that the election logs, one line for each row including the unused
// ones: id 12 in row 0 gives 0-12.
std::string rowTexts(const int (&ids)[maxnode]) {
    std::string text;
    for (int i = 0; i < maxnode; ++i)
        text += std::to_string(i) + "-" + std::to_string(ids[i]) + "\n";
    return text;
}

// Checks every column, so a stray value in a column without a name counts as written too.
bool rowIsZero(const GroupTable& table, int row) {
    for (int c = 0; c < GROUP_TABLE_COLUMNS; ++c)
        if (table[row][c] != 0) return false;
    return true;
}

}  // namespace

TEST(GroupTables, EveryGroupMemberWritesItsStartAndIdOthersNothing) {
    ModelNetwork net;
    cModule* a1 = net.addNode("AMobile", at(10.9, 20.1), 1, 3);
    cModule* b0 = net.addNode("BMobile", at(-3.7, 99.99), 0, 1);
    cModule* c2 = net.addNode("CMobile", at(150, 60), 2, 3);
    cModule* d19 = net.addNode("DMobile", at(1, 2), 19, 20);
    // The name begins like a group B name, yet the node is no member and must write no row.
    net.addNode("BMobileStaticNode", at(5, 5));
    net.addNode("Lone", at(5, 5));
    net.start();
    struct Row {
        GroupTable* table;
        int row;
        int x, y;
        cModule* node;
    };
    // The start positions are cut toward zero: 10.9 becomes 10 and -3.7 becomes -3, not -4.
    for (Row r : {Row{&AMobileNode, 1, 10, 20, a1}, Row{&BMobileNode, 0, -3, 99, b0},
                  Row{&CMobileNode, 2, 150, 60, c2}, Row{&DMobileNode, 19, 1, 2, d19}}) {
        EXPECT_EQ((*r.table)[r.row][GROUP_COLUMN_X], r.x);
        EXPECT_EQ((*r.table)[r.row][GROUP_COLUMN_Y], r.y);
        EXPECT_EQ((*r.table)[r.row][GROUP_COLUMN_ID], r.node->getId());
        EXPECT_EQ((*r.table)[r.row][3], 0);
    }
    int written = 0;
    // Counting the rows that are not zero over all four tables finds writes to wrong places, which
    // the checks of the four expected rows would miss.
    for (GroupTable* t : {&AMobileNode, &BMobileNode, &CMobileNode, &DMobileNode})
        for (int row = 0; row < maxnode; ++row) written += rowIsZero(*t, row) ? 0 : 1;
    EXPECT_EQ(written, 4);
    // Movement leaves the rows at the start positions.
    net.runUntil(2.0);
    EXPECT_EQ(AMobileNode[1][GROUP_COLUMN_X], 10);
    EXPECT_EQ(AMobileNode[1][GROUP_COLUMN_Y], 20);
    // Shows that the node has moved, so the unchanged row does not merely reflect a node standing
    // still.
    EXPECT_NE(ModelNetwork::mobile(a1)->getX(), 10.9);
}

TEST(GroupTables, IndexTwentyAndBeyondWritesNoRowAndTheRunGoesOn) {
    ModelNetwork net;
    for (int i = 0; i < 22; ++i) net.addNode("AMobile", at(i, i), i, 22);
    net.start();
    net.runUntil(0.5);
    for (int i = 0; i < maxnode; ++i) EXPECT_EQ(AMobileNode[i][GROUP_COLUMN_X], i);
    // The nodes with indices 20 and 21 have no row. A write past the end of group A's table could
    // land in another table, so their first rows are checked.
    for (GroupTable* t : {&BMobileNode, &CMobileNode, &DMobileNode}) EXPECT_TRUE(rowIsZero(*t, 0));
    EXPECT_GT(net.sim().getSimTime(), SimTime(0.4));
}

TEST(GroupTables, ASecondRunStartsFromEmptyTables) {
    {
        ModelNetwork first;
        // Fills rows 0 to 2, while the second run writes row 0 alone; anything left over would
        // show in rows 1 and 2.
        for (int i = 0; i < 3; ++i) first.addNode("AMobile", at(50, 50), i, 3);
        first.start();
    }
    ModelNetwork second;
    second.addNode("AMobile", at(7, 8), 0, 1);
    EXPECT_TRUE(rowIsZero(AMobileNode, 1));  // cleared when the network was built
    second.start();
    EXPECT_EQ(AMobileNode[0][GROUP_COLUMN_X], 7);
    EXPECT_TRUE(rowIsZero(AMobileNode, 1));
    EXPECT_TRUE(rowIsZero(AMobileNode, 2));
}

// Eight nodes before group A give its members the module ids 12, 13 and 14 (1: network,
// 2: server, 3: controller).
TEST(ClusterHeadElection, ThreeMembersTheLargestIdWins) {
    ModelNetwork net;
    for (int k = 0; k < 8; ++k) net.addNode(("Filler" + std::to_string(k)).c_str());
    for (int i = 0; i < 3; ++i) net.addNode("AMobile", at(10, 10), i, 3);
    // The node that holds the election is not the one that wins it: AMobile[1] runs it and
    // AMobile[2] has the largest id.
    net.env().config.options["cluster-head-election-node"] = "GoogleEarthNet.AMobile[1]";
    net.start();
    // The election belongs to the first step at time 0, so the start by itself logs nothing.
    EXPECT_EQ(net.env().logText(), "");
    net.runUntil(0);
    int ids[maxnode] = {12, 13, 14};
    EXPECT_EQ(net.env().logText(), "Calculating Cluster Head" + rowTexts(ids) +
                                       "AMobile[2]is the cluster headwith ID14");
    net.runUntil(1.0);  // once only
    // Searching from position 1 skips the heading at the very beginning of the log and finds any
    // second one.
    EXPECT_EQ(net.env().logText().find("Calculating", 1), std::string::npos);
}

// Group A has a member here, but an election held by a group B node neither lists the table nor
// considers its rows, so the result keeps the index -1 and the id 0.
TEST(ClusterHeadElection, OnAGroupBNodeOnlyTheClosingTextWithNoWinner) {
    ModelNetwork net;
    net.addNode("AMobile", at(10, 10), 0, 1);
    net.addNode("BMobile", at(10, 10), 0, 1);
    net.env().config.options["cluster-head-election-node"] = "GoogleEarthNet.BMobile[0]";
    net.start();
    net.runUntil(0);
    EXPECT_EQ(net.env().logText(),
              "Calculating Cluster HeadAMobile[-1]is the cluster headwith ID0");
}

TEST(ClusterHeadElection, WithoutRowsNobodyWins) {
    ModelNetwork net;
    net.addNode("AMobile", at(10, 10), 0, 1);
    net.env().config.options["cluster-head-election-node"] = "GoogleEarthNet.AMobile[0]";
    net.start();
    // The start writes the rows and the step at time 0 reads them, so the tables have to be
    // emptied between the two. Ids of 0 do not count as candidates.
    clearGroupTables();
    net.runUntil(0);
    int ids[maxnode] = {};
    EXPECT_EQ(net.env().logText(), "Calculating Cluster Head" + rowTexts(ids) +
                                       "AMobile[-1]is the cluster headwith ID0");
}

TEST(ClusterHeadElection, EqualIdsKeepTheLowerRow) {
    ModelNetwork net;
    net.addNode("AMobile", at(10, 10), 0, 1);
    net.env().config.options["cluster-head-election-node"] = "GoogleEarthNet.AMobile[0]";
    net.start();
    // The made-up id is larger than that of the one real member in row 0. With two equal ids the
    // later row must not replace the earlier one.
    AMobileNode[4][GROUP_COLUMN_ID] = 77;
    AMobileNode[9][GROUP_COLUMN_ID] = 77;
    net.runUntil(0);
    EXPECT_NE(net.env().logText().find("AMobile[4]is the cluster headwith ID77"),
              std::string::npos);
}

TEST(ClusterHeadElection, AnUnknownElectionNodeIsAnError) {
    // Three ways to miss: an index that does not exist, a module that exists but is no mobile
    // node, and a path to nothing. All give the same message.
    for (const char* path : {"GoogleEarthNet.AMobile[5]", "GoogleEarthNet.kmlServer", "nowhere"}) {
        ModelNetwork net;
        net.addNode("AMobile", at(10, 10), 0, 1);
        net.env().config.options["cluster-head-election-node"] = path;
        EXPECT_EQ(
            net.startError(),
            std::string("cluster-head-election-node: there is no MobileNode with the path \"") +
                path + "\"");
    }
}

TEST(NodeInfo, AccessorsAndABoundedClassName) {
    NodeInfo info;
    info.setX(3);
    info.setY(-4);
    info.setIndex(5);
    info.setId(6);
    EXPECT_EQ(info.getX(), 3.0);
    EXPECT_EQ(info.getY(), -4.0);
    EXPECT_EQ(info.getIndex(), 5.0);
    EXPECT_EQ(info.getId(), 6.0);
    char shortName[] = "AMobile";
    info.setclassname(shortName);
    EXPECT_STREQ(info.getclassname(), "AMobile");
    char longName[] = "AMobileStaticNode";
    info.setclassname(longName);
    // The name is cut to its first 9 characters, and the comparison as a C string also needs the
    // terminating zero after them.
    EXPECT_STREQ(info.getclassname(), "AMobileSt");
}
