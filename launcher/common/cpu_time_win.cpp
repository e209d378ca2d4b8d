/*
 * Adds the kernel and user times that Windows reports for the current process, each converted from
 * 100-nanosecond units to seconds.
 */
#include <windows.h>

#include "common/cpu_time.h"

namespace novrel {

namespace {

double seconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 1e7;  // 100 ns units
}

}  // namespace

double process_cpu_seconds() {
    FILETIME created, exited, kernel, user;
    // Zero when the query fails.
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    return seconds(kernel) + seconds(user);
}

}  // namespace novrel
