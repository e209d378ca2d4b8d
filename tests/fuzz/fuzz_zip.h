// Small archives made at start-up for the targets that need a fixed jar.
#pragma once

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace novrel::fuzz {

// Writes the archive at `file` from scratch, one entry per pair. A repeated name replaces the
// earlier entry because of ZIP_FL_OVERWRITE.
inline void make_zip(const std::filesystem::path& file,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    for (const auto& [name, bytes] : entries) {
        // The final 0 tells libzip not to free the buffer. libzip reads entry data only at
        // zip_close, so `entries` must stay alive until then.
        zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("zip_file_add");
        }
    }
    // A failed zip_close leaves the handle open, so zip_discard is needed to free it.
    if (zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("zip_close");
    }
}

}  // namespace novrel::fuzz
