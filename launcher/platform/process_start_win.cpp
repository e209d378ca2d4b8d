#include <windows.h>

#include "platform/process_start.h"

namespace novrel {

namespace {

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h) ::CloseHandle(h);
    }
};

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t EPOCH_OFFSET = 116444736000000000ULL;

}  // namespace

std::optional<std::int64_t> process_start_ms(long pid) {
    if (pid <= 0) return std::nullopt;
    // Refused for a process of another account: not a game this player started.
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process.h) return std::nullopt;
    // The process object outlives the process while a handle on it is open.
    if (::WaitForSingleObject(process.h, 0) != WAIT_TIMEOUT) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process.h, &created, &exited, &kernel, &user)) return std::nullopt;
    const std::uint64_t since_1601 =
        (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | static_cast<std::uint64_t>(created.dwLowDateTime);
    if (since_1601 < EPOCH_OFFSET) return std::nullopt;
    return static_cast<std::int64_t>((since_1601 - EPOCH_OFFSET) / 10000ULL);
}

}  // namespace novrel
