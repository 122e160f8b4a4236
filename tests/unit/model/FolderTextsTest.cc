// The shared fixed texts of nodes' folders: each node gets exactly its own texts back, nodes
// built alike share one copy, and texts that the marks cannot describe stay the node's own.
#include <gtest/gtest.h>

#include <string>

#include "model/FolderTexts.h"

namespace {

const std::string LONG_TEXT(300, '-');

// Texts like a folder's, with short and long texts between the parts, a part at the start and
// one at the end of a text, and a text without parts.
FolderTexts::Texts textsOf(const FolderTexts::Parts& parts) {
    const auto& [idx, name, colour] = parts;
    return {"<Folder id='folder_" + idx + "' >\n  <name>" + name + "</name>" + LONG_TEXT,
            LONG_TEXT + "<Placemark id='trail_" + idx + "' ><color>ff" + colour + "</color>" +
                LONG_TEXT,
            idx + LONG_TEXT + colour + LONG_TEXT + name, "", "</Folder>\n"};
}

std::string appended(const FolderTexts& shared, size_t k, const FolderTexts::Own& own) {
    std::string out = "before ";
    shared.append(out, k, own);
    return out;
}

}  // namespace

TEST(FolderTexts, EachNodeGetsItsOwnTextsAndNodesAlikeShareOneCopy) {
    struct Case {
        FolderTexts::Parts parts;
        bool shared;
    };
    const Case cases[] = {
        {{"0", "AMobile[0]", "0000ff"}, true},
        {{"12", "BMobile[12]", "1a2b3c"}, true},
        {{"", "", ""}, true},
        // A part longer than a text that is shared when the parts are short.
        {{"7", std::string(200, 'n'), "ffffff"}, true},
        {{"3", "A&amp;B&lt;3&gt;", "00ff00"}, true},
        // A mark within a part is text like any other.
        {{"4", "odd\x02name", "00ff00"}, true},
        // A mark within the texts themselves is not.
        {{"6", "DMobile[6]", "00ff00"}, false},
    };
    const FolderTexts::Texts marked = textsOf(FolderTexts::MARKS);
    FolderTexts::Own first;
    const auto firstTexts =
        FolderTexts::forNode(marked, textsOf(cases[0].parts), cases[0].parts, first);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts[1]);
        FolderTexts::Texts texts = textsOf(c.parts);
        if (!c.shared) texts[4] += FolderTexts::MARKS[2];
        FolderTexts::Own own;
        const auto shared = FolderTexts::forNode(marked, texts, c.parts, own);
        EXPECT_EQ(shared == firstTexts, c.shared);
        for (size_t k = 0; k < FolderTexts::TEXT_COUNT; ++k)
            EXPECT_EQ(appended(*shared, k, own), "before " + texts[k]) << "text " << k;
    }
    // The first node's runs are still its own beside the others'.
    for (size_t k = 0; k < FolderTexts::TEXT_COUNT; ++k)
        EXPECT_EQ(appended(*firstTexts, k, first), "before " + textsOf(cases[0].parts)[k]);
}

// More runs than a node keeps, and texts built otherwise than the marks say: the node's texts
// are its own, whole.
TEST(FolderTexts, TextsTheMarksCannotDescribeStayTheNodesOwn) {
    const FolderTexts::Parts parts = {"5", "CMobile[5]", "abcdef"};
    FolderTexts::Texts manyRuns = textsOf(parts);
    FolderTexts::Texts manyRunsMarked = textsOf(FolderTexts::MARKS);
    for (size_t r = 0; r <= FolderTexts::MAX_RUNS; ++r) {
        manyRuns[3] += LONG_TEXT + parts[0];
        manyRunsMarked[3] += LONG_TEXT + FolderTexts::MARKS[0];
    }
    FolderTexts::Texts otherwise = textsOf(parts);
    otherwise[1] += "x";
    const std::pair<FolderTexts::Texts, FolderTexts::Texts> cases[] = {
        {manyRunsMarked, manyRuns},
        {textsOf(FolderTexts::MARKS), otherwise},
    };
    for (const auto& [marked, texts] : cases) {
        FolderTexts::Own own;
        const auto shared = FolderTexts::forNode(marked, texts, parts, own);
        for (size_t k = 0; k < FolderTexts::TEXT_COUNT; ++k)
            EXPECT_EQ(appended(*shared, k, own), "before " + texts[k]) << "text " << k;
    }
}
