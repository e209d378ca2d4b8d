// Stands in for "clip" where Wine has none: keeps what it reads on standard
// input in the file named by NOVREL_CLIP_OUT, so a test sees the bytes the
// launcher hands to the clipboard program.
#include <windows.h>

#include <string>

int wmain() {
    std::string data;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) data.append(buf, n);
    wchar_t target[MAX_PATH];
    if (!::GetEnvironmentVariableW(L"NOVREL_CLIP_OUT", target, MAX_PATH)) return 2;
    HANDLE f = ::CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    BOOL ok = ::WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    ::CloseHandle(f);
    return ok ? 0 : 4;
}
