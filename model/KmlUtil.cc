// KML fragment builders and the hue-to-colour conversion: each builder writes its fixed text
// straight into one string, numbers through a fast formatter that gives the text of "%.8g".
#include "model/KmlUtil.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sim/SimTime.h"
#include "sim/cSimulation.h"

namespace {

constexpr int SIGNIFICANT_DIGITS = 8;
constexpr size_t NUMBER_TEXT_SIZE = 32;  // "%.8g" of any double needs at most 15

// The fast path of the number formatter covers the magnitudes that fixed notation writes with
// a leading digit of 10^-3 to 10^6: coordinates, headings, scales, altitudes.
constexpr int FAST_MIN_EXPONENT = -3;
constexpr int FAST_MAX_EXPONENT = 6;
constexpr double FAST_MIN_MAGNITUDE = 1e-3;
constexpr double FAST_LIMIT_MAGNITUDE = 1e7;
// 10^(FAST_MIN_EXPONENT + 1 + i): the lower bounds of the leading-digit exponents above the
// smallest one. A double compares with these exactly as its exact value compares with the
// power of ten itself, since no other double lies between a power and its nearest double.
constexpr double EXPONENT_BOUNDS[] = {1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
// Exact in double: scaling by them rounds once.
constexpr double POWERS_OF_TEN[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
constexpr uint64_t EIGHT_DIGITS_MIN = 10000000;
constexpr uint64_t EIGHT_DIGITS_LIMIT = 100000000;
// The scaled value is within about 1.2e-8 of the exact one; nearer to a tie than this
// margin, the exact formatter decides the rounding.
constexpr double TIE_MARGIN = 1e-6;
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

// The eight significant digits of `magnitude`, rounded to nearest, and the decimal exponent
// of the leading one; false when the value is outside the fast range or too near a tie.
bool roundToEightDigits(double magnitude, uint64_t& digits, int& exponent) {
    if (!(magnitude >= FAST_MIN_MAGNITUDE && magnitude < FAST_LIMIT_MAGNITUDE)) return false;
    exponent = FAST_MIN_EXPONENT;
    for (double bound : EXPONENT_BOUNDS) exponent += magnitude >= bound;
    const double scaled = magnitude * POWERS_OF_TEN[SIGNIFICANT_DIGITS - 1 - exponent];
    const uint64_t whole = static_cast<uint64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    if (std::fabs(fraction - 0.5) < TIE_MARGIN) return false;
    digits = whole + (fraction > 0.5);
    if (digits == EIGHT_DIGITS_LIMIT) {
        digits = EIGHT_DIGITS_MIN;
        ++exponent;
    }
    return digits >= EIGHT_DIGITS_MIN && digits < EIGHT_DIGITS_LIMIT;
}

// "00" to "99", to write two digits at a time.
struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs DIGIT_PAIRS;

void writeFourDigits(char* d, uint64_t fourDigits) {
    std::memcpy(d, DIGIT_PAIRS.text + 2 * (fourDigits / 100), 2);
    std::memcpy(d + 2, DIGIT_PAIRS.text + 2 * (fourDigits % 100), 2);
}

// Fixed notation of "%.8g" for a value with leading-digit exponent -4 to 7: the digits with
// the point in place, trailing zeros and a bare point dropped. Returns the end of the text.
char* writeFixed(char* p, bool negative, uint64_t digits, int exponent) {
    constexpr uint64_t FOUR_DIGITS = 10000;
    char d[SIGNIFICANT_DIGITS];
    writeFourDigits(d, digits / FOUR_DIGITS);
    writeFourDigits(d + 4, digits % FOUR_DIGITS);
    int last = SIGNIFICANT_DIGITS - 1;
    while (last > 0 && d[last] == '0') --last;
    if (negative) *p++ = '-';
    if (exponent >= 0) {
        std::memcpy(p, d, exponent + 1);
        p += exponent + 1;
        if (last > exponent) {
            *p++ = '.';
            std::memcpy(p, d + exponent + 1, last - exponent);
            p += last - exponent;
        }
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int i = 1; i < -exponent; ++i) *p++ = '0';
        std::memcpy(p, d, last + 1);
        p += last + 1;
    }
    return p;
}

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
    char text[NUMBER_TEXT_SIZE];
    uint64_t digits;
    int exponent;
    if (roundToEightDigits(std::fabs(value), digits, exponent)) {
        out.append(text, writeFixed(text, value < 0, digits, exponent));
        return;
    }
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general,
                                      SIGNIFICANT_DIGITS);
    out.append(text, result.ptr);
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
    appendHead(out, id);
    appendNameAndDescription(out, name, description);
    put(out, "  <Style>\n    <IconStyle>\n      <Icon>\n        <href>");
    out.append(ICON_URL);
    put(out, "</href>\n      </Icon>\n    </IconStyle>\n  </Style>\n");
    put(out, "  <Point>\n    <altitudeMode>relativeToGround</altitudeMode>\n    <coordinates>");
    appendPair(out, lon, ',', lat);
    out += ',';
    appendNumber(out, alt);
    put(out, "</coordinates>\n  </Point>\n</Placemark>\n");
}

void KmlUtil::appendLines(std::string& out, const char* id, const std::vector<Pt2D>& pts,
                          const char* name, const char* description, const char* color) {
    appendHead(out, id);
    appendLineStyle(out, color, true);
    appendNameAndDescription(out, name, description);
    put(out, "  <MultiGeometry>\n");
    for (size_t i = 0; i + 1 < pts.size(); i += 2) {
        put(out, "    <LineString>\n      <extrude>false</extrude>\n");
        put(out, "      <tessellate>true</tessellate>\n      <coordinates>");
        appendPair(out, pts[i].lon, ',', pts[i].lat);
        out += ' ';
        appendPair(out, pts[i + 1].lon, ',', pts[i + 1].lat);
        put(out, "</coordinates>\n    </LineString>\n");
    }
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

void KmlUtil::appendDisk(std::string& out, const char* id, float lon, float lat, float r,
                         const char* name, const char* description, const char* color) {
    appendHead(out, id);
    appendPolyStyle(out, color);
    appendNameAndDescription(out, name, description);
    put(out, "  <Polygon>\n    <extrude>false</extrude>\n    <outerBoundaryIs>\n");
    put(out, "      <LinearRing>\n        <coordinates>\n");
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
        const double cornerLat = y2lat(lat, static_cast<double>(y[i]) * static_cast<double>(r));
        const double cornerLon =
            x2lon(cornerLat, lon, static_cast<double>(x[i]) * static_cast<double>(r));
        appendPair(out, cornerLon, ',', cornerLat);
        out += ' ';
    }
    put(out, "        </coordinates>\n      </LinearRing>\n    </outerBoundaryIs>\n");
    put(out, "  </Polygon>\n</Placemark>\n");
}

void KmlUtil::appendModel(std::string& out, const char* id, float lon, float lat, float heading,
                          float scale, const char* link, const char* name,
                          const char* description) {
    appendHead(out, id);
    appendNameAndDescription(out, name, description);
    put(out, "  <Model>\n    <altitudeMode>relativeToGround</altitudeMode>\n");
    put(out, "    <Location>\n      <longitude>");
    appendNumber(out, lon);
    put(out, "</longitude>\n      <latitude>");
    appendNumber(out, lat);
    put(out, "</latitude>\n    </Location>\n    <Orientation>\n      <heading>");
    appendNumber(out, heading);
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
