/*
 * Reads the process's resource usage and adds user and system time, whole seconds plus
 * microseconds.
 */
#include <sys/resource.h>

#include "common/cpu_time.h"

namespace novrel {

double process_cpu_seconds() {
    rusage ru{};
    // A failed query gives zero seconds.
    if (::getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace novrel
