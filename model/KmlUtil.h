// KML generation: fragment builders and the conversions from playground metres to degrees and
// from hue to colour. A class of static functions only.
#pragma once

#include <cmath>
#include <string>
#include <vector>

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

    static double y2lat(double lat, double yoff) { return lat - yoff / METRES_PER_DEGREE; }
    static double x2lon(double lat, double lon, double xoff) {
        double q = xoff / METRES_PER_DEGREE;
        double a = std::fabs(lat / HALF_TURN_DEGREES * PI);
        return q / std::cos(a) + lon;
    }
    static void hsbToRgb(double hue, double saturation, double brightness, double& red,
                         double& green, double& blue);

    static std::string folderHeader(const char* id, const char* name, const char* description);
    static std::string placemark(const char* id, float lon, float lat, float alt,
                                 const char* name, const char* description);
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
};
