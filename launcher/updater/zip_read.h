// Reading one member of a ZIP archive in chunks (not a public interface).
// The archive is opened by its wide name on Windows (zip_open_*).
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace novrel::updater {

// What libzip refused: the archive, a member, or their bytes.
class ZipFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ZipReader {
public:
    explicit ZipReader(const std::filesystem::path& file);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Members in the order of the central directory.
    std::uint64_t count() const;
    std::string name(std::uint64_t index) const;
    // Copies the member to `dest` (created or truncated), `chunk` bytes at a time.
    void extract(std::uint64_t index, const std::filesystem::path& dest, size_t chunk) const;
    void close();

private:
    zip_t* zip_ = nullptr;
};

// Per system: the archive opened for reading, or null with `error` set.
zip_t* zip_open_read(const std::filesystem::path& file, int& error);

}  // namespace novrel::updater
