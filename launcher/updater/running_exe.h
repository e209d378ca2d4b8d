// The running program's own file (not a public interface). Per system:
// _linux, _mac, _win.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace novrel::updater {

// Empty when the system cannot tell.
std::filesystem::path running_executable();

// True when the system's package manager owns `exe` (Linux: dpkg knows the
// file), so the package, not the launcher, replaces it. `run` runs a program
// to its end. Always false on Windows and macOS.
bool installed_by_package(const std::filesystem::path& exe,
                          const std::function<RunResult(const std::vector<std::string>&)>& run);

}  // namespace novrel::updater
