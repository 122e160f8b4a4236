// KML generation: fragment builders and the conversions from playground metres to degrees and
// from hue to colour. A class of static functions only.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/NumberFormat.h"

class KmlUtil {
  public:
    struct Pt2D {
        float lon = 0;
        float lat = 0;
        Pt2D() = default;
        Pt2D(float lonDeg, float latDeg) : lon(lonDeg), lat(latDeg) {}
    };

    KmlUtil() = delete;

    static constexpr double METRES_PER_DEGREE = 111111.0;
    static constexpr double HALF_TURN_DEGREES = 180.0;
    static constexpr double PI = 3.141592653589793;
    // Corners of the polygon that `disk` draws.
    static constexpr int DISK_CORNERS = 40;

    // The pushpin of every placemark.
    static constexpr const char* ICON_URL = "http://maps.google.com/mapfiles/kml/pal4/icon28.png";

    static double y2lat(double lat, double yoff) { return lat - yoff / METRES_PER_DEGREE; }
    static double x2lon(double lat, double lon, double xoff) {
        return lonAt(lat, lon, xoff / METRES_PER_DEGREE);
    }
    // The same with the latitude's cosine, for a caller that keeps it for one latitude.
    static double x2lonAtCosine(double latCosine, double lon, double xoff) {
        return xoff / METRES_PER_DEGREE / latCosine + lon;
    }
    // The cosine of latitude `lat` (in degrees) that x2lon divides by.
    static double latitudeCosine(double lat) {
        return std::cos(std::fabs(lat / HALF_TURN_DEGREES * PI));
    }
    // The longitude `q` degrees of the equator east of `lon`, at latitude `lat`.
    static double lonAt(double lat, double lon, double q) { return q / latitudeCosine(lat) + lon; }

    // The corner offsets of a disk of one radius, in degrees: a node computes them once for
    // its range. Corner i lies latDegrees[i] south of the centre and lonDegrees[i] degrees of
    // the equator east of it.
    // Corners with the same latitude offset (mirror images across the north-south axis) share
    // their latitude's text and cosine: corner i lies distinctLatDegrees[latIndex[i]] south.
    // The cosine and sine of each distinct offset give a corner latitude's cosine from its
    // centre's by the angle difference formula.
    struct DiskOffsets {
        double latDegrees[DISK_CORNERS];
        double lonDegrees[DISK_CORNERS];
        double distinctLatDegrees[DISK_CORNERS];
        double distinctLatCosines[DISK_CORNERS];
        double distinctLatSines[DISK_CORNERS];
        int latIndex[DISK_CORNERS];
        int distinctLatCount = 0;
        explicit DiskOffsets(float r);
        // The offsets of radius `r`, shared by every node of that radius: one copy stays in
        // the cache while a snapshot writes thousands of disks.
        static std::shared_ptr<const DiskOffsets> shared(float r);
    };
    static void hsbToRgb(double hue, double saturation, double brightness, double& red,
                         double& green, double& blue);

    // The builders return one fragment each. Text arguments may be null (the part is left
    // out; `link` of `model` too) and are escaped for XML.
    static std::string folderHeader(const char* id, const char* name, const char* description);
    static std::string placemark(const char* id, float lon, float lat, float alt, const char* name,
                                 const char* description);
    static std::string lines(const char* id, const std::vector<Pt2D>& pts, const char* name,
                             const char* description, const char* color);
    static std::string lineString(const char* id, const std::vector<Pt2D>& pts, const char* name,
                                  const char* description, const char* color);
    static std::string disk(const char* id, float lon, float lat, float r, const char* name,
                            const char* description, const char* color);
    static std::string model(const char* id, float lon, float lat, float heading, float scale,
                             const char* link, const char* name, const char* description);
    static std::string track(const char* id, const std::vector<Pt2D>& pts, float timeStep,
                             float modelScale, const char* modelLink, const char* name,
                             const char* description, const char* color);

    // The same fragments appended to `out`, so that a caller can build many into one buffer.
    static void appendFolderHeader(std::string& out, const char* id, const char* name,
                                   const char* description);
    static void appendPlacemark(std::string& out, const char* id, float lon, float lat, float alt,
                                const char* name, const char* description);
    static void appendLines(std::string& out, const char* id, const std::vector<Pt2D>& pts,
                            const char* name, const char* description, const char* color);
    static void appendLineString(std::string& out, const char* id, const std::vector<Pt2D>& pts,
                                 const char* name, const char* description, const char* color);
    static void appendDisk(std::string& out, const char* id, float lon, float lat, float r,
                           const char* name, const char* description, const char* color);
    static void appendDisk(std::string& out, const char* id, float lon, float lat,
                           const DiskOffsets& offsets, const char* name, const char* description,
                           const char* color);
    static void appendModel(std::string& out, const char* id, float lon, float lat, float heading,
                            float scale, const char* link, const char* name,
                            const char* description);
    static void appendTrack(std::string& out, const char* id, const std::vector<Pt2D>& pts,
                            float timeStep, float modelScale, const char* modelLink,
                            const char* name, const char* description, const char* color);

    // The same fragments in three parts where a caller keeps the parts that do not change:
    // the head, the numbers that place the feature, the tail. Placemark: head, then the "lon,lat"
    // pair, then the tail from the altitude on; disk: head, corners, tail; model: head, then
    // longitude, latitude and heading, then the tail.
    static void appendPlacemarkHead(std::string& out, const char* id, const char* name,
                                    const char* description);
    static void appendPlacemarkTail(std::string& out, float alt);
    static void appendDiskHead(std::string& out, const char* id, const char* name,
                               const char* description, const char* color);
    static void appendDiskCorners(std::string& out, float lon, float lat,
                                  const DiskOffsets& offsets);
    static void appendDiskTail(std::string& out);
    static void appendModelHead(std::string& out, const char* id, const char* name,
                                const char* description);
    static void appendModelPlacing(std::string& out, float lon, float lat, float heading);
    static void appendModelTail(std::string& out, float scale, const char* link);
    // The text "lon,lat" of a point, for a caller that writes one point into many lines.
    struct PointText {
        // A copy of this many characters takes the whole text.
        static constexpr size_t COPY_SIZE = 2 * NumberFormat::TEXT_COPY_SIZE;
        char text[2 * NumberFormat::MAX_TEXT_SIZE + 1];
        size_t size = 0;
        PointText() = default;
        explicit PointText(const Pt2D& p);
        std::string_view view() const { return {text, size}; }
    };
    // `lines` as its head, one segment per pair of point texts, and its tail.
    static void appendLinesHead(std::string& out, const char* id, const char* name,
                                const char* description, const char* color);
    static void appendLinesSegment(std::string& out, std::string_view from, std::string_view to);
    // The same segment of two points' texts written at `out`, which has room for
    // LINES_SEGMENT_MAX_SIZE characters; returns the end of the text.
    static char* writeLinesSegment(char* out, const PointText& from, const PointText& to);
    static constexpr std::string_view LINES_SEGMENT_HEAD =
        "    <LineString>\n      <extrude>false</extrude>\n"
        "      <tessellate>true</tessellate>\n      <coordinates>";
    static constexpr std::string_view LINES_SEGMENT_TAIL = "</coordinates>\n    </LineString>\n";
    static constexpr size_t LINES_SEGMENT_MAX_SIZE =
        LINES_SEGMENT_HEAD.size() + 2 * sizeof(PointText::text) + 1 + LINES_SEGMENT_TAIL.size();
    static void appendLinesTail(std::string& out);

    // A number in general notation with 8 significant digits (the text of "%.8g"), through
    // NumberFormat.
    static void appendNumber(std::string& out, double value);
    // `text` with & < > " ' written as XML entities; nothing for null.
    static void appendEscaped(std::string& out, const char* text);
};
