// Pieces shared by the POSIX process files (not a public interface).
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace novrel {

// argv as the exec functions take it; the pointers live as long as `argv`.
std::vector<char*> c_argv(const std::vector<std::string>& argv);

// A started child, waited for and polled without blocking each other.
std::unique_ptr<ChildProcess> adopt_child(pid_t pid);

// Makes the spawned program inherit no descriptor but 0, 1 and 2 (the
// ones the file actions set up). Per system: _linux, _mac.
void inherit_only_standard(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attr);

}  // namespace novrel
