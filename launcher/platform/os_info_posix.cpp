/*
 * Answers the machine and process questions on Linux and macOS, using uname, compiler macros, the
 * state of descriptor 2 and sysconf.
 */
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/os_info.h"

namespace novrel {

namespace {
utsname uname_or_empty() {
    utsname u{};
    // On failure the record is all empty, so each name function returns an empty string.
    if (::uname(&u) != 0) u = utsname{};
    return u;
}
}  // namespace

Os current_os() {
#if defined(__APPLE__)
    return Os::Mac;
#else
    return Os::Other;
#endif
}

std::string os_name() { return uname_or_empty().sysname; }
std::string os_release() { return uname_or_empty().release; }
std::string os_machine() { return uname_or_empty().machine; }

std::string runtime_name() {
#if defined(__clang__)
    return "C++ (Clang " __clang_version__ ")";
#elif defined(__GNUC__)
    return "C++ libstdc++ (GCC " __VERSION__ ")";
#else
    return "C++";
#endif
}

// F_GETFD fails, with EBADF, only when descriptor 2 is not open.
bool has_stderr() { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

std::uint64_t total_physical_memory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 when it cannot tell, which maps to the header's 0.
    if (pages <= 0 || page_size <= 0) return 0;
    // For example, 4,194,304 pages of 4096 bytes give 17,179,869,184 bytes.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace novrel
