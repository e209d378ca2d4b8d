/*
 * JarReader opens a zip through open_zip_read, keeps the libzip handle behind a private Impl, and
 * discards it on destruction without writing anything back. read finds an entry by exact name,
 * treats directories and missing names as absent, refuses entries of unknown size or over 512 MiB,
 * and returns the bytes. manifest_main_class unfolds manifest continuation lines and returns the
 * first non-empty Main-Class value.
 */
#include "loader_zip.h"

#include <zip.h>

#include "common/path_text.h"
#include "common/text.h"
#include "gameinstall/errors.h"
#include "zip_open.h"
#include "zip_read.h"

namespace gameinstall::detail {

namespace {

// Installer entries are a few MB; a cap keeps a hostile archive from
// claiming all memory.
constexpr zip_uint64_t MAX_ENTRY_BYTES = 512ull * 1024 * 1024;

struct ZipCloser {
    // zip_discard closes the archive without writing any change to it.
    void operator()(zip_t* z) const { zip_discard(z); }
};

}  // namespace

struct JarReader::Impl {
    std::unique_ptr<zip_t, ZipCloser> zip;
};

JarReader::JarReader(const fs::path& file) : impl_(std::make_unique<Impl>()), file_(file) {
    int err = 0;
    // On failure err holds libzip's error code, turned into its message below for the
    // DownloadError.
    impl_->zip.reset(open_zip_read(file, err));
    if (!impl_->zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw DownloadError("cannot read archive " + novrel::path_text(file.filename()) + ": " + why);
    }
}

JarReader::~JarReader() = default;

bool JarReader::has(std::string_view entry) const {
    // Exact-name lookup with no flags; a negative index means the entry is absent.
    return zip_name_locate(impl_->zip.get(), std::string(entry).c_str(), 0) >= 0;
}

std::optional<std::string> JarReader::read(std::string_view entry) const {
    const std::string name(entry);
    zip_stat_t st;
    zip_stat_init(&st);
    // An empty name or one ending in "/" (a directory) is reported as absent, not as an error.
    if (name.empty() || name.back() == '/' || zip_stat(impl_->zip.get(), name.c_str(), 0, &st) != 0)
        return std::nullopt;
    // An entry whose size libzip cannot report is refused like an oversized one.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > MAX_ENTRY_BYTES)
        throw DownloadError("archive entry too large: " + name);
    // The read itself is capped too, not only the declared size.
    auto bytes = read_zip_member(impl_->zip.get(), st.index, MAX_ENTRY_BYTES);
    if (!bytes) throw DownloadError("cannot read archive entry " + name + " of " + novrel::path_text(file_.filename()));
    return bytes;
}

std::optional<std::string> manifest_main_class(std::string_view manifest) {
    // Manifest lines are at most 72 bytes; a longer value continues on lines
    // that begin with one space.
    std::string joined;
    for (const auto& line : novrel::split_lines(manifest)) {
        if (!line.empty() && line.front() == ' ') {
            // The leading space is dropped and the rest appended, so "Main-Class: a.b" followed by
            // " C" gives "Main-Class: a.bC".
            joined += line.substr(1);
        } else {
            if (!joined.empty()) joined += '\n';
            joined += line;
        }
    }
    for (const auto& line : novrel::split_lines(joined)) {
        constexpr std::string_view key = "Main-Class:";
        // The key is matched case-insensitively and the value trimmed; an empty value is passed
        // over so a later line can still match.
        if (line.size() >= key.size() && novrel::lower(line.substr(0, key.size())) == novrel::lower(key)) {
            std::string value(novrel::trim(std::string_view(line).substr(key.size())));
            if (!value.empty()) return value;
        }
    }
    return std::nullopt;
}

}  // namespace gameinstall::detail
