/*
 * Fills the Environment on Windows, setting arch from the native processor architecture and
 * os_version as "major.minor".
 */
#include <windows.h>

#include "gameinstall/rules.h"

namespace gameinstall {

Environment current_environment() {
    Environment env;
    env.os_name = "windows";
    SYSTEM_INFO info{};
    // The native variant reports the machine's architecture even when a 32-bit process runs under
    // WOW64.
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            env.arch = "x86_64";
            break;
        case PROCESSOR_ARCHITECTURE_ARM64:
            env.arch = "arm64";
            break;
        case PROCESSOR_ARCHITECTURE_INTEL:
            env.arch = "x86";
            break;
        default:
            env.arch = "unknown";
            break;
    }
    // GetVersionEx lies to unmanifested programs; RtlGetVersion does not.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        OSVERSIONINFOW v{};
        v.dwOSVersionInfoSize = sizeof(v);
        // os_version stays empty if ntdll or RtlGetVersion cannot be found or the call returns
        // nonzero. For example, major 10 and minor 0 give "10.0".
        if (fn && fn(&v) == 0)
            env.os_version = std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion);
    }
    return env;
}

}  // namespace gameinstall
