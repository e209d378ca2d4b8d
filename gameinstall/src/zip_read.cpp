/*
 * Reads one archive member whole: its recorded size is checked against the cap, then bytes are
 * pulled in chunks of at most 1 MiB until that size is reached.
 */
#include "zip_read.h"

#include <algorithm>
#include <memory>

namespace gameinstall::detail {

namespace {

struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

constexpr zip_uint64_t CHUNK = 1 << 20;

}  // namespace

std::optional<std::string> read_zip_member(zip_t* zip, zip_uint64_t index, zip_uint64_t cap) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > cap) return std::nullopt;
    std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(zip, index, 0));
    if (!f) return std::nullopt;
    std::string bytes;
    while (bytes.size() < st.size) {
        const size_t want = static_cast<size_t>(std::min<zip_uint64_t>(CHUNK, st.size - bytes.size()));
        const size_t at = bytes.size();
        bytes.resize(at + want);
        const zip_int64_t n = zip_fread(f.get(), bytes.data() + at, want);
        // Zero or a negative count, whether an error or a member ending early, discards everything
        // read so far.
        if (n <= 0) return std::nullopt;
        bytes.resize(at + static_cast<size_t>(n));
    }
    return bytes;
}

}  // namespace gameinstall::detail
