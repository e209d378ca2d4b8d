#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "common/fsync.h"
#include "common/path_text.h"

namespace novrel {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int err) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

}  // namespace

void write_and_sync(const std::filesystem::path& path, std::string_view bytes, FileAccess access) {
    // A file left over by an earlier write keeps its mode: a private one is
    // narrowed before any byte goes into it.
    const mode_t mode = access == FileAccess::Private ? 0600 : 0644;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) fail("open", path, errno);
    if (access == FileAccess::Private && ::fchmod(fd, 0600) != 0) {
        int err = errno;
        ::close(fd);
        fail("chmod", path, err);
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            fail("write", path, err);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The rename that follows must never expose a file whose data is not on disk.
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        fail("fsync", path, err);
    }
    if (::close(fd) != 0) fail("close", path, errno);
}

void flush_file(const std::filesystem::path& path) {
    // fsync needs no write access, so a read-only file can be flushed too.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path_text(path));
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    int err = errno;
    ::close(fd);
    if (rc != 0) throw std::system_error(err, std::generic_category(), "fsync " + path_text(path));
}

void create_private_file(const std::filesystem::path& path, std::string_view bytes) {
    // Exclusive and never through a link, so nobody can read it even for a moment.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + path_text(path));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw std::system_error(err, std::generic_category(), "write " + path_text(path));
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

void rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    std::filesystem::rename(from, to, ec);
}

long current_pid() { return static_cast<long>(::getpid()); }

std::FILE* open_unbuffered(const std::filesystem::path& path, const char* mode, FileAccess access) {
    const char kind = mode[0];
    if (access == FileAccess::Private && (kind == 'w' || kind == 'a')) {
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (kind == 'w' ? O_TRUNC : O_APPEND);
        int fd = ::open(path.c_str(), flags, 0600);
        if (fd < 0) fail("open", path, errno);
        std::FILE* f = ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, mode) : nullptr;
        if (!f) {
            int err = errno;
            ::close(fd);
            fail("open", path, err);
        }
        std::setvbuf(f, nullptr, _IONBF, 0);
        return f;
    }
    // glibc and the BSDs take "e" for O_CLOEXEC; fcntl covers a C library
    // that ignores it.
    const std::string cloexec_mode = std::string(mode) + "e";
    std::FILE* f = std::fopen(path.c_str(), cloexec_mode.c_str());
    if (!f) fail("open", path, errno);
    ::fcntl(::fileno(f), F_SETFD, FD_CLOEXEC);
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

void sync_to_disk(std::FILE* file, const std::filesystem::path& path) {
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)
        throw std::filesystem::filesystem_error("fsync", path, std::error_code(errno, std::generic_category()));
}

}  // namespace novrel
