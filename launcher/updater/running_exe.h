// The running program's own file (not a public interface). Per system:
// _linux, _mac, _win.
#pragma once

#include <filesystem>

namespace novrel::updater {

// Empty when the system cannot tell.
std::filesystem::path running_executable();

}  // namespace novrel::updater
