// KML fragment benchmark: builds the folder of one node (header, placemark, 50-point trail,
// range disk, model, closing tag) many times with the builders and with string streams.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "model/KmlUtil.h"

namespace {

// Builds the same node folder in three ways: with string streams, with builders that return
// strings, and with builders that append to one buffer. main first checks that all three give
// identical bytes, because timing different texts would compare nothing, and then times each one
// over the same number of nodes. The stream version is the reference for the speed ratios. A
// change to the text made by the builders therefore needs the same change in the stream functions
// here.
constexpr long DEFAULT_NODES = 200000;
constexpr int TRAIL_POINTS = 50;
// Significant digits, not decimals. The heading 123.45f is stored as about 123.449997 and prints
// as 123.45. The stream default of 6 would leave only four decimals of a latitude such as 47.3769,
// too coarse for trail steps of 0.0000911 degrees.
constexpr int STREAM_PRECISION = 8;
constexpr double BYTES_PER_MB = 1e6;
constexpr double NS_PER_SECOND = 1e9;

using Points = std::vector<KmlUtil::Pt2D>;

// What one node shows, with the shapes of a running model's values.
struct Node {
    float lon = 8.5412f;
    float lat = 47.3769f;
    float alt = 2.0f;
    float heading = 123.45f;
    float scale = 10.0f;
    float range = 250.0f;
    Points trail;
    // The position fields already hold their defaults here, so the trail starts at the node
    // itself. The last point, i = 49, lies 0.006713 degrees lower in longitude and about 0.004464
    // degrees higher in latitude.
    Node() {
        for (int i = 0; i < TRAIL_POINTS; ++i)
            trail.emplace_back(lon - 0.000137f * static_cast<float>(i),
                               lat + 0.0000911f * static_cast<float>(i));
    }
};

const char* const NAME = "AMobile[0]";
const char* const TRAIL_COLOR = "ff0000ff";
const char* const DISK_COLOR = "400000ff";
const char* const MODEL_LINK = "http://example.org/models/car.dae";

// ---- the builders: one buffer per node, as the node's fragment is built

void appendNodeFolder(std::string& out, const Node& n) {
    // Appends to whatever out already holds, so the caller clears it between nodes. The header
    // opens the folder and the last line closes it, and the fragments in between must keep the
    // order used by the other two versions.
    KmlUtil::appendFolderHeader(out, "folder_0", NAME, nullptr);
    KmlUtil::appendPlacemark(out, "placemark_0", n.lon, n.lat, n.alt, NAME, nullptr);
    KmlUtil::appendLineString(out, "trail_0", n.trail, NAME, nullptr, TRAIL_COLOR);
    KmlUtil::appendDisk(out, "range_0", n.lon, n.lat, n.range, NAME, nullptr, DISK_COLOR);
    KmlUtil::appendModel(out, "model_0", n.lon, n.lat, n.heading, n.scale, MODEL_LINK, NAME,
                         nullptr);
    out += "</Folder>\n";
}

// The returning builders, concatenated.
std::string nodeFolderByValue(const Node& n) {
    // Each fragment is a string of its own that is then copied into out, which is the cost that
    // the appending version avoids.
    std::string out = KmlUtil::folderHeader("folder_0", NAME, nullptr);
    out += KmlUtil::placemark("placemark_0", n.lon, n.lat, n.alt, NAME, nullptr);
    out += KmlUtil::lineString("trail_0", n.trail, NAME, nullptr, TRAIL_COLOR);
    out += KmlUtil::disk("range_0", n.lon, n.lat, n.range, NAME, nullptr, DISK_COLOR);
    out += KmlUtil::model("model_0", n.lon, n.lat, n.heading, n.scale, MODEL_LINK, NAME, nullptr);
    out += "</Folder>\n";
    return out;
}

// ---- the same text written with string streams, one stream per fragment

std::ostringstream newStream() {
    std::ostringstream s;
    // The precision stays with the stream when it is returned, so it applies to every number the
    // caller writes.
    s.precision(STREAM_PRECISION);
    return s;
}

// Leaves the Placemark element open for the caller to close. The trail and the disk don't use
// this, because they put their style before the name.
void streamHead(std::ostream& s, const char* id, const char* name) {
    s << "<Placemark id='" << id << "' "
      << ">\n";
    s << "  <name>" << name << "</name>\n";
}

// Leaves the Folder element open; streamNodeFolder adds the closing tag after the last fragment.
std::string streamFolderHeader() {
    std::ostringstream s = newStream();
    s << "<Folder id='folder_0' "
      << ">\n"
      << "  <name>" << NAME << "</name>\n";
    return s.str();
}

std::string streamPlacemark(const Node& n) {
    std::ostringstream s = newStream();
    streamHead(s, "placemark_0", NAME);
    s << "  <Style>\n"
      << "    <IconStyle>\n"
      << "      <Icon>\n";
    s << "        <href>" << KmlUtil::ICON_URL << "</href>\n";
    s << "      </Icon>\n"
      << "    </IconStyle>\n"
      << "  </Style>\n";
    s << "  <Point>\n"
      << "    <altitudeMode>relativeToGround</altitudeMode>\n";
    s << "    <coordinates>" << n.lon << "," << n.lat << "," << n.alt << "</coordinates>\n";
    s << "  </Point>\n"
      << "</Placemark>\n";
    return s.str();
}

std::string streamTrail(const Node& n) {
    std::ostringstream s = newStream();
    s << "<Placemark id='trail_0' "
      << ">\n";
    s << "  <Style>\n"
      << "    <LineStyle>\n"
      << "      <color>" << TRAIL_COLOR << "</color>\n";
    s << "    </LineStyle>\n"
      << "  </Style>\n";
    s << "  <name>" << NAME << "</name>\n";
    s << "  <LineString>\n"
      << "    <extrude>false</extrude>\n";
    s << "    <tessellate>true</tessellate>\n"
      << "    <coordinates>";
    // Every point is followed by a space, the last one included, and has no altitude. The
    // separator matters because the texts are compared byte by byte.
    for (const KmlUtil::Pt2D& p : n.trail) s << p.lon << "," << p.lat << " ";
    s << "</coordinates>\n"
      << "  </LineString>\n"
      << "</Placemark>\n";
    return s.str();
}

// Corners of a circle with radius 1, computed once and then scaled by the range, so drawing a disk
// needs no sine or cosine for its corner table.
struct Corners {
    float x[KmlUtil::DISK_CORNERS];
    float y[KmlUtil::DISK_CORNERS];
    Corners() {
        for (int i = 0; i < KmlUtil::DISK_CORNERS; ++i) {
            // The angle is the fraction i / DISK_CORNERS of a full turn. It starts at 0 and stops
            // one step short of the full turn, so the first corner is not repeated at the end.
            double a = (i * KmlUtil::PI * 2) / KmlUtil::DISK_CORNERS;
            // Rounded to float on purpose of matching digits: the value is widened to double again
            // later, and a table kept in double could change the last printed digits.
            x[i] = static_cast<float>(std::cos(a));
            y[i] = static_cast<float>(std::sin(a));
        }
    }
};

std::string streamDisk(const Node& n) {
    // Built on the first call only. That call is the comparison in main, so the table's cost stays
    // out of the measured time.
    static const Corners corners;
    std::ostringstream s = newStream();
    s << "<Placemark id='range_0' "
      << ">\n";
    s << "  <Style>\n"
      << "    <LineStyle>\n"
      << "      <width>0</width>\n";
    s << "    </LineStyle>\n"
      << "    <PolyStyle>\n";
    s << "      <color>" << DISK_COLOR << "</color>\n"
      << "    </PolyStyle>\n"
      << "  </Style>\n";
    s << "  <name>" << NAME << "</name>\n";
    s << "  <Polygon>\n"
      << "    <extrude>false</extrude>\n"
      << "    <outerBoundaryIs>\n";
    s << "      <LinearRing>\n"
      << "        <coordinates>\n";
    for (int i = 0; i < KmlUtil::DISK_CORNERS; ++i) {
        // The latitude comes first because the longitude conversion takes the corner's own
        // latitude, not the centre's. Corner 0 has x = 1 and y = 0, so with a range of 250 its
        // offsets are 250 and 0.
        double lat = KmlUtil::y2lat(n.lat, static_cast<double>(corners.y[i]) * n.range);
        double lon = KmlUtil::x2lon(lat, n.lon, static_cast<double>(corners.x[i]) * n.range);
        s << lon << "," << lat << " ";
    }
    s << "        </coordinates>\n"
      << "      </LinearRing>\n"
      << "    </outerBoundaryIs>\n";
    s << "  </Polygon>\n"
      << "</Placemark>\n";
    return s.str();
}

std::string streamModel(const Node& n) {
    std::ostringstream s = newStream();
    streamHead(s, "model_0", NAME);
    s << "  <Model>\n"
      << "    <altitudeMode>relativeToGround</altitudeMode>\n";
    s << "    <Location>\n"
      << "      <longitude>" << n.lon << "</longitude>\n";
    s << "      <latitude>" << n.lat << "</latitude>\n"
      << "    </Location>\n";
    s << "    <Orientation>\n"
      << "      <heading>" << n.heading << "</heading>\n";
    s << "    </Orientation>\n"
      << "    <Scale>\n";
    // The single scale value is written for all three axes, so the model keeps its proportions.
    s << "      <x>" << n.scale << "</x>\n"
      << "      <y>" << n.scale << "</y>\n";
    s << "      <z>" << n.scale << "</z>\n"
      << "    </Scale>\n";
    s << "    <Link>\n"
      << "      <href>" << MODEL_LINK << "</href>\n"
      << "    </Link>\n";
    s << "  </Model>\n"
      << "</Placemark>\n";
    return s.str();
}

std::string streamNodeFolder(const Node& n) {
    // Fragment order must match appendNodeFolder and nodeFolderByValue, or the comparison in main
    // fails.
    std::string out = streamFolderHeader();
    out += streamPlacemark(n);
    out += streamTrail(n);
    out += streamDisk(n);
    out += streamModel(n);
    out += "</Folder>\n";
    return out;
}

// ---- measuring

struct Result {
    double nsPerNode;
    double megabytesPerSecond;
};

// Runs `buildOnce` `nodes` times; it returns the bytes built.
Result measure(long nodes, const std::function<size_t()>& buildOnce) {
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    // All versions are called through the same std::function, so the cost of the indirect call is
    // equal for each. Summing the sizes gives the throughput.
    for (long i = 0; i < nodes; ++i) bytes += buildOnce();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double seconds = elapsed.count();
    // Needs nodes above 0, which main checks. For example, 200000 nodes in 2 s are 10000 ns per
    // node, and 1e9 bytes in that time are 500 MB/s, with a megabyte taken as 1e6 bytes.
    return {seconds * NS_PER_SECOND / static_cast<double>(nodes),
            static_cast<double>(bytes) / BYTES_PER_MB / seconds};
}

void print(const char* label, const Result& r, const Result& stream) {
    // The last column is the stream time divided by this row's time, so above 1 means faster than
    // streams: 3000 ns against 1000 ns prints 3.00x. The stream row itself shows 1.00x.
    std::printf("%-40s %9.0f ns/node %9.1f MB/s %6.2fx\n", label, r.nsPerNode, r.megabytesPerSecond,
                stream.nsPerNode / r.nsPerNode);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0 and so ends in the usage message.
    const long nodes = argc > 1 ? std::atol(argv[1]) : DEFAULT_NODES;
    if (nodes <= 0) {
        std::fprintf(stderr, "usage: kmlbench [nodes > 0]\n");
        return 2;
    }
    Node node;
    std::string buffer;
    appendNodeFolder(buffer, node);
    const std::string streamed = streamNodeFolder(node);
    // Besides checking the texts, this grows buffer to the full size of a folder before anything
    // is timed.
    if (buffer != streamed || nodeFolderByValue(node) != streamed) {
        std::fprintf(stderr, "texts differ:\n--- builders\n%s--- streams\n%s", buffer.c_str(),
                     streamed.c_str());
        return 1;
    }
    std::printf("one node folder: %zu bytes, identical in all three builds; %ld nodes each\n",
                streamed.size(), nodes);

    volatile size_t sink = 0;  // keeps the built texts from being optimised away
    const Result stream = measure(nodes, [&] {
        std::string text = streamNodeFolder(node);
        // Reads one byte from the middle so that the text is really used. The cast keeps a
        // negative char from turning into a huge size_t.
        sink = sink + static_cast<unsigned char>(text[text.size() / 2]);
        return text.size();
    });
    const Result byValue = measure(nodes, [&] {
        std::string text = nodeFolderByValue(node);
        sink = sink + static_cast<unsigned char>(text[text.size() / 2]);
        return text.size();
    });
    const Result appended = measure(nodes, [&] {
        // Clearing normally keeps the capacity, so the timed builds write into memory that is
        // already allocated.
        buffer.clear();
        appendNodeFolder(buffer, node);
        sink = sink + static_cast<unsigned char>(buffer[buffer.size() / 2]);
        return buffer.size();
    });
    print("string streams, one per fragment", stream, stream);
    print("builders returning strings", byValue, stream);
    print("append builders into one buffer", appended, stream);
    return 0;
}
