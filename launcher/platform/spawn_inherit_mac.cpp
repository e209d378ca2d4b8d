#include "platform/spawn_posix.h"

namespace novrel {

void inherit_only_standard(posix_spawn_file_actions_t&, posix_spawnattr_t& attr) {
    // Every descriptor not set up by a file action is closed at exec.
    short flags = 0;
    ::posix_spawnattr_getflags(&attr, &flags);
    ::posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT));
}

}  // namespace novrel
