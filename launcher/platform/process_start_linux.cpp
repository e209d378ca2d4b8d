#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "platform/process_start.h"

namespace novrel {

namespace {

// "btime" of /proc/stat: when the system booted, in seconds since the epoch.
std::optional<std::int64_t> boot_time_s() {
    std::ifstream in("/proc/stat");
    for (std::string key; in >> key;) {
        if (key == "btime") {
            std::int64_t seconds = 0;
            if (in >> seconds) return seconds;
            return std::nullopt;
        }
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> process_start_ms(long pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // Field 2, the program's name in parentheses, may itself hold spaces and
    // ")": the fields after it start after the last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;  // field 3
    if (!(rest >> state) || state == 'Z' || state == 'X') return std::nullopt;
    std::string skipped;
    for (int field = 4; field < 22; ++field)
        if (!(rest >> skipped)) return std::nullopt;
    unsigned long long ticks = 0;  // field 22: clock ticks after boot
    if (!(rest >> ticks)) return std::nullopt;
    const long hz = ::sysconf(_SC_CLK_TCK);
    const auto boot = boot_time_s();
    if (hz <= 0 || !boot) return std::nullopt;
    return *boot * 1000 + static_cast<std::int64_t>(ticks * 1000ULL / static_cast<unsigned long long>(hz));
}

}  // namespace novrel
