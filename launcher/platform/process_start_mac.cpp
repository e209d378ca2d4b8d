/*
 * Reads a process's start time on macOS from the KERN_PROC_PID sysctl and turns its
 * seconds-and-microseconds timeval into milliseconds.
 */
#include <sys/proc.h>
#include <sys/sysctl.h>
#include <sys/types.h>

#include "platform/process_start.h"

namespace novrel {

std::optional<std::int64_t> process_start_ms(long pid) {
    if (pid <= 0) return std::nullopt;
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
    struct kinfo_proc info {};
    size_t size = sizeof info;
    // A pid that no process has answers success with nothing written.
    if (::sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
    // A zombie counts as ended, as the header requires, and a record for any other pid is refused.
    if (info.kp_proc.p_pid != pid || info.kp_proc.p_stat == SZOMB) return std::nullopt;
    const timeval& started = info.kp_proc.p_starttime;
    // For example, 1000 s and 250,999 µs give 1,000,250 ms.
    return static_cast<std::int64_t>(started.tv_sec) * 1000 + static_cast<std::int64_t>(started.tv_usec) / 1000;
}

}  // namespace novrel
