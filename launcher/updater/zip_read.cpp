/*
 * Wraps a libzip archive opened for reading. The constructor opens it through zip_open_read or
 * throws ZipFailure with libzip's error code. count and name list the members, extract copies one
 * to a file in chunks, and close or the destructor discards the handle.
 */
#include "updater/zip_read.h"

#include <fstream>
#include <vector>

#include "common/path_text.h"

namespace novrel::updater {

ZipReader::ZipReader(const std::filesystem::path& file) {
    int error = 0;
    zip_ = zip_open_read(file, error);
    if (!zip_) throw ZipFailure("archive illisible (" + std::to_string(error) + ")");
}

ZipReader::~ZipReader() { close(); }

void ZipReader::close() {
    // zip_discard frees the archive without writing anything back; nulling the handle makes a
    // second close, or the destructor after close, do nothing.
    if (zip_) zip_discard(zip_);
    zip_ = nullptr;
}

std::uint64_t ZipReader::count() const {
    zip_int64_t n = zip_get_num_entries(zip_, 0);
    // A negative count from libzip is reported as no members.
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::string ZipReader::name(std::uint64_t index) const {
    const char* n = zip_get_name(zip_, index, ZIP_FL_ENC_GUESS);
    return n ? std::string(n) : std::string();
}

void ZipReader::extract(std::uint64_t index, const std::filesystem::path& dest, size_t chunk) const {
    // The member is closed on every exit, including the throws below.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> member(zip_fopen_index(zip_, index, 0), &zip_fclose);
    if (!member) throw ZipFailure("membre illisible : " + name(index));
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out) throw ZipFailure("écriture impossible : " + path_text(dest));
    std::vector<char> buf(chunk);
    while (true) {
        zip_int64_t n = zip_fread(member.get(), buf.data(), buf.size());
        // A read error leaves `dest` partly written.
        if (n < 0) throw ZipFailure("membre corrompu : " + name(index));
        if (n == 0) break;
        out.write(buf.data(), static_cast<std::streamsize>(n));
    }
    out.flush();
    // Checking the stream after the flush catches write failures that the loop's writes did not
    // report.
    if (!out) throw ZipFailure("écriture impossible : " + path_text(dest));
}

}  // namespace novrel::updater
