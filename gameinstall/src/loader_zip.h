// Reading entries of the loader's installer and processor jars.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gameinstall::detail {

namespace fs = std::filesystem;

class JarReader {
public:
    // Throws DownloadError when the file is not a readable zip.
    explicit JarReader(const fs::path& file);
    ~JarReader();
    JarReader(const JarReader&) = delete;
    JarReader& operator=(const JarReader&) = delete;

    bool has(std::string_view entry) const;
    // The entry's bytes, or nothing when the jar has no such file entry.
    // Throws DownloadError when it cannot be read or exceeds the size cap.
    std::optional<std::string> read(std::string_view entry) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    fs::path file_;
};

// The "Main-Class" of a jar's META-INF/MANIFEST.MF (continuation lines
// joined), or nothing.
std::optional<std::string> manifest_main_class(std::string_view manifest);

}  // namespace gameinstall::detail
