// KML fragment builders and the hue-to-colour conversion: each builder writes its fixed text
// straight into one string, numbers through a fast formatter that gives the text of "%.8g".
#include "model/KmlUtil.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "model/NumberFormat.h"
#include "sim/SimTime.h"
#include "sim/cSimulation.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr const char* XML_SPECIAL_CHARACTERS = "&<>\"'";

// Rough sizes of the fixed text, so that the returning builders allocate once.
constexpr size_t FIXED_TEXT_RESERVE = 512;
constexpr size_t COORDINATE_PAIR_RESERVE = 32;
constexpr size_t TRACK_POINT_RESERVE = 80;

constexpr double SECTOR_BOUNDS[] = {1.0 / 6.0, 1.0 / 3.0, 0.5, 2.0 / 3.0, 5.0 / 6.0};
constexpr int LAST_SECTOR = 5;
constexpr double SECTORS_PER_TURN = 6.0;

constexpr size_t TIME_TEXT_SIZE = 100;
constexpr int64_t SECONDS_PER_MINUTE = 60;
constexpr int64_t MINUTES_PER_HOUR = 60;
// Track times are clamped into [0, this] so that the integer conversion is always defined.
constexpr double MAX_TRACK_SECONDS = 9.0e18;

template <size_t N>
void put(std::string& out, const char (&literal)[N]) {
    out.append(literal, N - 1);
}

const char* entityOf(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        default:
            return "&apos;";
    }
}

// "<Placemark", the optional id attribute, ">\n".
void appendHead(std::string& out, const char* id) {
    put(out, "<Placemark");
    if (id) {
        put(out, " id='");
        KmlUtil::appendEscaped(out, id);
        put(out, "' ");
    }
    put(out, ">\n");
}

void appendTextLine(std::string& out, const char* open, const char* text, const char* close) {
    if (!text) return;
    out.append(open);
    KmlUtil::appendEscaped(out, text);
    out.append(close);
}

void appendNameAndDescription(std::string& out, const char* name, const char* description) {
    appendTextLine(out, "  <name>", name, "</name>\n");
    appendTextLine(out, "  <description>", description, "</description>\n");
}

// The line style of `lines` and `track` (width 5) and of `lineString` (no width).
void appendLineStyle(std::string& out, const char* color, bool withWidth) {
    if (!color) return;
    put(out, "  <Style>\n    <LineStyle>\n");
    appendTextLine(out, "      <color>", color, "</color>\n");
    if (withWidth) put(out, "      <width>5</width>\n");
    put(out, "    </LineStyle>\n  </Style>\n");
}

// The fill-only style of `disk`.
void appendPolyStyle(std::string& out, const char* color) {
    if (!color) return;
    put(out, "  <Style>\n    <LineStyle>\n      <width>0</width>\n    </LineStyle>\n");
    put(out, "    <PolyStyle>\n");
    appendTextLine(out, "      <color>", color, "</color>\n");
    put(out, "    </PolyStyle>\n  </Style>\n");
}

void appendPair(std::string& out, double first, char separator, double second) {
    KmlUtil::appendNumber(out, first);
    out += separator;
    KmlUtil::appendNumber(out, second);
}

void appendScale(std::string& out, float scale) {
    put(out, "    <Scale>\n      <x>");
    KmlUtil::appendNumber(out, scale);
    put(out, "</x>\n      <y>");
    KmlUtil::appendNumber(out, scale);
    put(out, "</y>\n      <z>");
    KmlUtil::appendNumber(out, scale);
    put(out, "</z>\n    </Scale>\n");
}

void appendLink(std::string& out, const char* link) {
    if (!link) return;
    put(out, "    <Link>\n");
    appendTextLine(out, "      <href>", link, "</href>\n");
    put(out, "    </Link>\n");
}

// cos (x) and sin (y) of the corner angles, held as floats.
void fillDiskTables(float* x, float* y, int n) {
    for (int i = 0; i < n; ++i) {
        const double a = (i * KmlUtil::PI * 2) / n;
        x[i] = static_cast<float>(std::cos(a));
        y[i] = static_cast<float>(std::sin(a));
    }
}

// Whole seconds since the start of the run as a time of the fixed day. Times before the
// start are written as the start, so the text stays a valid time.
void appendTrackTime(std::string& out, double t) {
    const double clamped = t > 0 ? std::min(t, MAX_TRACK_SECONDS) : 0.0;
    int64_t rest = static_cast<int64_t>(clamped);
    const int64_t seconds = rest % SECONDS_PER_MINUTE;
    rest = (rest - seconds) / SECONDS_PER_MINUTE;
    const int64_t minutes = rest % MINUTES_PER_HOUR;
    const int64_t hours = (rest - minutes) / MINUTES_PER_HOUR;
    char text[TIME_TEXT_SIZE];
    std::snprintf(text, sizeof text, "2010-05-28T%2.2" PRId64 ":%2.2" PRId64 ":%2.2" PRId64 "Z",
                  hours, minutes, seconds);
    out.append(text);
}

void appendTrackTimes(std::string& out, const std::vector<KmlUtil::Pt2D>& pts, float timeStep) {
    if (pts.empty()) return;
    const SimTime span(static_cast<double>(pts.size() - 1) * static_cast<double>(timeStep));
    double t = (simTime() - span).dbl();
    for (size_t i = 0; i < pts.size(); ++i) {
        put(out, "    <when>");
        appendTrackTime(out, t);
        put(out, "</when>\n");
        t += static_cast<double>(timeStep);
    }
}

void appendTrackModel(std::string& out, float modelScale, const char* modelLink) {
    if (!modelLink) return;
    put(out, "    <Model>\n    <Orientation>\n      <heading>0</heading>\n    </Orientation>\n");
    appendScale(out, modelScale);
    appendLink(out, modelLink);
    put(out, "  </Model>\n");
}

size_t textSize(const char* text) {
    return text ? std::strlen(text) : 0;
}

size_t textReserve(const char* a, const char* b, const char* c, const char* d = nullptr) {
    return FIXED_TEXT_RESERVE + textSize(a) + textSize(b) + textSize(c) + textSize(d);
}

}  // namespace

void KmlUtil::hsbToRgb(double hue, double saturation, double brightness, double& red, double& green,
                       double& blue) {
    if (brightness == 0) {
        red = green = blue = 0.0;
        return;
    }
    const double v = brightness;
    if (saturation == 0) {
        red = green = blue = v;
        return;
    }
    const double m = (1 - saturation) * v;
    int sector = 0;
    while (sector < LAST_SECTOR && !(hue < SECTOR_BOUNDS[sector])) ++sector;
    const double lowerBound = sector == 0 ? 0.0 : SECTOR_BOUNDS[sector - 1];
    const float d = static_cast<float>(hue - lowerBound);
    const double ramp = (v - m) * static_cast<double>(d) * SECTORS_PER_TURN;
    switch (sector) {
        case 0:
            red = v, green = m + ramp, blue = m;
            break;
        case 1:
            red = v - ramp, green = v, blue = m;
            break;
        case 2:
            red = m, green = v, blue = m + ramp;
            break;
        case 3:
            red = m, green = v - ramp, blue = v;
            break;
        case 4:
            red = m + ramp, green = m, blue = v;
            break;
        default:
            red = v, green = m, blue = v - ramp;
            break;
    }
}

void KmlUtil::appendNumber(std::string& out, double value) {
    NumberFormat::append(out, value);
}

void KmlUtil::appendEscaped(std::string& out, const char* text) {
    if (!text) return;
    for (;;) {
        const size_t plain = std::strcspn(text, XML_SPECIAL_CHARACTERS);
        out.append(text, plain);
        text += plain;
        if (*text == '\0') return;
        out.append(entityOf(*text));
        ++text;
    }
}

void KmlUtil::appendFolderHeader(std::string& out, const char* id, const char* name,
                                 const char* description) {
    put(out, "<Folder");
    if (id) {
        put(out, " id='");
        appendEscaped(out, id);
        put(out, "' ");
    }
    put(out, ">\n");
    appendNameAndDescription(out, name, description);
}

void KmlUtil::appendPlacemark(std::string& out, const char* id, float lon, float lat, float alt,
                              const char* name, const char* description) {
    appendPlacemarkHead(out, id, name, description);
    appendPair(out, lon, ',', lat);
    appendPlacemarkTail(out, alt);
}

void KmlUtil::appendPlacemarkHead(std::string& out, const char* id, const char* name,
                                  const char* description) {
    appendHead(out, id);
    appendNameAndDescription(out, name, description);
    put(out, "  <Style>\n    <IconStyle>\n      <Icon>\n        <href>");
    out.append(ICON_URL);
    put(out, "</href>\n      </Icon>\n    </IconStyle>\n  </Style>\n");
    put(out, "  <Point>\n    <altitudeMode>relativeToGround</altitudeMode>\n    <coordinates>");
}

void KmlUtil::appendPlacemarkTail(std::string& out, float alt) {
    out += ',';
    appendNumber(out, alt);
    put(out, "</coordinates>\n  </Point>\n</Placemark>\n");
}

void KmlUtil::appendLines(std::string& out, const char* id, const std::vector<Pt2D>& pts,
                          const char* name, const char* description, const char* color) {
    appendLinesHead(out, id, name, description, color);
    for (size_t i = 0; i + 1 < pts.size(); i += 2) {
        PointText from(pts[i]);
        PointText to(pts[i + 1]);
        appendLinesSegment(out, from.view(), to.view());
    }
    appendLinesTail(out);
}

KmlUtil::PointText::PointText(const Pt2D& p) {
    char* end = NumberFormat::write(text, p.lon);
    *end++ = ',';
    size = static_cast<size_t>(NumberFormat::write(end, p.lat) - text);
}

void KmlUtil::appendLinesHead(std::string& out, const char* id, const char* name,
                              const char* description, const char* color) {
    appendHead(out, id);
    appendLineStyle(out, color, true);
    appendNameAndDescription(out, name, description);
    put(out, "  <MultiGeometry>\n");
}

void KmlUtil::appendLinesSegment(std::string& out, std::string_view from, std::string_view to) {
    out += LINES_SEGMENT_HEAD;
    out += from;
    out += ' ';
    out += to;
    out += LINES_SEGMENT_TAIL;
}

// Copies of fixed size: the room of each point's text is larger than the copy.
char* KmlUtil::writeLinesSegment(char* out, const PointText& from, const PointText& to) {
    out = std::copy(LINES_SEGMENT_HEAD.begin(), LINES_SEGMENT_HEAD.end(), out);
    std::memcpy(out, from.text, PointText::COPY_SIZE);
    out += from.size;
    *out++ = ' ';
    std::memcpy(out, to.text, PointText::COPY_SIZE);
    out += to.size;
    return std::copy(LINES_SEGMENT_TAIL.begin(), LINES_SEGMENT_TAIL.end(), out);
}

void KmlUtil::appendLinesTail(std::string& out) {
    put(out, "  </MultiGeometry>\n</Placemark>\n");
}

void KmlUtil::appendLineString(std::string& out, const char* id, const std::vector<Pt2D>& pts,
                               const char* name, const char* description, const char* color) {
    appendHead(out, id);
    appendLineStyle(out, color, false);
    appendNameAndDescription(out, name, description);
    put(out, "  <LineString>\n    <extrude>false</extrude>\n");
    put(out, "    <tessellate>true</tessellate>\n    <coordinates>");
    for (const Pt2D& p : pts) {
        appendPair(out, p.lon, ',', p.lat);
        out += ' ';
    }
    put(out, "</coordinates>\n  </LineString>\n</Placemark>\n");
}

KmlUtil::DiskOffsets::DiskOffsets(float r) {
    // Filled on the first call only, so that no call computes the corner angles again.
    static constexpr int N = DISK_CORNERS;
    static float x[N];
    static float y[N];
    static bool initialized = false;
    if (!initialized) {
        fillDiskTables(x, y, N);
        initialized = true;
    }
    for (int i = 0; i < N; ++i) {
        latDegrees[i] = static_cast<double>(y[i]) * static_cast<double>(r) / METRES_PER_DEGREE;
        lonDegrees[i] = static_cast<double>(x[i]) * static_cast<double>(r) / METRES_PER_DEGREE;
        // The same bits, not merely equal values: -0 and 0 give different texts.
        auto same = [&](double earlier) {
            return std::bit_cast<uint64_t>(earlier) == std::bit_cast<uint64_t>(latDegrees[i]);
        };
        double* distinctEnd = distinctLatDegrees + distinctLatCount;
        const auto found = static_cast<int>(std::find_if(distinctLatDegrees, distinctEnd, same) -
                                            distinctLatDegrees);
        if (found == distinctLatCount) distinctLatDegrees[distinctLatCount++] = latDegrees[i];
        latIndex[i] = found;
    }
    for (int k = 0; k < distinctLatCount; ++k) {
        const double angle = distinctLatDegrees[k] * (PI / HALF_TURN_DEGREES);
        distinctLatCosines[k] = std::cos(angle);
        distinctLatSines[k] = std::sin(angle);
    }
}

std::shared_ptr<const KmlUtil::DiskOffsets> KmlUtil::DiskOffsets::shared(float r) {
    // Keyed by the bits, so -0 and 0 (and every NaN) stay apart as their corners do. The
    // entries of radii no node uses any more are dropped as new radii come.
    static std::map<uint32_t, std::weak_ptr<const DiskOffsets>> known;
    std::weak_ptr<const DiskOffsets>& entry = known[std::bit_cast<uint32_t>(r)];
    if (auto offsets = entry.lock()) return offsets;
    std::erase_if(known, [](const auto& item) { return item.second.expired(); });
    auto offsets = std::make_shared<const DiskOffsets>(r);
    known[std::bit_cast<uint32_t>(r)] = offsets;
    return offsets;
}

void KmlUtil::appendDisk(std::string& out, const char* id, float lon, float lat, float r,
                         const char* name, const char* description, const char* color) {
    appendDisk(out, id, lon, lat, DiskOffsets(r), name, description, color);
}

void KmlUtil::appendDisk(std::string& out, const char* id, float lon, float lat,
                         const DiskOffsets& offsets, const char* name, const char* description,
                         const char* color) {
    appendDiskHead(out, id, name, description, color);
    appendDiskCorners(out, lon, lat, offsets);
    appendDiskTail(out);
}

namespace {

// The cosines of the corner latitudes from the centre's cosine and sine and each offset's,
// for corners up to FAST_COSINE_MAX_ANGLE from the equator; within FAST_COSINE_RELATIVE_ERROR
// of std::cos there. False (and nothing reliable) beyond.
constexpr double FAST_COSINE_MAX_ANGLE = 1.2;
// The terms are within a few units of the last place each; the bound leaves a wide margin.
constexpr double FAST_COSINE_RELATIVE_ERROR = 1e-13;
constexpr double RADIANS_PER_DEGREE = KmlUtil::PI / KmlUtil::HALF_TURN_DEGREES;

// The corner latitudes, and the inverses of their cosines from the centre's cosine and sine
// and each offset's; true where every corner is within FAST_COSINE_MAX_ANGLE of the equator
// (beyond, the inverses are not reliable). Two latitudes at a time in vector registers where
// there are, the same operations on each.
bool cornerLatitudes(float lat, const KmlUtil::DiskOffsets& offsets, double* lats,
                     double* inverses) {
    const double centre = static_cast<double>(lat) * RADIANS_PER_DEGREE;
    const double centreCosine = std::cos(centre);
    const double centreSine = std::sin(centre);
    bool inRange = true;
    int k = 0;
#if defined(__SSE2__)
    const __m128d centreLat = _mm_set1_pd(static_cast<double>(lat));
    const __m128d cosine = _mm_set1_pd(centreCosine);
    const __m128d sine = _mm_set1_pd(centreSine);
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d radiansPerDegree = _mm_set1_pd(RADIANS_PER_DEGREE);
    const __m128d maxAngle = _mm_set1_pd(FAST_COSINE_MAX_ANGLE);
    const __m128d one = _mm_set1_pd(1.0);
    __m128d allInRange = _mm_cmpeq_pd(one, one);
    for (; k + 2 <= offsets.distinctLatCount; k += 2) {
        const __m128d pair = _mm_sub_pd(centreLat, _mm_loadu_pd(offsets.distinctLatDegrees + k));
        _mm_storeu_pd(lats + k, pair);
        allInRange = _mm_and_pd(
            allInRange,
            _mm_cmple_pd(_mm_mul_pd(_mm_andnot_pd(signBit, pair), radiansPerDegree), maxAngle));
        const __m128d cosines =
            _mm_add_pd(_mm_mul_pd(cosine, _mm_loadu_pd(offsets.distinctLatCosines + k)),
                       _mm_mul_pd(sine, _mm_loadu_pd(offsets.distinctLatSines + k)));
        _mm_storeu_pd(inverses + k, _mm_div_pd(one, cosines));
    }
    inRange = _mm_movemask_pd(allInRange) == 3;
#endif
    for (; k < offsets.distinctLatCount; ++k) {
        lats[k] = static_cast<double>(lat) - offsets.distinctLatDegrees[k];
        inRange &= std::fabs(lats[k]) * RADIANS_PER_DEGREE <= FAST_COSINE_MAX_ANGLE;
        inverses[k] = 1 / (centreCosine * offsets.distinctLatCosines[k] +
                           centreSine * offsets.distinctLatSines[k]);
    }
    return inRange;
}

// The corner longitudes from the inverse of each latitude's cosine (`scales`) or from the
// cosine itself; returns the largest distance of a corner from the centre, in degrees.
template <bool BY_INVERSE>
double cornerLongitudes(float lon, const KmlUtil::DiskOffsets& offsets, const double* scales,
                        double* lons) {
    double widest = 0;
    for (int i = 0; i < KmlUtil::DISK_CORNERS; ++i) {
        const double scale = scales[offsets.latIndex[i]];
        const double offset =
            BY_INVERSE ? offsets.lonDegrees[i] * scale : offsets.lonDegrees[i] / scale;
        widest = std::max(widest, std::fabs(offset));
        lons[i] = offset + static_cast<double>(lon);
    }
    return widest;
}

#if defined(__SSE2__)
// cornerLongitudes<true>() two corners at a time in vector registers: the same operations on
// each, so the same bits.
double cornerLongitudesByInverse(float lon, const KmlUtil::DiskOffsets& offsets,
                                 const double* inverses, double* lons) {
    static_assert(KmlUtil::DISK_CORNERS % 2 == 0);
    const __m128d centre = _mm_set1_pd(static_cast<double>(lon));
    const __m128d signBit = _mm_set1_pd(-0.0);
    __m128d widest = _mm_setzero_pd();
    for (int i = 0; i < KmlUtil::DISK_CORNERS; i += 2) {
        const __m128d scales =
            _mm_setr_pd(inverses[offsets.latIndex[i]], inverses[offsets.latIndex[i + 1]]);
        const __m128d offset = _mm_mul_pd(_mm_loadu_pd(offsets.lonDegrees + i), scales);
        // As std::max(widest, |offset|): widest where the offset is not a number.
        widest = _mm_max_pd(_mm_andnot_pd(signBit, offset), widest);
        _mm_storeu_pd(lons + i, _mm_add_pd(offset, centre));
    }
    return std::max(_mm_cvtsd_f64(widest), _mm_cvtsd_f64(_mm_unpackhi_pd(widest, widest)));
}
#else
double cornerLongitudesByInverse(float lon, const KmlUtil::DiskOffsets& offsets,
                                 const double* inverses, double* lons) {
    return cornerLongitudes<true>(lon, offsets, inverses, lons);
}
#endif

// The texts of the `count` latitudes, each with the comma before it and the space after it,
// as they follow a longitude.
void writeFollowingTexts(const double* lats, int count, NumberFormat::Slot* texts) {
    NumberFormat::Slot plain[KmlUtil::DISK_CORNERS];
    NumberFormat::writeEach(lats, static_cast<size_t>(count), plain);
    for (int k = 0; k < count; ++k) {
        NumberFormat::Slot& text = texts[k];
        text.text[0] = ',';
        // A copy of fixed size: the room of every text is larger.
        std::memcpy(text.text + 1, plain[k].text, NumberFormat::TEXT_COPY_SIZE);
        text.text[plain[k].size + 1] = ' ';
        text.size = plain[k].size + 2;
    }
}

// The corners as "lon,lat " pairs from the standard cosine of each latitude, where a faster
// one does not give certain texts; returns the end of the text.
char* writeExactCorners(float lon, const KmlUtil::DiskOffsets& offsets, const double* lats,
                        const NumberFormat::Slot* latTexts, char* out) {
    constexpr int N = KmlUtil::DISK_CORNERS;
    double cosines[N];
    for (int k = 0; k < offsets.distinctLatCount; ++k)
        cosines[k] = std::cos(std::fabs(lats[k] / KmlUtil::HALF_TURN_DEGREES * KmlUtil::PI));
    double lons[N];
    cornerLongitudes<false>(lon, offsets, cosines, lons);
    NumberFormat::Slot lonTexts[N];
    NumberFormat::writeEach(lons, N, lonTexts);
    // Copies of fixed size: the room of every corner's text is larger.
    for (int i = 0; i < N; ++i) {
        std::memcpy(out, lonTexts[i].text, NumberFormat::TEXT_COPY_SIZE);
        out += lonTexts[i].size;
        const NumberFormat::Slot& latText = latTexts[offsets.latIndex[i]];
        std::memcpy(out, latText.text, NumberFormat::MAX_TEXT_SIZE);
        out += latText.size;
    }
    return out;
}

}  // namespace

// The corners as "lon,lat " pairs, written in place: the same values as y2lat and x2lon of
// each corner's offsets in metres, without the division of the offsets for every call. Each
// distinct latitude is formatted once with its cosine; the numbers of one disk are formatted
// together, as they share their power of ten. The cosines come from the centre's by the angle
// difference first: a longitude off by its error by at most `slack` that keeps its text for
// any value that near has the text of the exact one; otherwise the standard cosine decides.
void KmlUtil::appendDiskCorners(std::string& out, float lon, float lat,
                                const DiskOffsets& offsets) {
    constexpr int N = DISK_CORNERS;
    constexpr double SUM_ROUNDING = 4 * std::numeric_limits<double>::epsilon();
    // Cleared for the compiler's sake: the distinct latitudes it cannot count are all written.
    double lats[N] = {};
    double cosines[N];
    // Each distinct latitude's text as it follows a longitude: ",lat ".
    NumberFormat::Slot latTexts[N];
    // Written here, then appended: making room in `out` first would fill it with zeros.
    char corners[N * 2 * NumberFormat::MAX_TEXT_SIZE];
    char* end = nullptr;
    const bool certain = cornerLatitudes(lat, offsets, lats, cosines);
    writeFollowingTexts(lats, offsets.distinctLatCount, latTexts);
    if (certain) {
        double lons[N];
        const double widest = cornerLongitudesByInverse(lon, offsets, cosines, lons);
        const double slack = widest * FAST_COSINE_RELATIVE_ERROR +
                             (widest + std::fabs(static_cast<double>(lon))) * SUM_ROUNDING;
        end = NumberFormat::writeEachStableJoined(lons, N, slack, latTexts, offsets.latIndex,
                                                  corners);
    }
    if (!end) end = writeExactCorners(lon, offsets, lats, latTexts, corners);
    out.append(corners, end);
}

void KmlUtil::appendDiskHead(std::string& out, const char* id, const char* name,
                             const char* description, const char* color) {
    appendHead(out, id);
    appendPolyStyle(out, color);
    appendNameAndDescription(out, name, description);
    put(out, "  <Polygon>\n    <extrude>false</extrude>\n    <outerBoundaryIs>\n");
    put(out, "      <LinearRing>\n        <coordinates>\n");
}

void KmlUtil::appendDiskTail(std::string& out) {
    put(out, "        </coordinates>\n      </LinearRing>\n    </outerBoundaryIs>\n");
    put(out, "  </Polygon>\n</Placemark>\n");
}

void KmlUtil::appendModel(std::string& out, const char* id, float lon, float lat, float heading,
                          float scale, const char* link, const char* name,
                          const char* description) {
    appendModelHead(out, id, name, description);
    appendModelPlacing(out, lon, lat, heading);
    appendModelTail(out, scale, link);
}

void KmlUtil::appendModelHead(std::string& out, const char* id, const char* name,
                              const char* description) {
    appendHead(out, id);
    appendNameAndDescription(out, name, description);
    put(out, "  <Model>\n    <altitudeMode>relativeToGround</altitudeMode>\n");
    put(out, "    <Location>\n      <longitude>");
}

void KmlUtil::appendModelPlacing(std::string& out, float lon, float lat, float heading) {
    appendNumber(out, lon);
    put(out, "</longitude>\n      <latitude>");
    appendNumber(out, lat);
    put(out, "</latitude>\n    </Location>\n    <Orientation>\n      <heading>");
    appendNumber(out, heading);
}

void KmlUtil::appendModelTail(std::string& out, float scale, const char* link) {
    put(out, "</heading>\n    </Orientation>\n");
    appendScale(out, scale);
    appendLink(out, link);
    put(out, "  </Model>\n</Placemark>\n");
}

void KmlUtil::appendTrack(std::string& out, const char* id, const std::vector<Pt2D>& pts,
                          float timeStep, float modelScale, const char* modelLink, const char* name,
                          const char* description, const char* color) {
    appendHead(out, id);
    appendLineStyle(out, color, true);
    appendNameAndDescription(out, name, description);
    put(out, "  <gx:Track>\n");
    appendTrackTimes(out, pts, timeStep);
    for (const Pt2D& p : pts) {
        put(out, "    <gx:coord>");
        appendPair(out, p.lon, ' ', p.lat);
        put(out, "</gx:coord>\n");
    }
    appendTrackModel(out, modelScale, modelLink);
    put(out, "  </gx:Track>\n</Placemark>\n");
}

std::string KmlUtil::folderHeader(const char* id, const char* name, const char* description) {
    std::string out;
    out.reserve(textReserve(id, name, description));
    appendFolderHeader(out, id, name, description);
    return out;
}

std::string KmlUtil::placemark(const char* id, float lon, float lat, float alt, const char* name,
                               const char* description) {
    std::string out;
    out.reserve(textReserve(id, name, description));
    appendPlacemark(out, id, lon, lat, alt, name, description);
    return out;
}

std::string KmlUtil::lines(const char* id, const std::vector<Pt2D>& pts, const char* name,
                           const char* description, const char* color) {
    std::string out;
    out.reserve(textReserve(id, name, description, color) +
                pts.size() * 4 * COORDINATE_PAIR_RESERVE);
    appendLines(out, id, pts, name, description, color);
    return out;
}

std::string KmlUtil::lineString(const char* id, const std::vector<Pt2D>& pts, const char* name,
                                const char* description, const char* color) {
    std::string out;
    out.reserve(textReserve(id, name, description, color) + pts.size() * COORDINATE_PAIR_RESERVE);
    appendLineString(out, id, pts, name, description, color);
    return out;
}

std::string KmlUtil::disk(const char* id, float lon, float lat, float r, const char* name,
                          const char* description, const char* color) {
    std::string out;
    out.reserve(textReserve(id, name, description, color) + DISK_CORNERS * COORDINATE_PAIR_RESERVE);
    appendDisk(out, id, lon, lat, r, name, description, color);
    return out;
}

std::string KmlUtil::model(const char* id, float lon, float lat, float heading, float scale,
                           const char* link, const char* name, const char* description) {
    std::string out;
    out.reserve(textReserve(id, name, description, link));
    appendModel(out, id, lon, lat, heading, scale, link, name, description);
    return out;
}

std::string KmlUtil::track(const char* id, const std::vector<Pt2D>& pts, float timeStep,
                           float modelScale, const char* modelLink, const char* name,
                           const char* description, const char* color) {
    std::string out;
    out.reserve(textReserve(id, name, description, color) + textSize(modelLink) +
                pts.size() * TRACK_POINT_RESERVE);
    appendTrack(out, id, pts, timeStep, modelScale, modelLink, name, description, color);
    return out;
}
