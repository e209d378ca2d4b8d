#include <filesystem>

#include "common/path_text.h"
#include "updater/running_exe.h"

namespace novrel::updater {

std::filesystem::path running_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

bool installed_by_package(const std::filesystem::path& exe,
                          const std::function<RunResult(const std::vector<std::string>&)>& run) {
    if (exe.empty() || !run) return false;
    // dpkg answers 0 only for a path that one of its packages installed; no
    // dpkg at all (another distribution, a one-file copy) is "not ours".
    RunResult r = run({"dpkg-query", "--search", path_text(exe)});
    return r.started && !r.timed_out && r.exit_code == 0;
}

}  // namespace novrel::updater
