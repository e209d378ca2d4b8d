// Writes back what Windows handed this program, one fact a line, so a test
// can compare it with what the parent asked for:
//   arg <hex of the UTF-8 bytes>   each argument after the program's name
//   console <n>                    processes attached to its console: 1 when it
//                                  got one of its own, more when it shares its
//                                  parent's (and so its window), 0 without any
//   leak <0|1>                     whether the handle named by NOVREL_PROBE_HANDLE is open here
#include <windows.h>

#include <cstdlib>
#include <string>

#include "common/utf16_win.h"

namespace {

std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

bool probe_open() {
    wchar_t value[32];
    if (!::GetEnvironmentVariableW(L"NOVREL_PROBE_HANDLE", value, 32)) return false;
    auto h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(value, nullptr, 10)));
    DWORD flags = 0;
    // The parent's probe is a disk file; any other kind under that value is not it.
    return ::GetHandleInformation(h, &flags) && ::GetFileType(h) == FILE_TYPE_DISK;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::string out;
    for (int i = 1; i < argc; ++i) out += "arg " + hex(novrel::narrow(argv[i])) + "\n";
    DWORD attached[16];
    out += "console " + std::to_string(::GetConsoleProcessList(attached, 16)) + "\n";
    out += std::string("leak ") + (probe_open() ? "1" : "0") + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    return 0;
}
