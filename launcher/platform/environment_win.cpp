// The narrow environment is in the ANSI code page, which cannot hold most
// user names; the wide one is what the system keeps.
#include <windows.h>

#include "common/utf16_win.h"
#include "platform/environment.h"

namespace novrel {

std::optional<std::string> getenv_text(const char* name) {
    const std::wstring wide_name = widen(name);
    std::wstring value;
    // The size asked for includes the final NUL; the variable may change between the two calls.
    for (DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0); size != 0;) {
        value.resize(size);
        const DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
        if (got < size) {
            value.resize(got);
            return narrow(value);
        }
        size = got;
    }
    return std::nullopt;
}

}  // namespace novrel
