// What the Windows tests share: a sandbox folder under the system's temporary
// folder, the helper programs built beside the test executable, and wide
// environment changes undone at the end of a test.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/utf16_win.h"

namespace novrel::wintest {

namespace fs = std::filesystem;

inline fs::path exe_dir() {
    std::wstring buf(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return fs::path(buf).parent_path();
}

// A helper program built beside the tests ("echo_args" gives echo_args.exe).
inline fs::path program(const std::string& name) { return exe_dir() / (name + ".exe"); }

inline std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_all(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A variable of the wide environment as UTF-8.
inline std::optional<std::string> env_text(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (!n) return std::nullopt;
    return narrow(value.substr(0, n));
}

// Sets a variable through the wide environment and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(std::wstring name, const std::optional<std::wstring>& value) : name_(std::move(name)) {
        std::wstring old(32768, L'\0');
        DWORD n = ::GetEnvironmentVariableW(name_.c_str(), old.data(), static_cast<DWORD>(old.size()));
        if (n) old_ = old.substr(0, n);
        ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
    }
    ~ScopedEnv() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// Opens `path` as the game holds a jar, or a scanner a file just written:
// reading, sharing reading and writing but not deletion.
inline HANDLE hold_without_delete_sharing(const fs::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    return h;
}

// Removes `path` and everything below it. MinGW's directory listing refuses
// folders beyond 260 characters, so this walks with the system's own calls
// and the long-path prefix.
inline void remove_tree(const fs::path& path) {
    std::wstring p = path.native();
    if (p.rfind(L"\\\\?\\", 0) != 0) p = L"\\\\?\\" + p;
    WIN32_FIND_DATAW found;
    HANDLE h = ::FindFirstFileW((p + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = p + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                remove_tree(child);
            else {
                ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(child.c_str());
            }
        } while (::FindNextFileW(h, &found));
        ::FindClose(h);
    }
    ::RemoveDirectoryW(p.c_str());
}

// A fresh folder under %TEMP%, removed with everything in it at the end.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::wstring temp(MAX_PATH + 1, L'\0');
        temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
        root = fs::path(temp) / widen("novrel-" + to_hex(secure_random_bytes(6)));
        fs::create_directories(root);
    }
    void TearDown() override { remove_tree(root); }
    fs::path root;
};

}  // namespace novrel::wintest
