// What every benchmark prints about its rounds: median, spread, the load
// the machine was under, and its own peak memory.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace novrel::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "min-max", with `decimals` digits after the point.
inline std::string spread(std::vector<double> v, int decimals = 3) {
    std::sort(v.begin(), v.end());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f-%.*f", decimals, v.front(), decimals, v.back());
    return buf;
}

// The 1, 5 and 15 minute load averages, for the figures to be read against.
inline std::string load() {
    double l[3] = {};
    if (::getloadavg(l, 3) < 1) return "?";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return buf;
}

inline long peak_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace novrel::bench
