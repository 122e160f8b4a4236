// Unit tests of the KML builders and conversions: exact texts, number formatting, escaping,
// and well-formedness and schema validity of the fragments.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestNetwork.h"
#include "model/KmlUtil.h"
#include "model/NumberFormat.h"
#include "sim/cFastScheduler.h"
#include "sim/kelvane.h"

namespace {

using Pt = KmlUtil::Pt2D;
using Points = std::vector<Pt>;

// KV_SOURCE_DIR comes from the build. The fixtures lie inside the source tree and must be there;
// the schema lies beside it, and the schema tests skip themselves without it.
const std::string FIXTURE_DIR = std::string(KV_SOURCE_DIR) + "/tests/fixtures/kml/";
const std::string SCHEMA_DIR = std::string(KV_SOURCE_DIR) + "/../shared/kml-schema/";
const std::string KML_NAMESPACE = "http://www.opengis.net/kml/2.2";
const std::string GX_NAMESPACE = "http://www.google.com/kml/ext/2.2";

// Every coordinate is a multiple of a quarter, which a float holds exactly, so these points print
// as short decimals and rounding plays no part in the layout tests. The first three points of both
// lists are the same.
const Points THREE_POINTS = {{8.5f, 47.5f}, {8.25f, 47.75f}, {9.0f, 47.0f}};
const Points FOUR_POINTS = {{8.5f, 47.5f}, {8.25f, 47.75f}, {9.0f, 47.0f}, {8.0f, 46.5f}};
constexpr const char* MODEL_LINK = "http://example.org/models/car.dae";
constexpr double ONE_HOUR_TWO_MINUTES_5_5_SECONDS = 3725.5;
constexpr double SECONDS_PER_HOUR = 3600.0;
constexpr float DISK_EXAMPLE_RADIUS = 111111.0f;  // one degree of latitude
// Eight significant digits leave six decimals for a latitude such as 46.123456, so the text alone
// may be off by 5e-7 degrees. The tolerance lies just above that.
constexpr double DEGREES_TOLERANCE = 1e-6;

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. If the file
// cannot be opened, the test is marked failed and the result is an empty string. Binary mode keeps
// line ends as they are, since fixtures are compared byte for byte.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string fixture(const std::string& name) {
    return readFile(FIXTURE_DIR + name + ".kml");
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. `from` must not be empty: an empty text is found at every position and the
// loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The line ends are dropped. A newline at the very end adds no empty line, while blank lines in
// between are kept.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every line of `text` that contains `marker`, in order.
std::vector<std::string> linesWith(const std::string& text, const std::string& marker) {
    // Lines are kept whole, with their indentation, so the expectations built on this check the
    // indentation too.
    std::vector<std::string> found;
    for (const std::string& line : splitLines(text))
        if (line.find(marker) != std::string::npos) found.push_back(line);
    return found;
}

// The reference for all number tests. The longest result has 15 characters, as in
// "-1.7976931e+308": sign, eight digits, point, "e", exponent sign and three exponent digits. The
// buffer is ample.
std::string printfG8(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.8g", value);
    return text;
}

std::string formatted(double value) {
    std::string out;
    KmlUtil::appendNumber(out, value);
    return out;
}

}  // namespace

// A module that only takes the ticks that move simulation time forward.
class KmlTestClock : public cSimpleModule {
  public:
    // Each tick is handed over on delivery and deleted here, which is why advanceTo() makes a new
    // one every time.
    void handleMessage(cMessage* msg) override { delete msg; }
};

// SimulationClock names this type by string when it creates its module, so the class must be
// registered under exactly this name.
REGISTER_MODULE_TYPE(KmlTestClock)

namespace {

// An active simulation whose current time the test sets.
class SimulationClock {
  public:
    // The module must exist before the first tick, because it is the tick's destination. Once the
    // constructor has returned, the simulation is started and its time can be moved with
    // advanceTo().
    SimulationClock() {
        clock_ = net_.createSystemModule("KmlTestClock", "clock");
        net_.setScheduler(new cFastScheduler());
        net_.start();
    }
    // Simulation time moves only with events, so a tick for the module is put straight into the
    // event list and the simulation is run up to it. `seconds` must not lie before the current
    // time. The ASSERT at the end leaves only this function: the calling test is marked failed but
    // goes on.
    void advanceTo(double seconds) {
        auto* tick = new cMessage("tick");
        tick->setArrival(clock_, -1, SimTime(seconds));
        net_.sim().getFES().insert(tick);
        net_.runUntil(SimTime(seconds));
        ASSERT_EQ(simTime(), SimTime(seconds));
    }

  private:
    TestNetwork net_;
    // Only points to the module that net_ created; nothing here deletes it.
    cModule* clock_ = nullptr;
};

// The text depends on the current simulation time, since the points are dated back from it. It
// therefore needs a live SimulationClock, and equals the fixture only at 3725.5 s.
std::string typicalTrack() {
    return KmlUtil::track("track_0", THREE_POINTS, 1.0f, 2.5f, MODEL_LINK, "track", "AMobile[0]",
                          "ff00ff00");
}

// `build` and `append` must carry the same arguments, because the tests compare both with the one
// fixture called `name`. Other tests look the name up too: asFeatures() picks out "folderHeader",
// and the schema test lists the builders whose name follows their Style.
struct BuilderCall {
    const char* name;  // also the fixture's name
    std::function<std::string()> build;
    std::function<void(std::string&)> append;
};

// One typical call of every builder, as a node and the controller make them; the track
// expects the clock at 1 h 2 min 5.5 s.
std::vector<BuilderCall> typicalCalls() {
    // The calls are wrapped in functions so that they run when a test invokes them, after it has
    // set the clock, and not while the table is built. A new builder needs an entry here and a
    // fixture of the same name; the loops over this table then cover it.
    return {
        {"folderHeader",
         [] { return KmlUtil::folderHeader("folder_0", "AMobile[0]", "group A member"); },
         [](std::string& out) {
             KmlUtil::appendFolderHeader(out, "folder_0", "AMobile[0]", "group A member");
         }},
        {"placemark",
         [] {
             return KmlUtil::placemark("placemark_0", 8.5f, 47.5f, 20.0f, "AMobile[0]", "position");
         },
         [](std::string& out) {
             KmlUtil::appendPlacemark(out, "placemark_0", 8.5f, 47.5f, 20.0f, "AMobile[0]",
                                      "position");
         }},
        {"lines",
         [] { return KmlUtil::lines("graph", FOUR_POINTS, "connectivity", "links", "60FFFFFF"); },
         [](std::string& out) {
             KmlUtil::appendLines(out, "graph", FOUR_POINTS, "connectivity", "links", "60FFFFFF");
         }},
        {"lineString",
         [] {
             return KmlUtil::lineString("trail_0", THREE_POINTS, "trail", "AMobile[0]", "ff0000ff");
         },
         [](std::string& out) {
             KmlUtil::appendLineString(out, "trail_0", THREE_POINTS, "trail", "AMobile[0]",
                                       "ff0000ff");
         }},
        {"disk",
         [] {
             return KmlUtil::disk("range_0", 8.0f, 47.0f, 111111.0f, "range", "AMobile[0]",
                                  "400000ff");
         },
         [](std::string& out) {
             KmlUtil::appendDisk(out, "range_0", 8.0f, 47.0f, 111111.0f, "range", "AMobile[0]",
                                 "400000ff");
         }},
        {"model",
         [] {
             return KmlUtil::model("model_0", 8.5f, 47.5f, 90.0f, 2.5f, MODEL_LINK, "car",
                                   "AMobile[0]");
         },
         [](std::string& out) {
             KmlUtil::appendModel(out, "model_0", 8.5f, 47.5f, 90.0f, 2.5f, MODEL_LINK, "car",
                                  "AMobile[0]");
         }},
        {"track", typicalTrack,
         [](std::string& out) {
             KmlUtil::appendTrack(out, "track_0", THREE_POINTS, 1.0f, 2.5f, MODEL_LINK, "track",
                                  "AMobile[0]", "ff00ff00");
         }},
    };
}

TEST(KmlUtilText, TypicalCallOfEveryBuilderWritesExactlyItsFixture) {
    SimulationClock clock;
    clock.advanceTo(ONE_HOUR_TWO_MINUTES_5_5_SECONDS);
    for (const BuilderCall& call : typicalCalls()) {
        SCOPED_TRACE(call.name);
        // Compares every byte, so a change of indentation, line ends or attribute spacing in a
        // builder needs a new fixture. Only the track depends on the clock, but it is set once for
        // all.
        EXPECT_EQ(call.build(), fixture(call.name));
    }
}

TEST(KmlUtilText, AppendVariantsAddTheSameTextAfterWhatIsThere) {
    SimulationClock clock;
    clock.advanceTo(ONE_HOUR_TWO_MINUTES_5_5_SECONDS);
    // The text already present is not empty, so an append function that cleared or overwrote its
    // target would be noticed.
    const std::string before = "<Folder>\n";
    for (const BuilderCall& call : typicalCalls()) {
        SCOPED_TRACE(call.name);
        std::string out = before;
        call.append(out);
        EXPECT_EQ(out, before + fixture(call.name));
    }
}

// All optional text null: only the bare head and the geometry remain.
TEST(KmlUtilText, NullArgumentsLeaveTheirPartsOut) {
    // The table below calls the builders while it is being initialised, so the clock has to be set
    // before it.
    SimulationClock clock;
    clock.advanceTo(ONE_HOUR_TWO_MINUTES_5_5_SECONDS);
    struct Case {
        const char* fixtureName;
        std::string text;
        // The first line of the fixture that stays when the optional texts are null. For the
        // placemark this is its Style, because that builder takes no colour that could be null;
        // for the others it is the geometry.
        const char* firstKeptLine;
    };
    const Case cases[] = {
        {"placemark", KmlUtil::placemark(nullptr, 8.5f, 47.5f, 20.0f, nullptr, nullptr),
         "  <Style>\n"},
        {"lines", KmlUtil::lines(nullptr, FOUR_POINTS, nullptr, nullptr, nullptr),
         "  <MultiGeometry>\n"},
        {"lineString", KmlUtil::lineString(nullptr, THREE_POINTS, nullptr, nullptr, nullptr),
         "  <LineString>\n"},
        {"disk", KmlUtil::disk(nullptr, 8.0f, 47.0f, 111111.0f, nullptr, nullptr, nullptr),
         "  <Polygon>\n"},
        {"model", KmlUtil::model(nullptr, 8.5f, 47.5f, 90.0f, 2.5f, MODEL_LINK, nullptr, nullptr),
         "  <Model>\n"},
        {"track",
         KmlUtil::track(nullptr, THREE_POINTS, 1.0f, 2.5f, MODEL_LINK, nullptr, nullptr, nullptr),
         "  <gx:Track>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixtureName);
        const std::string full = fixture(c.fixtureName);
        // The expected text is the bare opening tag followed by the fixture from the first kept
        // line to its end. For "disk" the id, name, description and Style all disappear and "
        // <Polygon>" follows "<Placemark>" directly. If the line were not in the fixture, substr()
        // would throw.
        EXPECT_EQ(c.text, "<Placemark>\n" + full.substr(full.find(c.firstKeptLine)));
    }
    // Stands apart from the table because its head is a Folder, and because nothing follows the
    // head once name and description are gone.
    EXPECT_EQ(KmlUtil::folderHeader(nullptr, nullptr, nullptr), "<Folder>\n");
}

// An empty string is not treated like null: the attribute or element is still written, with
// nothing in it.
TEST(KmlUtilText, EmptyStringsWriteEmptyParts) {
    SimulationClock clock;
    clock.advanceTo(ONE_HOUR_TWO_MINUTES_5_5_SECONDS);
    struct Case {
        const char* fixtureName;
        std::string text;
        std::vector<std::string> emptied;  // the values of the fixture call, now ""
    };
    const Case cases[] = {
        {"folderHeader",
         KmlUtil::folderHeader("", "", ""),
         {"folder_0", "AMobile[0]", "group A member"}},
        {"placemark",
         KmlUtil::placemark("", 8.5f, 47.5f, 20.0f, "", ""),
         {"placemark_0", "AMobile[0]", "position"}},
        {"lines",
         KmlUtil::lines("", FOUR_POINTS, "", "", ""),
         {"graph", "connectivity", "links", "60FFFFFF"}},
        {"lineString",
         KmlUtil::lineString("", THREE_POINTS, "", "", ""),
         {"trail_0", "trail", "AMobile[0]", "ff0000ff"}},
        {"disk",
         KmlUtil::disk("", 8.0f, 47.0f, 111111.0f, "", "", ""),
         {"range_0", "range", "AMobile[0]", "400000ff"}},
        {"model",
         KmlUtil::model("", 8.5f, 47.5f, 90.0f, 2.5f, "", "", ""),
         {"model_0", "car", "AMobile[0]", MODEL_LINK}},
        {"track",
         KmlUtil::track("", THREE_POINTS, 1.0f, 2.5f, "", "", "", ""),
         {"track_0", "track", "AMobile[0]", "ff00ff00", MODEL_LINK}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixtureName);
        std::string expected = fixture(c.fixtureName);
        // The quotes and angle brackets confine each replacement to a whole attribute or element
        // text. For "lineString", 'trail_0' becomes '' and >trail< becomes ><, while "trail" alone
        // would also have hit the inside of "trail_0". In the same way "car" leaves "car.dae" in
        // the model's link alone.
        for (const std::string& value : c.emptied) {
            expected = replaceAll(expected, "'" + value + "'", "''");
            expected = replaceAll(expected, ">" + value + "<", "><");
        }
        EXPECT_EQ(c.text, expected);
    }
}

// With an id there is a blank before the closing bracket; without one there is neither attribute
// nor blank. The fixtures depend on this spacing.
TEST(KmlUtilText, IdWithAndWithoutValueFormsTheHead) {
    EXPECT_EQ(splitLines(KmlUtil::placemark("placemark_3", 0, 0, 0, nullptr, nullptr))[0],
              "<Placemark id='placemark_3' >");
    EXPECT_EQ(splitLines(KmlUtil::placemark(nullptr, 0, 0, 0, nullptr, nullptr))[0], "<Placemark>");
    EXPECT_EQ(KmlUtil::folderHeader("f", nullptr, nullptr), "<Folder id='f' >\n");
}

// Points 0 and 1 form the first segment, 2 and 3 the second. A point left over has no partner and
// is dropped, so three points give one segment and a single point gives none.
TEST(KmlUtilLines, PointsArePairedIntoDisjointSegments) {
    struct Case {
        size_t points;
        std::vector<std::string> coordinates;
    };
    const Case cases[] = {
        {0, {}},
        {1, {}},
        {3, {"      <coordinates>8.5,47.5 8.25,47.75</coordinates>"}},
        {4,
         {"      <coordinates>8.5,47.5 8.25,47.75</coordinates>",
          "      <coordinates>9,47 8,46.5</coordinates>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        // Takes the first c.points entries of FOUR_POINTS, so a case may ask for at most four.
        const Points pts(FOUR_POINTS.begin(), FOUR_POINTS.begin() + c.points);
        const std::string text = KmlUtil::lines("graph", pts, nullptr, nullptr, "60FFFFFF");
        EXPECT_EQ(linesWith(text, "<coordinates>"), c.coordinates);
        EXPECT_EQ(linesWith(text, "<LineString>").size(), c.coordinates.size());
        // Without a segment the geometry element is still written, only empty.
        if (c.points < 2) {
            EXPECT_NE(text.find("  <MultiGeometry>\n  </MultiGeometry>\n"), std::string::npos);
        }
    }
}

// The line width is part of the Style, so without a colour the width is lost as well and the
// viewer's default applies.
TEST(KmlUtilLines, NullColourDropsTheWholeStyleWithItsWidth) {
    const std::string text = KmlUtil::lines("graph", FOUR_POINTS, "n", "d", nullptr);
    EXPECT_EQ(text.find("Style"), std::string::npos);
    EXPECT_EQ(text.find("width"), std::string::npos);
    EXPECT_EQ(text.find("<Placemark id='graph' >\n  <name>n</name>\n"), 0u);
}

// Here, unlike in the segments of lines(), each pair brings its own blank, also the last one. An
// empty list still gives the element, with nothing between its tags.
TEST(KmlUtilLineString, CoordinateLineHoldsEveryPairFollowedByABlank) {
    struct Case {
        size_t points;
        const char* line;
    };
    const Case cases[] = {
        {0, "    <coordinates></coordinates>"},
        {1, "    <coordinates>8.5,47.5 </coordinates>"},
        {3, "    <coordinates>8.5,47.5 8.25,47.75 9,47 </coordinates>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        const Points pts(THREE_POINTS.begin(), THREE_POINTS.begin() + c.points);
        const std::string text = KmlUtil::lineString(nullptr, pts, nullptr, nullptr, nullptr);
        EXPECT_EQ(linesWith(text, "<coordinates>"), std::vector<std::string>{c.line});
    }
}

TEST(KmlUtilNumbers, EdgeCasesInGeneralNotationWithEightDigits) {
    struct Case {
        double value;
        const char* text;
    };
    // "%.8g" rounds to eight digits first and then picks the notation: fixed for decimal exponents
    // from -4 to 7, otherwise with an exponent. So 9.99999999e-5 rounds to 1e-4 and is written as
    // "0.0001", while 9.9999999e-5 keeps exponent -5. At the other end 99999999.5 rounds up to 1e8
    // and becomes "1e+08". Trailing zeros are dropped, and minus zero keeps its sign.
    const Case cases[] = {
        {47.0, "47"},
        {8.50, "8.5"},
        {0.0, "0"},
        {-0.0, "-0"},
        {-8.25, "-8.25"},
        {20.0, "20"},
        {0.0001, "0.0001"},
        {0.00001234, "1.234e-05"},
        {-0.00005, "-5e-05"},
        {9.99999999e-5, "0.0001"},  // rounds up to the fixed range
        {9.9999999e-5, "9.9999999e-05"},
        {12345678.0, "12345678"},
        {99999999.0, "99999999"},
        {99999999.5, "1e+08"},  // rounds up out of the fixed range
        {1e8, "1e+08"},
        {123456789.0, "1.2345679e+08"},
        {1e300, "1e+300"},
        {5e-324, "4.9406565e-324"},
        {static_cast<double>(47.37f), "47.369999"},
        {static_cast<double>(8.6f), "8.6000004"},
        {static_cast<double>(1e-5f), "9.9999997e-06"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The table's text is compared as well as printf's, so an error in a table entry and a
        // deviation of the formatter can be told apart.
        EXPECT_EQ(formatted(c.value), c.text);
        EXPECT_EQ(formatted(c.value), printfG8(c.value));
    }
}

TEST(KmlUtilNumbers, SameTextAsPrintfOnManyRandomValues) {
    // A fixed seed draws the same numbers in every run with the same standard library, so a
    // mismatch can be reproduced.
    std::mt19937_64 random(20100528);
    std::uniform_real_distribution<double> degrees(-180.0, 180.0);
    std::uniform_int_distribution<int> decimals(0, 12);
    constexpr int SAMPLES = 200000;
    int mismatches = 0;
    // Counts every mismatch but prints only the first ten, so that a broken formatter does not
    // flood the output with up to a million messages. The && makes the counter move only when the
    // texts differ.
    auto check = [&](double value) {
        if (formatted(value) != printfG8(value) && ++mismatches <= 10)
            ADD_FAILURE() << formatted(value) << " != " << printfG8(value);
    };
    for (int i = 0; i < SAMPLES; ++i) {
        // Random bits, not random numbers: this reaches all magnitudes, including subnormal values
        // and the largest exponents, which a uniform distribution would hardly ever give. memcpy
        // reads the bits as a floating-point value without breaking the aliasing rules.
        const uint64_t bits = random();
        double anyDouble;
        std::memcpy(&anyDouble, &bits, sizeof anyDouble);
        // The float is made from the upper half of the same bits. Widened to double, it gives
        // values with many trailing zero bits.
        const uint32_t floatBits = static_cast<uint32_t>(bits >> 32);
        float anyFloat;
        std::memcpy(&anyFloat, &floatBits, sizeof anyFloat);
        // A whole number that is divided by a power of ten drawn anew below. For example 8.54171
        // with four decimals gives 85417, and dividing by 1000 gives 85.417, the kind of short
        // decimal that positions often are.
        const double decimal = std::round(degrees(random) * std::pow(10.0, decimals(random)));
        // NaN patterns are left out here; the test of values formatted together has NaNs of both
        // signs.
        if (!std::isnan(anyDouble)) check(anyDouble);
        if (!std::isnan(anyFloat)) check(anyFloat);
        check(degrees(random));
        check(static_cast<float>(degrees(random)));
        check(decimal / std::pow(10.0, decimals(random)));  // short decimals and their ties
    }
    EXPECT_EQ(mismatches, 0);
}

// Where rounding is hardest: next to the ties of the eighth digit, and at the powers of ten
// where the exponent and the notation change.
TEST(KmlUtilNumbers, SameTextAsPrintfNextToTiesAndPowersOfTen) {
    std::mt19937_64 random(47);
    std::uniform_int_distribution<int64_t> eightDigits(10000000, 99999999);
    std::uniform_int_distribution<int> exponents(-12, 14);
    constexpr int SAMPLES = 100000;
    constexpr int ULPS_AROUND = 3;
    std::vector<double> values;
    // The eight digits and the 5 make a nine-digit integer, which is scaled so that `exponents` is
    // the decimal exponent of the result. With digits 12345678 and exponent 0 it is 123456785 *
    // 1e-8 = 1.23456785, exactly between two eight-digit texts. Which way it goes depends on the
    // binary value nearest to it.
    for (int i = 0; i < SAMPLES; ++i) {
        // digits followed by a 5: a decimal tie, which binary holds only approximately
        const double tie = static_cast<double>(eightDigits(random) * 10 + 5) *
                           std::pow(10.0, exponents(random) - 8);
        values.push_back(tie);
        values.push_back(-tie);
        // Rounding to float moves the value off the decimal tie, which gives a case at a somewhat
        // larger distance from it.
        values.push_back(static_cast<float>(tie));
    }
    for (int exponent = -12; exponent <= 14; ++exponent) {
        // Three starting points for each exponent. For exponent 1 they are 10, then 9.99999995,
        // the tie between "9.9999999" and "10", and 9.999999949999, which lies just below that tie
        // and must not carry over.
        for (double power : {std::pow(10.0, exponent), 9.99999995 * std::pow(10.0, exponent - 1),
                             9.999999949999 * std::pow(10.0, exponent - 1)}) {
            double below = power, above = power;
            // Takes the three neighbouring doubles on either side, one step at a time. Together
            // with the value itself that makes seven per starting point, so an error of one unit
            // in the last binary place is found.
            for (int ulp = 0; ulp < ULPS_AROUND; ++ulp) {
                values.push_back(below = std::nextafter(below, 0.0));
                values.push_back(above = std::nextafter(above, HUGE_VAL));
            }
            values.push_back(power);
        }
    }
    int mismatches = 0;
    for (double value : values) {
        if (formatted(value) != printfG8(value) && ++mismatches <= 10)
            ADD_FAILURE() << formatted(value) << " != " << printfG8(value) << " for "
                          << ::testing::PrintToString(value);
    }
    EXPECT_EQ(mismatches, 0);
}

// Values formatted together share the search for their power of ten: a batch gives each value
// the text of "%.8g" also where its values leave the first one's decade or sign, round up into
// the next decade, lie next to a tie, or are not finite.
TEST(KmlUtilNumbers, ValuesFormattedTogetherGetTheTextOfEachAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In the second batch the first value sets the decade from 1 to 10. Then 9.99999996 rounds up
    // to "10" while 9.99999994 stays "9.9999999", 10.000001 and 0.9999 lie outside the decade, and
    // -8.5417 changes the sign. The batch that starts with NaN has a first value without a power
    // of ten. The empty batch must write nothing.
    const std::vector<std::vector<double>> batches = {
        {},
        {8.5417123, 8.5421, 8.54, 8.5, 9.99999996, 9.99999994, 10.000001, 0.9999, -8.5417},
        {47.376912, 47.3769125, 47.37691250000001, 47.376, -47.376, 4.7, 470.0, 0.0, -0.0},
        {1e-3, 9.99999999e-4, 1e7, 9999999.96, 123.456785, 123.456775, 1e-300, 1e300},
        {nan, 1.5, -nan, inf, -inf, 1.25, 0.001},
        {-3.25, -3.125, 3.0625, -1e-3, -0.0123, -12345.678},
    };
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> spread(0.99, 1.01);
    std::vector<double> nearOneValue;
    // These stay between about 8.46 and 8.63, all in one decade: the case in which the shared
    // search serves the whole batch.
    for (int i = 0; i < 40; ++i) nearOneValue.push_back(8.5417 * spread(random));
    // Longer than the formatter's batches, with values that leave the first one's decade.
    std::vector<double> manyValues;
    // The comparison counts as 1 when it is true, so the values at i = 0, 7, 14 and so on are
    // shifted by one.
    for (int i = 0; i < 150; ++i) manyValues.push_back(-179.9 * spread(random) + (i % 7 == 0));
    std::vector<std::vector<double>> all = batches;
    all.push_back(nearOneValue);
    all.push_back(manyValues);
    for (const std::vector<double>& values : all) {
        // One slot per value: writeEach() puts the text of value i into slot i, and the slot's
        // size says how many of its characters count.
        std::vector<NumberFormat::Slot> slots(values.size());
        NumberFormat::writeEach(values.data(), values.size(), slots.data());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(std::string(slots[i].text, slots[i].size), printfG8(values[i]))
                << ::testing::PrintToString(values[i]);
    }
}

// Values known to within a slack are written only when every value that near has the same
// text: not next to a tie at the eighth digit, not where rounding carries into the next power
// of ten, not outside the first value's power of ten, not for a slack of a whole last digit.
TEST(KmlUtilNumbers, ValuesKnownWithinASlackAreWrittenOnlyWhereTheirTextIsCertain) {
    struct Case {
        std::vector<double> values;
        // An absolute distance in the unit of the values, not a relative error: each value may be
        // off by this much in either direction.
        double slack;
        bool written;
    };
    // Between 1 and 10 the eighth digit counts 1e-7, so a slack of 1e-7 leaves no digit certain.
    // 8.54171235 is a tie and is refused, but 8.541712349999 lies 1e-12 below it, far more than
    // the slack of 1e-15. 9.99999996 would round to 10 and is refused; 9.99999994 is not. Signs
    // may differ within a batch. A first value of 0 has no power of ten, and an empty batch is
    // refused too.
    const std::vector<Case> cases = {
        {{8.5417123, 8.5421, -8.54, 8.5}, 1e-15, true},
        {{8.5417123, 8.5421}, 1e-7, false},
        {{8.54171235, 8.5421}, 1e-15, false},
        {{8.541712349999, 8.5421}, 1e-15, true},
        {{9.99999994, 9.9}, 1e-15, true},
        {{9.99999996, 9.9}, 1e-15, false},
        {{10.000001, 10.0000000001, 99.999999}, 1e-14, true},
        {{8.5, 10.5}, 1e-15, false},
        {{-179.99951, -179.99949, -180.0}, 1e-13, true},
        {{179.99951, -179.99949}, 1e-13, true},
        {{1e-3, 0.0012345678}, 1e-18, true},
        {{9.99999999e-4, 0.0012}, 1e-18, false},
        {{0.0, 1.0}, 1e-15, false},
        {{}, 1e-15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        std::vector<NumberFormat::Slot> slots(c.values.size());
        // The answer holds for the whole batch: one uncertain value is enough for false.
        const bool written =
            NumberFormat::writeEachStable(c.values.data(), c.values.size(), c.slack, slots.data());
        EXPECT_EQ(written, c.written);
        // Joined, each text is followed by a slot's text, the slots taken by index.
        const NumberFormat::Slot after[] = {{",47.376717 ", 11}, {"|", 1}, {"", 0}};
        // The slots above hold texts of 11, 1 and 0 characters, so a long, a short and an empty
        // text follow the values in turn. Value i is followed by slot i % 3.
        const int afterCount = 3;
        std::vector<int> afterIndex;
        std::string joinedExpected;
        for (size_t i = 0; i < c.values.size(); ++i) {
            afterIndex.push_back(static_cast<int>(i % afterCount));
            joinedExpected += printfG8(c.values[i]) + after[i % afterCount].text;
        }
        // Room per value for its own text and for the text that follows it, each up to
        // MAX_TEXT_SIZE.
        std::vector<char> room(2 * NumberFormat::MAX_TEXT_SIZE * c.values.size());
        // Returns the position behind the last character written, or null if the batch is refused.
        // The text has no terminator, so its length comes from this pointer.
        const char* end = NumberFormat::writeEachStableJoined(
            c.values.data(), c.values.size(), c.slack, after, afterIndex.data(), room.data());
        // Both functions have to come to the same decision for the same values and slack.
        EXPECT_EQ(end != nullptr, c.written);
        if (!written) continue;
        // The expectation above does not stop the test, so a null pointer has to be kept out of
        // the subtraction here.
        if (end) {
            EXPECT_EQ(std::string(room.data(), static_cast<size_t>(end - room.data())),
                      joinedExpected);
        }
        // This is what the promise means: printf gives the slot's text for the value itself and
        // for both ends of the range that the slack allows.
        for (size_t i = 0; i < c.values.size(); ++i)
            for (double moved : {c.values[i], c.values[i] - c.slack, c.values[i] + c.slack})
                EXPECT_EQ(std::string(slots[i].text, slots[i].size), printfG8(moved))
                    << ::testing::PrintToString(moved);
    }
}

// The disk's corners are put together with copies of one fixed size: the longest texts, of
// the widest exponents with a sign, and the texts that are not numbers fit in it.
TEST(KmlUtilNumbers, TheLongestTextsFitTheFixedCopy) {
    // The first four take 15 characters each, such as "-4.9406565e-324": a sign, eight digits with
    // their point, and an exponent of three digits. The next two have fixed notation, and the last
    // two are the signed texts for infinity and NaN.
    const double values[] = {-std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::min(),
                             -std::numeric_limits<double>::denorm_min(),
                             -1.2345678e-100,
                             -0.0012345678,
                             -1234567.8,
                             -std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::quiet_NaN()};
    for (double value : values) {
        NumberFormat::Slot slot;
        NumberFormat::writeEach(&value, 1, &slot);
        EXPECT_EQ(std::string(slot.text, slot.size), printfG8(value));
        // Code that copies a fixed TEXT_COPY_SIZE characters and then moves on by `size` would cut
        // off a longer text.
        EXPECT_LE(slot.size, NumberFormat::TEXT_COPY_SIZE) << printfG8(value);
    }
}

TEST(KmlUtilNumbers, FloatArgumentsAreWidenedBeforeFormatting) {
    struct Case {
        float lon, lat, alt;
        const char* coordinates;
    };
    // A float has 24 significant bits, about seven decimal digits, so eight digits show its
    // rounding. 47.37f prints as 47.369999, and 123456789.0f is held as 123456792. 0.0001f lies a
    // little below 1e-4 and so gets an exponent, although the double 0.0001 is written in fixed
    // notation.
    const Case cases[] = {
        {8.5f, 47.5f, 20.0f, "    <coordinates>8.5,47.5,20</coordinates>"},
        {47.37f, -8.6f, 0.0f, "    <coordinates>47.369999,-8.6000004,0</coordinates>"},
        {0.00001f, -0.00002f, 1e8f,
         "    <coordinates>9.9999997e-06,-1.9999999e-05,1e+08</coordinates>"},
        {0.0001f, 0.5f, 123456789.0f,
         "    <coordinates>9.9999997e-05,0.5,1.2345679e+08</coordinates>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coordinates);
        const std::string text = KmlUtil::placemark(nullptr, c.lon, c.lat, c.alt, nullptr, nullptr);
        EXPECT_EQ(linesWith(text, "<coordinates>"), std::vector<std::string>{c.coordinates});
    }
}

TEST(KmlUtilEscaping, FiveMarkupCharactersBecomeEntitiesOthersStay) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    // There is no search for entities that are already there: "&amp;" turns into "&amp;amp;", so
    // text must be passed in raw and escaped only once. Bytes above 127, as in the UTF-8 umlaut,
    // and the tab pass unchanged.
    const Case cases[] = {
        {"AMobile[0]", "AMobile[0]"}, {"", ""},
        {"a&b", "a&amp;b"},           {"<x>", "&lt;x&gt;"},
        {"\"'", "&quot;&apos;"},      {"http://h/m.dae?a=1&b=2", "http://h/m.dae?a=1&amp;b=2"},
        {"&amp;", "&amp;amp;"},       {"umlaut \xc3\xa4 & tab\t", "umlaut \xc3\xa4 &amp; tab\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with a character so that the comparison also shows that the function appends.
        std::string out = "x";
        KmlUtil::appendEscaped(out, c.text);
        EXPECT_EQ(out, std::string("x") + c.escaped);
    }
    std::string out;
    // Null counts as no text and leaves the target as it is.
    KmlUtil::appendEscaped(out, nullptr);
    EXPECT_EQ(out, "");
}

TEST(KmlUtilEscaping, EveryTextArgumentIsEscaped) {
    // Only the track needs the clock, for its dates. The time itself does not matter here and
    // stays at 0.
    SimulationClock clock;
    const char* raw = "R&D <\"north\"> 'x'";
    const std::string escaped = "R&amp;D &lt;&quot;north&quot;&gt; &apos;x&apos;";
    const std::string texts[] = {
        KmlUtil::folderHeader(raw, raw, raw),
        KmlUtil::placemark(raw, 1, 2, 3, raw, raw),
        KmlUtil::lines(raw, FOUR_POINTS, raw, raw, raw),
        KmlUtil::lineString(raw, THREE_POINTS, raw, raw, raw),
        KmlUtil::disk(raw, 8, 47, 100, raw, raw, raw),
        KmlUtil::model(raw, 8, 47, 0, 1, raw, raw, raw),
        KmlUtil::track(raw, THREE_POINTS, 1, 1, raw, raw, raw, raw),
    };
    // In the order of `texts`. Every builder has an id, a name and a description; lines, line
    // string and disk add a colour, the model adds a link, and the track adds both. A builder that
    // gains a text argument needs a higher number here.
    const size_t textArguments[] = {3, 3, 4, 4, 4, 4, 5};
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        // No raw copy may be left, and the count below shows that no argument was lost or written
        // twice.
        EXPECT_EQ(texts[i].find(raw), std::string::npos);
        size_t count = 0;
        for (size_t at = texts[i].find(escaped); at != std::string::npos;
             at = texts[i].find(escaped, at + 1))
            ++count;
        EXPECT_EQ(count, textArguments[i]);
    }
}

// Reads the "lon,lat" pairs between the coordinates tags back as numbers. The pairs are separated
// by blanks and the closing tag stands after one too, so reading word by word stops exactly there.
// The text must hold a coordinates element whose opening tag ends its line, as the disk writes it.
std::vector<std::pair<double, double>> diskCorners(const std::string& text) {
    std::vector<std::pair<double, double>> corners;
    const std::string open = "<coordinates>\n";
    std::istringstream in(text.substr(text.find(open) + open.size()));
    for (std::string pair; in >> pair && pair != "</coordinates>";) {
        const size_t comma = pair.find(',');
        corners.emplace_back(std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1)));
    }
    return corners;
}

TEST(KmlUtilDisk, CornersOfTheExampleLieAtTheFourCompassPoints) {
    const auto corners = diskCorners(
        KmlUtil::disk(nullptr, 8.0f, 47.0f, DISK_EXAMPLE_RADIUS, nullptr, nullptr, nullptr));
    // Stops on a wrong count, because the cases below index up to corner 30.
    ASSERT_EQ(corners.size(), 40u);
    // A degree of longitude shrinks with the cosine of the latitude, so the same distance spans
    // more degrees: 1 / cos(47°) is about 1.466.
    const double widened = 1.0 / std::cos(47.0 / 180.0 * KmlUtil::PI);
    struct Case {
        size_t corner;
        double lon, lat;
    };
    // Corner i lies at an angle of 9° times i. The series begins in the east and goes on through
    // south, west and north, because a positive offset in y lowers the latitude. The radius is one
    // degree of latitude, so corners 10 and 30 lie at 46 and 48.
    const Case cases[] = {
        {0, 8.0 + widened, 47.0},
        {10, 8.0, 46.0},
        {20, 8.0 - widened, 47.0},
        {30, 8.0, 48.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corner);
        EXPECT_NEAR(corners[c.corner].first, c.lon, DEGREES_TOLERANCE);
        EXPECT_NEAR(corners[c.corner].second, c.lat, DEGREES_TOLERANCE);
    }
    // A number worked out by hand, so an error shared by the test's cosine and the builder's
    // cannot pass unseen.
    EXPECT_NEAR(corners[0].first, 9.466, 0.001);
}

TEST(KmlUtilDisk, ZeroRadiusPutsAllFortyCornersAtTheCentre) {
    const std::string text = KmlUtil::disk(nullptr, 8.0f, 47.0f, 0.0f, nullptr, nullptr, nullptr);
    std::string expected = "        <coordinates>\n";
    // Every corner ends with a blank and not with a newline, so the indentation of the closing tag
    // follows on the same line.
    for (int i = 0; i < KmlUtil::DISK_CORNERS; ++i) expected += "8,47 ";
    expected += "        </coordinates>\n";
    EXPECT_NE(text.find(expected), std::string::npos);
}

// The corners of any later call follow from the float tables of the first, each offset the
// product of two floats formed in double (near 0/0 a float product would show).
// The corners of a disk as each corner's own offsets in metres give them, through y2lat,
// x2lon and printf.
std::string referenceCorners(float lon, float lat, float radius) {
    std::string expected;
    for (int i = 0; i < KmlUtil::DISK_CORNERS; ++i) {
        // The multiplication comes before the division. Another order of the same formula could
        // differ in the last bit and, next to a tie, in the text.
        const double angle = (i * KmlUtil::PI * 2) / KmlUtil::DISK_CORNERS;
        // The sine is rounded to float and widened again before it is multiplied. Two floats of 24
        // bits have a product of at most 48 bits, which a double holds without rounding.
        const double south = static_cast<double>(static_cast<float>(std::sin(angle))) * radius;
        const double east = static_cast<double>(static_cast<float>(std::cos(angle))) * radius;
        // The corner's own latitude, not the centre's, goes into x2lon() below, so the longitude
        // has to be computed second.
        const double cornerLat = KmlUtil::y2lat(lat, south);
        expected +=
            printfG8(KmlUtil::x2lon(cornerLat, lon, east)) + "," + printfG8(cornerLat) + " ";
    }
    return expected;
}

// Looks for all forty corners together with the tags around them, so a missing, extra or displaced
// corner fails too. The arguments are printed because most calls come from random places.
void expectReferenceCorners(float lon, float lat, float radius) {
    const std::string text = KmlUtil::disk(nullptr, lon, lat, radius, nullptr, nullptr, nullptr);
    EXPECT_NE(text.find("<coordinates>\n" + referenceCorners(lon, lat, radius) +
                        "        </coordinates>"),
              std::string::npos)
        << "lon " << lon << " lat " << lat << " radius " << radius;
}

TEST(KmlUtilDisk, LaterCallsReuseTheCornerTablesUnchanged) {
    // The same disk is built before and after disks of other sizes. If one of those altered the
    // tables that are kept between calls, the last comparison would fail.
    const std::string first = fixture("disk");
    EXPECT_EQ(KmlUtil::disk("range_0", 8.0f, 47.0f, 111111.0f, "range", "AMobile[0]", "400000ff"),
              first);
    struct Case {
        float lon, lat, radius;
    };
    const Case cases[] = {{-120.5f, -33.25f, 5.5f}, {0.0f, 0.0f, 1234.567f}};
    for (const Case& c : cases) expectReferenceCorners(c.lon, c.lat, c.radius);
    EXPECT_EQ(KmlUtil::disk("range_0", 8.0f, 47.0f, 111111.0f, "range", "AMobile[0]", "400000ff"),
              first);
}

// Corners near the date line and the prime meridian (their longitudes change sign or power of
// ten), at the poles and at latitudes about 68.75 degrees (1.2 radians), and at random places
// and ranges over the globe, have the reference's text.
TEST(KmlUtilDisk, CornersAnywhereOnTheGlobeHaveTheReferenceText) {
    struct Case {
        float lon, lat, radius;
    };
    // At latitude 47 a range of 100 m spans about 0.0013 degrees of longitude, so the corners
    // around 0.0005 lie on both sides of zero. Around 9.99999 a range of 5 m spans about 0.00007
    // degrees, enough to pass 10, where the number of decimals changes. Around -99.9999 the same
    // happens at -100.
    const Case cases[] = {
        {180.0f, 10.0f, 100.0f},     {-180.0f, -10.0f, 100.0f},   {179.9995f, 47.0f, 100.0f},
        {-179.9995f, 47.0f, 100.0f}, {0.0005f, 47.0f, 100.0f},    {-0.0005f, -47.0f, 100.0f},
        {0.002f, 0.0f, 500.0f},      {9.99999f, 47.0f, 5.0f},     {-99.9999f, 30.0f, 50.0f},
        {8.5417f, 68.7549f, 100.0f}, {8.5417f, 68.755f, 1000.0f}, {-8.5417f, -68.7546f, 300.0f},
        {8.5417f, 89.999f, 100.0f},  {8.5417f, -89.5f, 1.0f},     {100.0f, 0.0f, 1e6f},
    };
    for (const Case& c : cases) expectReferenceCorners(c.lon, c.lat, c.radius);
    std::mt19937_64 random(20);
    std::uniform_real_distribution<float> lon(-180.0f, 180.0f);
    std::uniform_real_distribution<float> lat(-89.0f, 89.0f);
    // The exponent is drawn, not the radius: radii from 1 m to 1000 km then occur equally often in
    // each power of ten, and small ranges are not crowded out.
    std::uniform_real_distribution<double> radiusExponent(0.0, 6.0);
    for (int k = 0; k < 20000; ++k)
        expectReferenceCorners(lon(random), lat(random),
                               static_cast<float>(std::pow(10.0, radiusExponent(random))));
}

// Nodes of one radius share one table of offsets, which gives each of them its own corners;
// radii of other bits (0 and -0 among them) have tables of their own, made again once no node
// holds them.
TEST(KmlUtilDisk, NodesOfOneRadiusShareOneTableThatGivesTheReferenceCorners) {
    // 0.0f and -0.0f compare equal but differ in their sign bit. They stand next to each other so
    // that the comparison of neighbours below covers this pair.
    const float radii[] = {100.0f, 100.5f, 0.0f, -0.0f, 1e6f};
    // Holding the pointers keeps every table alive, so the comparisons of addresses below cannot
    // be misled by memory that was freed and used again.
    std::vector<std::shared_ptr<const KmlUtil::DiskOffsets>> held;
    for (float radius : radii) {
        SCOPED_TRACE(radius);
        held.push_back(KmlUtil::DiskOffsets::shared(radius));
        // Asking again while the table is held must give the same object, not an equal copy.
        EXPECT_EQ(KmlUtil::DiskOffsets::shared(radius).get(), held.back().get());
        std::string corners;
        KmlUtil::appendDiskCorners(corners, 8.5417f, 47.3769f, *held.back());
        EXPECT_EQ(corners, referenceCorners(8.5417f, 47.3769f, radius));
    }
    for (size_t k = 1; k < held.size(); ++k) EXPECT_NE(held[k].get(), held[k - 1].get());
    // Gives up the test's hold on all tables before a further radius is asked for.
    held.clear();
    std::string corners;
    // The table is held by a temporary pointer only. That pointer lives until the end of the whole
    // statement, so the reference stays valid during the call.
    KmlUtil::appendDiskCorners(corners, -120.5f, -33.25f, *KmlUtil::DiskOffsets::shared(5.5f));
    EXPECT_EQ(corners, referenceCorners(-120.5f, -33.25f, 5.5f));
}

TEST(KmlUtilDisk, NullColourWritesNoStyle) {
    const std::string text = KmlUtil::disk("d", 8.0f, 47.0f, 10.0f, "n", nullptr, nullptr);
    EXPECT_EQ(text.find("Style"), std::string::npos);
    EXPECT_EQ(text.find("<width>"), std::string::npos);
    EXPECT_EQ(text.find("<color>"), std::string::npos);
}

TEST(KmlUtilModel, NullLinkLeavesTheLinkOut) {
    const std::string text =
        KmlUtil::model("model_0", 8.5f, 47.5f, 90.0f, 2.5f, nullptr, "car", "AMobile[0]");
    // The whole Link block with its indentation. Taken out of the fixture, it leaves the text that
    // a null link must give, so all other lines are checked as well.
    const std::string link =
        std::string("    <Link>\n      <href>") + MODEL_LINK + "</href>\n    </Link>\n";
    EXPECT_EQ(text, replaceAll(fixture("model"), link, ""));
}

TEST(KmlUtilTrack, PointsAreDatedBackFromTheCurrentSimulationTime) {
    struct Case {
        double now;
        size_t points;
        float timeStep;
        std::vector<std::string> times;
    };
    // Point i of n is dated now - (n - 1 - i) * timeStep, so the last one carries the current
    // time. Fractions of a second are cut off, not rounded: with a step of 0.5 s the points at
    // 3724.5, 3725 and 3725.5 s read 04, 05 and 05. Hours run on past 24 instead of changing the
    // date. At 1 s the oldest of three points would lie at -1 s and is written as 0.
    const Case cases[] = {
        {ONE_HOUR_TWO_MINUTES_5_5_SECONDS,
         3,
         1.0f,
         {"2010-05-28T01:02:03Z", "2010-05-28T01:02:04Z", "2010-05-28T01:02:05Z"}},
        {ONE_HOUR_TWO_MINUTES_5_5_SECONDS,
         3,
         0.5f,
         {"2010-05-28T01:02:04Z", "2010-05-28T01:02:05Z", "2010-05-28T01:02:05Z"}},
        {25 * SECONDS_PER_HOUR, 1, 1.0f, {"2010-05-28T25:00:00Z"}},
        {100 * SECONDS_PER_HOUR + 59 * 60 + 59.99,
         2,
         60.0f,
         {"2010-05-28T100:58:59Z", "2010-05-28T100:59:59Z"}},
        // points dated before the start of the run are written at the start
        {1.0, 3, 1.0f, {"2010-05-28T00:00:00Z", "2010-05-28T00:00:00Z", "2010-05-28T00:00:01Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.times.back());
        // A new simulation for each case, because time cannot run backwards and the last case is
        // earlier than those before it.
        SimulationClock clock;
        clock.advanceTo(c.now);
        const Points pts(THREE_POINTS.begin(), THREE_POINTS.begin() + c.points);
        const std::string text =
            KmlUtil::track(nullptr, pts, c.timeStep, 1.0f, nullptr, nullptr, nullptr, nullptr);
        std::vector<std::string> expected;
        for (const std::string& t : c.times) expected.push_back("    <when>" + t + "</when>");
        EXPECT_EQ(linesWith(text, "<when>"), expected);
    }
}

TEST(KmlUtilTrack, NullModelLinkEndsTheTrackAfterTheCoordinates) {
    SimulationClock clock;
    clock.advanceTo(ONE_HOUR_TWO_MINUTES_5_5_SECONDS);
    const std::string text =
        KmlUtil::track(nullptr, THREE_POINTS, 1.0f, 2.5f, nullptr, nullptr, nullptr, nullptr);
    // The closing tag comes straight after the last coordinate, with no empty Model element in
    // between.
    EXPECT_NE(text.find("    <gx:coord>9 47</gx:coord>\n  </gx:Track>\n</Placemark>\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Model"), std::string::npos);
}

// The frame of the track is written even without points, so the Placemark keeps a geometry.
TEST(KmlUtilTrack, EmptyPointListWritesAnEmptyTrack) {
    SimulationClock clock;
    EXPECT_EQ(KmlUtil::track(nullptr, {}, 1.0f, 1.0f, nullptr, nullptr, nullptr, nullptr),
              "<Placemark>\n  <gx:Track>\n  </gx:Track>\n</Placemark>\n");
}

TEST(KmlUtilTrack, TimeSpanOutsideTheSimulationTimeRangeRaisesTheKernelError) {
    // With three points the oldest would lie 2e30 s back. The step is converted to simulation
    // time, which cannot hold that, and the error comes out as an exception; it is not pulled up
    // to the start like an ordinary time before 0.
    SimulationClock clock;
    EXPECT_THROW(
        KmlUtil::track(nullptr, THREE_POINTS, 1e30f, 1.0f, nullptr, nullptr, nullptr, nullptr),
        cRuntimeError);
}

TEST(KmlUtilConversions, LatitudeAndLongitudeOffsets) {
    struct Case {
        double result, expected;
    };
    // A positive y leads south: 111111 m take 47 to 46. A positive x leads east, and at 60 degrees
    // the cosine is 0.5, so the same distance covers two degrees, from 8 to 10.
    const Case cases[] = {
        {KmlUtil::y2lat(47.0, 0.0), 47.0},           {KmlUtil::y2lat(47.0, 111111.0), 46.0},
        {KmlUtil::y2lat(47.0, -111111.0), 48.0},     {KmlUtil::x2lon(0.0, 8.0, 111111.0), 9.0},
        {KmlUtil::x2lon(60.0, 8.0, 111111.0), 10.0}, {KmlUtil::x2lon(-60.0, 8.0, 111111.0), 10.0},
        {KmlUtil::x2lon(0.0, 8.0, -111111.0), 7.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.result, c.expected, 1e-12);
    // Compared for exact equality: the cosine is even, so the sign of the latitude must not change
    // a single bit.
    for (double lat : {1.0, 33.3, 47.0, 60.0, 89.0})
        EXPECT_EQ(KmlUtil::x2lon(lat, 8.0, 5000.0), KmlUtil::x2lon(-lat, 8.0, 5000.0));
}

TEST(KmlUtilConversions, HsbToRgbSectorsAndSinglePrecisionOffsets) {
    struct Case {
        double hue, saturation, brightness;
        double red, green, blue;
        double tolerance;
    };
    constexpr double EXACT = 1e-15;
    constexpr double FLOAT_OFFSET = 1e-12;  // far below the offsets of about 1.5e-8 it checks
    // Hue is a fraction of the colour circle with six sectors. Brightness 0 gives black and
    // saturation 0 a grey, both with tolerance 0. With saturation 0.5 and brightness 0.8 the
    // lowest channel is 0.8 * (1 - 0.5) = 0.4. For hue 0.25 the offset 1/12 is rounded to float,
    // about 2.5e-9 too large, and six times that is the 1.49e-8 missing from red. At hue 1 blue
    // ends slightly below 0 and is not clamped.
    const Case cases[] = {
        {0.3, 0.7, 0.0, 0.0, 0.0, 0.0, 0.0},
        {0.3, 0.0, 0.8, 0.8, 0.8, 0.8, 0.0},
        {0.0, 1.0, 1.0, 1.0, 0.0, 0.0, EXACT},
        {1.0 / 6.0, 1.0, 1.0, 1.0, 1.0, 0.0, EXACT},
        {1.0 / 3.0, 1.0, 1.0, 0.0, 1.0, 0.0, EXACT},
        {0.5, 1.0, 1.0, 0.0, 1.0, 1.0, EXACT},
        {2.0 / 3.0, 1.0, 1.0, 0.0, 0.0, 1.0, EXACT},
        {5.0 / 6.0, 1.0, 1.0, 1.0, 0.0, 1.0, EXACT},
        {0.0, 0.5, 0.8, 0.8, 0.4, 0.4, EXACT},
        // single-precision offsets: 1/12 held as a float is a little more than 1/12
        {0.25, 1.0, 1.0, 0.5 - 1.4901161e-8, 1.0, 0.0, FLOAT_OFFSET},
        {1.0 / 12.0, 1.0, 1.0, 1.0, 0.5 + 1.4901161e-8, 0.0, FLOAT_OFFSET},
        {1.0, 1.0, 1.0, 1.0, 0.0, -2.9802322e-8, FLOAT_OFFSET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hue);
        // -1 is far outside the range of the results, so a channel that the function failed to set
        // would show.
        double red = -1, green = -1, blue = -1;
        KmlUtil::hsbToRgb(c.hue, c.saturation, c.brightness, red, green, blue);
        EXPECT_NEAR(red, c.red, c.tolerance);
        EXPECT_NEAR(green, c.green, c.tolerance);
        EXPECT_NEAR(blue, c.blue, c.tolerance);
    }
}

TEST(KmlUtilConversions, HueOnABoundBelongsToTheUpperSector) {
    const double bounds[] = {1.0 / 6.0, 1.0 / 3.0, 0.5, 2.0 / 3.0, 5.0 / 6.0};
    for (double bound : bounds) {
        SCOPED_TRACE(bound);
        double onRed, onGreen, onBlue, belowRed, belowGreen, belowBlue;
        KmlUtil::hsbToRgb(bound, 1.0, 1.0, onRed, onGreen, onBlue);
        // The next double towards 0, the largest hue that still belongs to the lower sector. The
        // tolerance of 1e-7 is above the float error of about 3e-8.
        KmlUtil::hsbToRgb(std::nextafter(bound, 0.0), 1.0, 1.0, belowRed, belowGreen, belowBlue);
        // Just below a bound the ramp of the lower sector has reached (within float error)
        // the values the upper sector starts from with offset 0.
        EXPECT_NEAR(belowRed, onRed, 1e-7);
        EXPECT_NEAR(belowGreen, onGreen, 1e-7);
        EXPECT_NEAR(belowBlue, onBlue, 1e-7);
        // On the bound the offset is exactly 0, so every channel is exactly 0 or 1.
        for (double channel : {onRed, onGreen, onBlue})
            EXPECT_TRUE(channel == 0.0 || channel == 1.0);
    }
    // Blue is not checked for the NaN hue: in the last sector it is the channel that varies with
    // the hue, while red and green are constant.
    double red, green, blue;
    KmlUtil::hsbToRgb(std::nan(""), 1.0, 1.0, red, green, blue);
    EXPECT_EQ(red, 1.0);  // a hue that compares false with every bound falls into the last sector
    EXPECT_EQ(green, 0.0);
}

// ---- well-formedness with a real XML parser

std::string wrapInDocument(const std::string& features) {
    // The gx prefix has to be declared on the root, since the track uses it. The features start on
    // a line of their own, which withNameBeforeStyle() relies on when it compares whole lines.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"" + KML_NAMESPACE +
           "\" xmlns:gx=\"" + GX_NAMESPACE + "\">\n<Document>\n" + features +
           "</Document>\n</kml>\n";
}

// The folder builder writes only the opening part, so a caller can put features inside. Alone it
// needs its closing tag to be well-formed.
std::string asFeatures(const std::string& builderName, const std::string& text) {
    return builderName == "folderHeader" ? text + "</Folder>\n" : text;
}

class ParsedDocument {
  public:
    // The error function is a setting of the library, not of one parse. It is installed just for
    // this call and removed afterwards, so that later errors are not written into a vector that no
    // longer exists.
    explicit ParsedDocument(const std::string& xml) {
        xmlSetStructuredErrorFunc(&errors_, collectError);
        doc_ = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "fragment.kml", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    }
    // The document belongs to this object. Copying is ruled out below because two copies would
    // free it twice.
    ~ParsedDocument() { xmlFreeDoc(doc_); }
    ParsedDocument(const ParsedDocument&) = delete;
    ParsedDocument& operator=(const ParsedDocument&) = delete;

    // Both conditions are needed: a broken text gives no document, but an undeclared namespace
    // prefix gives one and is only reported as an error.
    bool wellFormed() const { return doc_ && errors_.empty(); }
    const std::vector<std::string>& errors() const { return errors_; }

    // The string values of every node the XPath expression selects (prefixes k and gx).
    std::vector<std::string> values(const char* expression) const {
        std::vector<std::string> found;
        xmlXPathContextPtr context = xmlXPathNewContext(doc_);
        xmlXPathRegisterNs(context, BAD_CAST "k", BAD_CAST KML_NAMESPACE.c_str());
        xmlXPathRegisterNs(context, BAD_CAST "gx", BAD_CAST GX_NAMESPACE.c_str());
        xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression, context);
        // The result is null for an expression that cannot be evaluated, and the node set can be
        // null when nothing is selected. Either way the returned list is empty.
        if (result && result->nodesetval) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                // libxml returns a new buffer for each node, so it is freed in every round, after
                // its text has been copied.
                xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
                found.emplace_back(reinterpret_cast<const char*>(content));
                xmlFree(content);
            }
        }
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
        return found;
    }

  private:
    // Matches the callback type of libxml, which passes back the pointer registered with it: here
    // the errors_ vector of the object being built.
    static void collectError(void* sink, xmlErrorPtr error) {
        static_cast<std::vector<std::string>*>(sink)->push_back(error->message);
    }

    xmlDocPtr doc_ = nullptr;
    std::vector<std::string> errors_;
};

TEST(KmlUtilXml, EveryTypicalFragmentIsWellFormed) {
    SimulationClock clock;
    clock.advanceTo(ONE_HOUR_TWO_MINUTES_5_5_SECONDS);
    for (const BuilderCall& call : typicalCalls()) {
        SCOPED_TRACE(call.name);
        ParsedDocument doc(wrapInDocument(asFeatures(call.name, call.build())));
        EXPECT_TRUE(doc.wellFormed()) << ::testing::PrintToString(doc.errors());
    }
}

TEST(KmlUtilXml, MarkupCharactersInArgumentsStayWellFormedAndReadBackUnchanged) {
    SimulationClock clock;
    // The id holds all five markup characters, among them the single quote that delimits the
    // attribute itself.
    const std::string id = "a'b\"c<d>&e";
    const std::string name = "R&D <north> \"x\" 'y'";
    const std::string description = "1 < 2 && 3 > 2";
    const std::string color = "ff&<>";
    const std::string link = "http://example.org/car.dae?a=1&b=2";
    struct Case {
        const char* builder;
        std::string text;
        bool hasColor, hasLink;
    };
    const Case cases[] = {
        {"folderHeader", KmlUtil::folderHeader(id.c_str(), name.c_str(), description.c_str()),
         false, false},
        {"placemark", KmlUtil::placemark(id.c_str(), 8, 47, 0, name.c_str(), description.c_str()),
         false, false},
        {"lines",
         KmlUtil::lines(id.c_str(), FOUR_POINTS, name.c_str(), description.c_str(), color.c_str()),
         true, false},
        {"lineString",
         KmlUtil::lineString(id.c_str(), THREE_POINTS, name.c_str(), description.c_str(),
                             color.c_str()),
         true, false},
        {"disk",
         KmlUtil::disk(id.c_str(), 8, 47, 100, name.c_str(), description.c_str(), color.c_str()),
         true, false},
        {"model",
         KmlUtil::model(id.c_str(), 8, 47, 0, 1, link.c_str(), name.c_str(), description.c_str()),
         false, true},
        {"track",
         KmlUtil::track(id.c_str(), THREE_POINTS, 1, 1, link.c_str(), name.c_str(),
                        description.c_str(), color.c_str()),
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builder);
        ParsedDocument doc(wrapInDocument(asFeatures(c.builder, c.text)));
        // Stops on a parse error, since the XPath queries below need a document.
        ASSERT_TRUE(doc.wellFormed()) << ::testing::PrintToString(doc.errors());
        // The star matches the only child of Document, whether it is a Folder or a Placemark, so
        // one expression serves every builder. The parser has resolved the entities, so the values
        // must equal the raw arguments.
        EXPECT_EQ(doc.values("/k:kml/k:Document/*/@id"), std::vector<std::string>{id});
        EXPECT_EQ(doc.values("/k:kml/k:Document/*/k:name"), std::vector<std::string>{name});
        EXPECT_EQ(doc.values("/k:kml/k:Document/*/k:description"),
                  std::vector<std::string>{description});
        // Searches the whole document, so for builders without a colour argument it also shows
        // that no colour is written at all.
        EXPECT_EQ(doc.values("//k:color"),
                  c.hasColor ? std::vector<std::string>{color} : std::vector<std::string>{});
        EXPECT_EQ(doc.values("//k:Link/k:href"),
                  c.hasLink ? std::vector<std::string>{link} : std::vector<std::string>{});
    }
}

// ---- validity against the KML 2.2 schema, with the real xmllint

struct SchemaFindings {
    // The messages of xmllint, sorted by cause. The first two lists take findings that the tests
    // expect, and `other` takes whatever was not recognised, which the tests require to be empty.
    std::vector<std::string> nameAfterStyle;
    std::vector<std::string> repeatedId;
    std::vector<std::string> other;
    bool validates = false;
};

// Tests run as parallel processes: the process id keeps their files apart.
std::string writeTempFile(const std::string& name, const std::string& text) {
    const std::string path =
        ::testing::TempDir() + "KmlUtilTest_" + std::to_string(getpid()) + "_" + name;
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before xmllint reads it. A second call with the same name overwrites the first text.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The id values of `document` in order, to tell a repeated id from a malformed one.
std::vector<std::string> idValues(const std::string& document) {
    std::vector<std::string> ids;
    for (size_t at = document.find(" id='"); at != std::string::npos;
         at = document.find(" id='", at + 1)) {
        // 5 is the length of " id='". This relies on the builders' single quotes, and an escaped
        // quote inside a value cannot end it early. Repeated values stay in the list, since
        // validate() counts them.
        const size_t start = at + 5;
        ids.push_back(document.substr(start, document.find('\'', start) - start));
    }
    return ids;
}

SchemaFindings validate(const std::string& document, const std::string& schema) {
    const std::string path = writeTempFile("validate.kml", document);
    // The paths stand in single quotes for the shell and must not contain one themselves. xmllint
    // writes its findings to the error stream, so that is joined to the output being read.
    const std::string command =
        "xmllint --noout --nonet --schema '" + schema + "' '" + path + "' 2>&1";
    SchemaFindings findings;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run xmllint";
        return findings;
    }
    const std::vector<std::string> ids = idValues(document);
    char buffer[4096];
    std::string output;
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    for (const std::string& line : splitLines(output)) {
        const std::string idPrefix = "attribute 'id': '";
        const size_t idAt = line.find(idPrefix);
        // Compared as a whole line, path included, because the text of a finding might contain the
        // same word.
        if (line == path + " validates") {
            findings.validates = true;
        } else if (line == path + " fails to validate") {
            continue;
        } else if (line.find("Schemas parser warning") != std::string::npos &&
                   line.find("Skipping import of schema") != std::string::npos) {
            continue;  // the extension schema's own import of the base schema, already loaded
        } else if (line.find("Element '{" + KML_NAMESPACE +
                             "}name': This element is not expected") != std::string::npos) {
            findings.nameAfterStyle.push_back(line);
        } else if (idAt != std::string::npos && line.find("xs:ID") != std::string::npos) {
            const size_t start = idAt + idPrefix.size();
            // xmllint reports a repeated id and a malformed one in the same words, so the value is
            // cut out of the message and counted in the document. More than one occurrence means
            // repeated; otherwise the finding goes to `other`.
            const std::string value = line.substr(start, line.find('\'', start) - start);
            const bool repeated = std::count(ids.begin(), ids.end(), value) > 1;
            (repeated ? findings.repeatedId : findings.other).push_back(line);
        } else {
            findings.other.push_back(line);
        }
    }
    // The exit status and the wording must agree. If xmllint fails for another reason, for
    // instance an unreadable schema, its output is shown.
    EXPECT_EQ(status == 0, findings.validates) << output;
    return findings;
}

// `document` with every name and description that follows a Style moved before it, the order
// the schema wants, so that the validator also checks what comes after them.
std::string withNameBeforeStyle(const std::string& document) {
    std::string out;
    // Holds a Style back until a line comes that is neither name nor description. From head,
    // Style, name, description, LineString the result is head, name, description, Style,
    // LineString. Where the name already stands first, nothing changes.
    std::string style;
    bool inStyle = false;
    for (const std::string& line : splitLines(document)) {
        // Only a Style indented by two blanks, directly below its Placemark, is meant. The flag is
        // set before the test below, so the opening line is held back as well.
        if (line == "  <Style>") inStyle = true;
        if (inStyle) {
            style += line + "\n";
            if (line == "  </Style>") inStyle = false;
            continue;
        }
        const bool nameOrDescription =
            line.rfind("  <name>", 0) == 0 || line.rfind("  <description>", 0) == 0;
        if (!nameOrDescription) {
            out += style;
            style.clear();
        }
        out += line + "\n";
    }
    // A Style still held when the lines run out is not lost.
    return out + style;
}

// The fragments of two nodes of different groups as the snapshot holds them, and the
// connectivity graph. With shared ids, element 0 of every vector uses the same ids.
std::string snapshotLikeDocument(bool sharedIds) {
    std::string features;
    const char* nodes[] = {"AMobile[0]", "BMobile[1]"};
    for (int i = 0; i < 2; ++i) {
        // Shared ids give both nodes the suffix "_0", so every id of the first node occurs twice;
        // otherwise the second node gets "_1".
        const std::string suffix = sharedIds ? "_0" : "_" + std::to_string(i);
        const char* node = nodes[i];
        // The temporary string behind c_str() lives until the call is over, which is as long as
        // the pointer is needed.
        KmlUtil::appendFolderHeader(features, ("folder" + suffix).c_str(), node, "member");
        KmlUtil::appendPlacemark(features, ("placemark" + suffix).c_str(), 8.5f, 47.37f, 2.0f, node,
                                 nullptr);
        KmlUtil::appendLineString(features, ("trail" + suffix).c_str(), THREE_POINTS, node, nullptr,
                                  "ff0000ff");
        KmlUtil::appendDisk(features, ("range" + suffix).c_str(), 8.5f, 47.37f, 250.0f, node,
                            nullptr, "400000ff");
        KmlUtil::appendModel(features, ("model" + suffix).c_str(), 8.5f, 47.37f, 33.5f, 10.0f,
                             MODEL_LINK, node, nullptr);
        features += "</Folder>\n";
    }
    // The graph belongs to no node, so it stands beside the folders and its id occurs once in
    // either variant. No track is included, so the base schema is enough for this document.
    KmlUtil::appendLines(features, "graph", FOUR_POINTS, "connectivity", nullptr, "60FFFFFF");
    return wrapInDocument(features);
}

// Needs both: a schema that can be opened and an xmllint that starts without error. A machine
// without them skips the schema tests instead of failing them.
bool schemaAvailable() {
    return std::ifstream(SCHEMA_DIR + "ogckml22.xsd").good() &&
           std::system("xmllint --version >/dev/null 2>&1") == 0;
}

TEST(KmlUtilSchema, SnapshotFragmentsShowOnlyTheTwoKnownFindings) {
    if (!schemaAvailable()) GTEST_SKIP() << "no KML schema or xmllint on this machine";
    const std::string schema = SCHEMA_DIR + "ogckml22.xsd";
    const std::string document = snapshotLikeDocument(true);
    const SchemaFindings asWritten = validate(document, schema);
    EXPECT_EQ(asWritten.other, std::vector<std::string>{});
    // The folders and placemarks have their name ahead of any Style and the models have no Style,
    // so they add nothing to the count.
    EXPECT_EQ(asWritten.nameAfterStyle.size(), 5u);  // two trails, two disks, the graph
    EXPECT_FALSE(asWritten.repeatedId.empty());

    // The first of the two causes is now removed and the repeated ids remain. A finding that the
    // wrong order had kept from being reported would turn up in `other`.
    const SchemaFindings reordered = validate(withNameBeforeStyle(document), schema);
    EXPECT_EQ(reordered.other, std::vector<std::string>{});
    EXPECT_EQ(reordered.nameAfterStyle, std::vector<std::string>{});
    EXPECT_FALSE(reordered.repeatedId.empty());

    // With unique ids as well, both causes are gone and the document must validate completely.
    const SchemaFindings unique =
        validate(withNameBeforeStyle(snapshotLikeDocument(false)), schema);
    EXPECT_EQ(unique.other, std::vector<std::string>{});
    EXPECT_EQ(unique.repeatedId, std::vector<std::string>{});
    EXPECT_TRUE(unique.validates);
}

TEST(KmlUtilSchema, EveryBuilderIsValidApartFromTheNameOrder) {
    if (!schemaAvailable()) GTEST_SKIP() << "no KML schema or xmllint on this machine";
    // The track's extension element needs the extension schema beside the base schema.
    const std::string schema = writeTempFile(
        "kml-and-gx.xsd",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<schema xmlns=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:kv:test\">\n"
        "  <import namespace=\"" +
            KML_NAMESPACE + "\" schemaLocation=\"" + SCHEMA_DIR +
            "ogckml22.xsd\"/>\n"
            "  <import namespace=\"" +
            GX_NAMESPACE + "\" schemaLocation=\"" + SCHEMA_DIR +
            "kml22gx.xsd\"/>\n"
            "</schema>\n");
    SimulationClock clock;
    clock.advanceTo(ONE_HOUR_TWO_MINUTES_5_5_SECONDS);
    // The builders that write a Style before the name. The placemark is absent because its name
    // comes first, the folder and the model because they have no Style.
    const std::vector<std::string> nameAfterStyle = {"lines", "lineString", "disk", "track"};
    for (const BuilderCall& call : typicalCalls()) {
        SCOPED_TRACE(call.name);
        const std::string document = wrapInDocument(asFeatures(call.name, call.build()));
        const SchemaFindings asWritten = validate(document, schema);
        EXPECT_EQ(asWritten.other, std::vector<std::string>{});
        EXPECT_EQ(asWritten.repeatedId, std::vector<std::string>{});
        const bool expectOrderFinding =
            std::count(nameAfterStyle.begin(), nameAfterStyle.end(), call.name) > 0;
        // Exactly one finding where the order is wrong and none elsewhere, so this list must be
        // changed together with the order in a builder.
        EXPECT_EQ(asWritten.nameAfterStyle.size(), expectOrderFinding ? 1u : 0u);
        // Once the order is put right, nothing else may stand in the way of validity.
        EXPECT_TRUE(validate(withNameBeforeStyle(document), schema).validates);
    }
}

}  // namespace
