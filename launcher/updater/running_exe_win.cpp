/*
 * Gets the running program's path on Windows from GetModuleFileNameW on the main module; package
 * ownership is never reported here.
 */
#include <windows.h>

#include <string>

#include "updater/running_exe.h"

namespace novrel::updater {

std::filesystem::path running_executable() {
    // Long paths: grow the buffer until the whole name fits.
    std::wstring buf(MAX_PATH, L'\0');
    while (true) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // A result equal to the buffer size means the name was cut, so the buffer doubles and the
        // call repeats: 260, then 520, then 1040 characters.
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

bool installed_by_package(const std::filesystem::path&,
                          const std::function<RunResult(const std::vector<std::string>&)>&) {
    return false;
}

}  // namespace novrel::updater
