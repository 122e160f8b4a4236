// UTC ISO 8601 text of wall-clock instants, and back.
#include "results/UtcTime.h"

#include <cstdio>
#include <ctime>

namespace {
constexpr int MILLIS_PER_SECOND = 1000;
constexpr int TM_BASE_YEAR = 1900;
constexpr size_t ISO_TEXT_SIZE = 64;
}  // namespace

std::string UtcTime::now() {
    return format(std::chrono::system_clock::now());
}

std::string UtcTime::format(TimePoint instant) {
    using namespace std::chrono;
    auto millis = duration_cast<milliseconds>(instant.time_since_epoch()).count();
    // Division truncates toward zero, so an instant before 1970 can leave a negative remainder,
    // which is corrected below.
    auto seconds = static_cast<std::time_t>(millis / MILLIS_PER_SECOND);
    long fraction = static_cast<long>(millis % MILLIS_PER_SECOND);
    // Borrows one second to keep the fraction within 0 to 999. For -1 ms, seconds is 0 and
    // fraction -1; they become -1 and 999, which prints as 1969-12-31T23:59:59.999Z.
    if (fraction < 0) {
        fraction += MILLIS_PER_SECOND;
        --seconds;
    }
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[ISO_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ",
                  parts.tm_year + TM_BASE_YEAR, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, fraction);
    return text;
}

std::optional<UtcTime::TimePoint> UtcTime::parse(const std::string& text) {
    std::tm parts{};
    int millis = 0;
    int consumed = 0;
    // `%n` stores how many characters were read and is not counted in the result, hence six fields
    // and not seven.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6)
        return std::nullopt;
    std::string rest = text.substr(static_cast<size_t>(consumed));
    int fractionLength = 0;
    if (!rest.empty() && rest[0] == '.') {
        // The length 4 is the dot plus three digits. ".25Z" gives 3 and is refused; ".2500Z" gives
        // 4 but leaves "0Z", which the test for "Z" refuses.
        if (std::sscanf(rest.c_str(), ".%3d%n", &millis, &fractionLength) != 1 ||
            fractionLength != 4)
            return std::nullopt;
        rest = rest.substr(static_cast<size_t>(fractionLength));
    }
    if (rest != "Z") return std::nullopt;
    parts.tm_year -= TM_BASE_YEAR;
    parts.tm_mon -= 1;
    // timegm takes the fields as UTC, where mktime would apply the machine's time zone.
    std::time_t seconds = timegm(&parts);
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}
