// Wall clock and arithmetic on wall-clock time values (seconds and microseconds).
#pragma once

#include <sys/time.h>

#include <cmath>
#include <ctime>
#include <limits>

// 64-bit seconds, so wall-clock times after January 2038 stay representable.
static_assert(sizeof(time_t) >= 8, "timeval seconds must be 64-bit");

inline constexpr long USEC_PER_SEC = 1000000;

// The current wall-clock time since the start of 1970 (UTC), to the microsecond.
inline timeval wallclock_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    timeval tv{};
    tv.tv_sec = ts.tv_sec;
    tv.tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
    return tv;
}

// A wall-clock time that never comes.
inline constexpr timeval timeval_never() {
    return timeval{std::numeric_limits<time_t>::max(), 0};
}

// a + b seconds, b >= 0; the fraction of b is truncated downward to whole microseconds.
// A sum of 2^62 seconds or more (or of a non-number) saturates at timeval_never().
inline timeval timeval_add(const timeval& a, double b) {
    constexpr double SATURATION_SEC = 0x1p62;
    double bInt = 0;
    double bFrac = std::modf(b, &bInt);
    if (!(bInt < SATURATION_SEC - static_cast<double>(a.tv_sec))) return timeval_never();
    timeval res{};
    res.tv_sec = a.tv_sec + static_cast<time_t>(bInt);
    res.tv_usec = a.tv_usec + static_cast<suseconds_t>(std::floor(1000000.0 * bFrac));
    if (res.tv_usec >= USEC_PER_SEC) {
        res.tv_sec++;
        res.tv_usec -= USEC_PER_SEC;
    }
    return res;
}

// a + usec microseconds, usec >= 0, exactly.
inline timeval timeval_add_usec(const timeval& a, long usec) {
    timeval res{};
    res.tv_sec = a.tv_sec + usec / USEC_PER_SEC;
    res.tv_usec = a.tv_usec + usec % USEC_PER_SEC;
    if (res.tv_usec >= USEC_PER_SEC) {
        res.tv_sec++;
        res.tv_usec -= USEC_PER_SEC;
    }
    return res;
}

// a - b.
inline timeval timeval_substract(const timeval& a, const timeval& b) {
    timeval res{};
    res.tv_sec = a.tv_sec - b.tv_sec;
    res.tv_usec = a.tv_usec - b.tv_usec;
    if (res.tv_usec < 0) {
        res.tv_sec--;
        res.tv_usec += USEC_PER_SEC;
    }
    return res;
}

// a - b seconds, b >= 0; the fraction of b is truncated downward to whole microseconds.
inline timeval timeval_substract(const timeval& a, double b) {
    double bInt = 0;
    double bFrac = std::modf(b, &bInt);
    timeval res{};
    res.tv_sec = a.tv_sec - static_cast<time_t>(bInt);
    res.tv_usec = a.tv_usec - static_cast<suseconds_t>(std::floor(1000000.0 * bFrac));
    if (res.tv_usec < 0) {
        res.tv_sec--;
        res.tv_usec += USEC_PER_SEC;
    }
    return res;
}

// t2 - t1 in microseconds; meaningful while the two lie less than about 292000 years apart.
inline long timeval_diff_usec(const timeval& t2, const timeval& t1) {
    long sec = static_cast<long>(t2.tv_sec - t1.tv_sec);
    long usec = static_cast<long>(t2.tv_usec - t1.tv_usec);
    return sec * USEC_PER_SEC + usec;
}

// True when a is later than b.
inline bool timeval_greater(const timeval& a, const timeval& b) {
    if (a.tv_sec == b.tv_sec) return a.tv_usec > b.tv_usec;
    return a.tv_sec > b.tv_sec;
}
