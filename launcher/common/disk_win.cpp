#include <windows.h>

#include "common/disk.h"

namespace novrel {

bool held_by_another_program(const fs::path& file, const std::error_code& error) {
    const bool win32 = error.category() == std::system_category();
    // A range of the file locked by its holder.
    if (win32 && error.value() == ERROR_LOCK_VIOLATION)
        return ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool refused = win32 ? error.value() == ERROR_SHARING_VIOLATION || error.value() == ERROR_ACCESS_DENIED
                               : error == std::errc::permission_denied;
    if (!refused) return false;
    // Windows says "access denied" both for a refused right and for a file
    // open without delete sharing: asking for the right to delete it while
    // sharing everything fails with a sharing violation only in the latter.
    HANDLE h = ::CreateFileW(file.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace novrel
