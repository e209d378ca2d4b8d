/*
 * Fills the Environment from compile-time macros and uname. Every non-Apple build is reported as
 * "linux", and os_version holds the kernel release, left empty if uname fails.
 */
#include <sys/utsname.h>

#include "gameinstall/rules.h"

namespace gameinstall {

Environment current_environment() {
    Environment env;
#if defined(__APPLE__)
    env.os_name = "osx";
#else
    env.os_name = "linux";
#endif
#if defined(__x86_64__)
    env.arch = "x86_64";
#elif defined(__aarch64__)
    env.arch = "arm64";
#elif defined(__i386__)
    env.arch = "x86";
#else
    env.arch = "unknown";
#endif
    struct utsname u {};
    if (uname(&u) == 0) env.os_version = u.release;
    return env;
}

}  // namespace gameinstall
