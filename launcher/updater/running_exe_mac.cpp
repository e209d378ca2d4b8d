/*
 * Finds the running program's path on macOS; package ownership is never reported here.
 */
#include <mach-o/dyld.h>

#include <cstdint>
#include <string>

#include "updater/running_exe.h"

namespace novrel::updater {

std::filesystem::path running_executable() {
    std::uint32_t size = 0;
    // With a null buffer the call fails and writes into `size` the length it needs, NUL included.
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
    // Cuts the text at its first NUL.
    buf.resize(buf.find('\0') == std::string::npos ? buf.size() : buf.find('\0'));
    return std::filesystem::path(buf);
}

bool installed_by_package(const std::filesystem::path&,
                          const std::function<RunResult(const std::vector<std::string>&)>&) {
    return false;
}

}  // namespace novrel::updater
