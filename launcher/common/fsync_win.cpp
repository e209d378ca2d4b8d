/*
 * Writes files and forces them to disk on Windows through Win32 handles and the C runtime, turning
 * each failure into a filesystem_error or system_error that carries the Windows or errno code.
 * write_and_sync and create_private_file open, write and close a handle within one call.
 * flush_file reopens an existing file only to flush it. rename_into_place moves a finished file
 * over its target, retrying while another process holds it. open_unbuffered and sync_to_disk work
 * as a pair on a C stream: the first opens it without a buffer, the second flushes it and commits
 * it to disk.
 */
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/fsync.h"
#include "common/path_text.h"

namespace novrel {

namespace {

// Wraps the Win32 code in system_category, so the message names the Windows error, and attaches
// the path.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, DWORD err) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(static_cast<int>(err), std::system_category()));
}

}  // namespace

// Private files get the folder's inherited access list, which in the data
// folder is the player's own.
void write_and_sync(const std::filesystem::path& path, std::string_view bytes, FileAccess) {
    // Share mode 0 keeps other processes out until the handle closes; CREATE_ALWAYS truncates an
    // existing file.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail("open", path, ::GetLastError());
    DWORD written = 0;
    // An empty view skips WriteFile, so an empty file is still created and flushed.
    BOOL ok = bytes.empty() || ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ok = ok && ::FlushFileBuffers(h);
    // The error is read before CloseHandle, which could replace the last error code.
    DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) fail("write", path, err);
}

void flush_file(const std::filesystem::path& path) {
    // FlushFileBuffers needs write access; sharing everything lets the game or
    // an antivirus keep the file open meanwhile.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "open " + path_text(path));
    BOOL ok = ::FlushFileBuffers(h);
    DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) throw std::system_error(static_cast<int>(err), std::system_category(), "flush " + path_text(path));
}

void create_private_file(const std::filesystem::path& path, std::string_view bytes) {
    // CREATE_NEW fails when the name already exists, so an existing file is never overwritten;
    // that error reaches the caller.
    HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "create " + path_text(path));
    DWORD written = 0;
    // A short write counts as a failure, as does a failed call.
    BOOL ok = bytes.empty() || (::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                written == bytes.size());
    DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) {
        ::DeleteFileW(path.c_str());
        throw std::system_error(static_cast<int>(err), std::system_category(), "write " + path_text(path));
    }
}

void rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    // A scanner opens a file just written without sharing its deletion; it
    // lets go within a second or so.
    constexpr int ATTEMPTS = 40;
    constexpr DWORD PAUSE_MS = 50;
    // With 40 attempts and 39 pauses of 50 ms, the loop gives up after about 1.95 seconds of
    // waiting.
    for (int attempt = 1;; ++attempt) {
        // MOVEFILE_WRITE_THROUGH makes the call return only once the move is flushed to disk.
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            ec.clear();
            return;
        }
        const DWORD err = ::GetLastError();
        const bool held = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
        // Any other error, such as a missing source, returns at once without a pause.
        if (!held || attempt >= ATTEMPTS) {
            ec = std::error_code(static_cast<int>(err), std::system_category());
            return;
        }
        ::Sleep(PAUSE_MS);
    }
}

long current_pid() { return static_cast<long>(::GetCurrentProcessId()); }

std::FILE* open_unbuffered(const std::filesystem::path& path, const char* mode, FileAccess) {
    // "N": not inherited by the programs we start.
    const std::wstring wmode = std::wstring(mode, mode + std::char_traits<char>::length(mode)) + L"N";
    std::FILE* f = ::_wfopen(path.c_str(), wmode.c_str());
    if (!f) throw std::filesystem::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    // With no stdio buffer, each write goes straight to the system.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

void sync_to_disk(std::FILE* file, const std::filesystem::path& path) {
    // fflush empties the runtime's buffer, then _commit flushes the system's buffers to disk;
    // errno comes from whichever of the two failed.
    if (std::fflush(file) != 0 || ::_commit(::_fileno(file)) != 0)
        throw std::filesystem::filesystem_error("commit", path, std::error_code(errno, std::generic_category()));
}

}  // namespace novrel
