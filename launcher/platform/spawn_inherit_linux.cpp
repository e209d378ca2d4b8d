#include <fcntl.h>
#include <features.h>

#include <cstdlib>
#include <filesystem>

#include "platform/spawn_posix.h"

namespace novrel {

#if __GLIBC_PREREQ(2, 34)

void inherit_only_standard(posix_spawn_file_actions_t& actions, posix_spawnattr_t&) {
    // Runs in the child after the earlier actions: the log's copy at 1 and 2
    // stays, everything above 2 goes, whoever opened it and however.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

#else

// Older C libraries have no spawn action for it: every descriptor above 2
// is marked close-on-exec instead. A descriptor another thread opens in the
// meantime without O_CLOEXEC may still slip through.
void inherit_only_standard(posix_spawn_file_actions_t&, posix_spawnattr_t&) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        int fd = std::atoi(it->path().filename().c_str());
        if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

#endif

}  // namespace novrel
