/*
 * Answers the machine and process questions on Windows. The system version comes from
 * RtlGetVersion looked up in ntdll at run time, the architecture from GetNativeSystemInfo, and
 * total memory from GlobalMemoryStatusEx filled into a local record of the same layout.
 */
#include <windows.h>

#include <cstdio>

#include "platform/os_info.h"

namespace novrel {

namespace {

// GetVersionEx lies to unmanifested programs; RtlGetVersion does not.
RTL_OSVERSIONINFOW real_version() {
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    using Fn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    // When ntdll or RtlGetVersion cannot be found, info stays zeroed and os_release reports
    // "0.0.0".
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll"))
        if (auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion"))))
            fn(&info);
    return info;
}

// The record GlobalMemoryStatusEx fills: dwLength, dwMemoryLoad, then seven
// 64-bit fields; only ullTotalPhys is read.
struct MemStatus {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys, ullAvailPhys, ullTotalPageFile, ullAvailPageFile, ullTotalVirtual, ullAvailVirtual,
        ullAvailExtendedVirtual;
};

}  // namespace

Os current_os() { return Os::Windows; }

std::string os_name() { return "Windows"; }

std::string os_release() {
    auto v = real_version();
    char buf[64];
    // Formats as major.minor.build.
    std::snprintf(buf, sizeof buf, "%lu.%lu.%lu", v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber);
    return buf;
}

std::string os_machine() {
    SYSTEM_INFO si{};
    ::GetNativeSystemInfo(&si);
    // Every architecture other than ARM64 is reported as "AMD64".
    return si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? "ARM64" : "AMD64";
}

std::string runtime_name() {
#if defined(_MSC_VER)
    return "C++ (MSVC " + std::to_string(_MSC_VER) + ")";
#else
    return "C++ (GCC " __VERSION__ ")";
#endif
}

bool has_stderr() {
    // GetStdHandle gives null when the process has no standard error, as in a windowed build, and
    // INVALID_HANDLE_VALUE when the call fails.
    return ::GetStdHandle(STD_ERROR_HANDLE) != nullptr && ::GetStdHandle(STD_ERROR_HANDLE) != INVALID_HANDLE_VALUE;
}

std::uint64_t total_physical_memory() {
    MemStatus status{};
    // GlobalMemoryStatusEx requires dwLength to be set before the call.
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(reinterpret_cast<LPMEMORYSTATUSEX>(&status))) return 0;
    return status.ullTotalPhys;
}

}  // namespace novrel
