// The token argument file on Windows: created new in the data directory,
// whose inherited access list already limits it to the player.
#include <windows.h>

#include <memory>
#include <system_error>

#include "common/digest.h"
#include "installer/command.h"

namespace novrel::installer {

namespace {

// These are wide so they compare directly with wstring file names.
constexpr std::wstring_view PREFIX = L"jeton-jeu-";
constexpr std::wstring_view SUFFIX = L".args";

// CreateFileW signals failure with INVALID_HANDLE_VALUE, which is not null, so unique_ptr would
// still call this deleter for it; the test keeps it from being closed.
struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

TokenFile::TokenFile(const fs::path& dir, std::string_view token) {
    fs::create_directories(dir);
    const std::string hex = to_hex(secure_random_bytes(8));
    // The hex text is ASCII, so widening it character by character is exact.
    path_ = dir / (std::wstring(PREFIX) + std::wstring(hex.begin(), hex.end()) + std::wstring(SUFFIX));
    // Share mode 0 blocks every other open while the handle is held, CREATE_NEW fails if the name
    // exists, and the attribute keeps the content indexer off the file.
    std::unique_ptr<void, HandleCloser> h(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "token file");
    const std::string text = token_argument_file_text(token);
    DWORD written = 0;
    // A single WriteFile is made, and any short write is treated as a failure.
    if (!WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
        const DWORD err = GetLastError();
        // The handle is closed first, because its exclusive share mode would otherwise block the
        // delete.
        h.reset();
        DeleteFileW(path_.c_str());
        throw std::system_error(static_cast<int>(err), std::system_category(), "token file");
    }
}

// The error_code form means the destructor never throws.
TokenFile::~TokenFile() {
    std::error_code ec;
    fs::remove(path_, ec);
}

void remove_stale_token_files(const fs::path& dir) {
    std::error_code ec;
    // The loop stops at the first directory error, and removal failures are ignored, as on POSIX.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::wstring name = it->path().filename().wstring();
        if (name.rfind(PREFIX, 0) == 0 && name.size() > SUFFIX.size() &&
            name.compare(name.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) == 0) {
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
}

}  // namespace novrel::installer
