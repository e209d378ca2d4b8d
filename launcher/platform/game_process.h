// Starting the game: its output into its own log, nothing of the launcher
// inherited, no console window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"

namespace novrel {

// The program could not be started; what() is the system's own description
// of the error (strerror, FormatMessage).
class ProgramNotStarted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates `log_file` anew (emptied when it exists, readable by the player
// only), then starts `argv` (argv[0] a path, or a name looked up in PATH) in
// `cwd` with standard output and standard error both written into the log,
// standard input from the null device, and no other file, socket or handle of
// the launcher. The launcher keeps no handle on the log.
// Throws std::system_error when the log cannot be created (nothing started)
// and ProgramNotStarted when the program cannot start.
// Where the system has no owner-only mode at creation (Windows), `restrict`
// narrows the new log's rights before the game writes into it.
using RestrictFile = std::function<void(const std::filesystem::path&)>;
std::unique_ptr<ChildProcess> start_game(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                         const std::filesystem::path& log_file, const RestrictFile& restrict = {});

}  // namespace novrel
