/*
 * Extracts a native-library zip into dest in two passes. The first checks every entry (no symbolic
 * links, a name safe_join accepts, a known size within 256 MiB) and collects the files to write;
 * the second reads each collected file and writes it atomically, creating folders as needed.
 * Directory entries and names starting with an exclude prefix are checked but never written.
 */
#include "gameinstall/natives.h"

#include <zip.h>

#include <sys/stat.h>
#include <memory>

#include "common/files.h"
#include "common/path_text.h"
#include "gameinstall/errors.h"
#include "gameinstall/paths.h"
#include "zip_open.h"
#include "zip_read.h"

namespace gameinstall {

namespace {

// Native libraries are a few MB; a bigger member is a broken archive.
constexpr zip_uint64_t MAX_NATIVE_BYTES = 256ull * 1024 * 1024;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// On Unix archives the upper 16 bits of the external attributes hold the file mode; type bits
// 0120000 mean a symbolic link. An entry whose attributes cannot be read is not treated as a link.
bool is_symlink_entry(zip_t* z, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & 0170000) == 0120000;
}

// Plain prefix match with empty prefixes ignored: "META-INF/" excludes "META-INF/x.sf".
bool excluded(const std::string& name, const std::vector<std::string>& exclude) {
    for (const auto& p : exclude)
        if (!p.empty() && name.compare(0, p.size(), p) == 0) return true;
    return false;
}

}  // namespace

void extract_natives(const fs::path& archive, const fs::path& dest, const std::vector<std::string>& exclude) {
    int err = 0;
    std::unique_ptr<zip_t, ZipCloser> z(detail::open_zip_read(archive, err));
    if (!z) throw DownloadError("cannot open native archive " + novrel::path_text(archive));
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);

    // Every entry is checked before the first byte is written, so a bad
    // archive leaves the natives folder as it was.
    struct Entry {
        zip_uint64_t index;
        std::string name;
        fs::path target;
    };
    std::vector<Entry> files;
    for (zip_int64_t i = 0; i < count; ++i) {
        // The raw name is used with no encoding conversion, so the bytes checked are the bytes
        // joined.
        const char* raw = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw) throw DownloadError("cannot read native archive " + novrel::path_text(archive));
        std::string name = raw;
        if (is_symlink_entry(z.get(), static_cast<zip_uint64_t>(i)))
            throw UnsafePathError("symbolic link in native archive " + novrel::path_text(archive.filename()) + ": " +
                                  name);
        bool dir = !name.empty() && name.back() == '/';
        std::string rel = dir ? name.substr(0, name.size() - 1) : name;
        if (rel.empty()) continue;
        // safe_join runs before the directory and exclude tests, so an unsafe name anywhere aborts
        // the whole extraction.
        fs::path target = safe_join(dest, rel);
        if (dir || excluded(name, exclude)) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        // An unknown size or one over the cap fails before anything is written.
        if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            st.size > MAX_NATIVE_BYTES)
            throw DownloadError("cannot read " + name + " in " + novrel::path_text(archive));
        files.push_back({static_cast<zip_uint64_t>(i), name, target});
    }

    for (const auto& e : files) {
        auto bytes = detail::read_zip_member(z.get(), e.index, MAX_NATIVE_BYTES);
        if (!bytes) throw DownloadError("cannot read " + e.name + " in " + novrel::path_text(archive));
        // Folders are created from each file's path, so the archive need not list its directory
        // entries.
        fs::create_directories(e.target.parent_path());
        novrel::write_file_atomic(e.target, *bytes);
    }
}

}  // namespace gameinstall
