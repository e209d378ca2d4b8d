#include <filesystem>

#include "updater/running_exe.h"

namespace novrel::updater {

std::filesystem::path running_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

}  // namespace novrel::updater
