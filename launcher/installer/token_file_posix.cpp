// The token argument file on Linux and macOS: created exclusively with mode
// 0600, so no other user can read it even for a moment.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/digest.h"
#include "installer/command.h"

namespace novrel::installer {

namespace {

// Both the constructor and remove_stale_token_files use these, so every file this code creates
// matches the stale-file pattern.
constexpr std::string_view PREFIX = "jeton-jeu-";
constexpr std::string_view SUFFIX = ".args";

}  // namespace

TokenFile::TokenFile(const fs::path& dir, std::string_view token) {
    fs::create_directories(dir);
    // 8 random bytes give 16 hex characters, so two files never share a name in practice.
    path_ = dir / (std::string(PREFIX) + to_hex(secure_random_bytes(8)) + std::string(SUFFIX));
    // O_EXCL fails if the name already exists, O_NOFOLLOW refuses a symbolic link at that path,
    // and mode 0600 applies from creation onward. O_CLOEXEC keeps the descriptor out of any
    // program started later.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "token file " + path_.string());
    const std::string text = token_argument_file_text(token);
    size_t done = 0;
    // write may store fewer bytes than asked, so the loop continues from `done`, and an
    // interrupted call is simply retried.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before close and unlink can change it. The half-written file is
            // removed so no partial token remains.
            int err = errno;
            ::close(fd);
            ::unlink(path_.c_str());
            throw std::system_error(err, std::generic_category(), "token file " + path_.string());
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// The error_code form means the destructor never throws, even if the file is already gone.
TokenFile::~TokenFile() {
    std::error_code ec;
    fs::remove(path_, ec);
}

void remove_stale_token_files(const fs::path& dir) {
    std::error_code ec;
    // The loop stops at the first directory error, and a file that cannot be removed is skipped
    // silently.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(PREFIX, 0) == 0 && name.size() > SUFFIX.size() &&
            name.compare(name.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) == 0) {
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
}

}  // namespace novrel::installer
