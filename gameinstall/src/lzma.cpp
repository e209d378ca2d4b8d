/*
 * Streams an LZMA-compressed file from src into dest and returns the SHA-1 hex of the decompressed
 * bytes, hashed as they are written. Input is read in 64 KiB chunks and output written in 256 KiB
 * blocks. Read errors and undecodable data throw DownloadError, while write failures throw
 * filesystem_error carrying errno.
 */
#include <lzma.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "common/digest.h"
#include "common/path_text.h"
#include "gameinstall/errors.h"
#include "gameinstall/runtime.h"

namespace gameinstall {

namespace {

struct StreamEnd {
    // lzma_end frees the decoder's memory before the stream struct itself is deleted.
    void operator()(lzma_stream* s) const {
        lzma_end(s);
        delete s;
    }
};

}  // namespace

std::string decompress_lzma_file(const fs::path& src, const fs::path& dest) {
    std::ifstream in(src, std::ios::binary);
    if (!in) throw DownloadError("cannot read " + novrel::path_text(src));
    // trunc replaces whatever dest held before.
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    // The disk's own reason (no space, no right) is kept for the player.
    auto cannot_write = [&] {
        throw fs::filesystem_error("write", dest, std::error_code(errno, std::generic_category()));
    };
    if (!out) cannot_write();

    // The stream lives on the heap so StreamEnd can end and free it on every exit, thrown or not.
    std::unique_ptr<lzma_stream, StreamEnd> strm(new lzma_stream(LZMA_STREAM_INIT));
    // The vendor's container is not documented; auto-detect accepts both the
    // .xz and the classic "LZMA alone" forms.
    if (lzma_auto_decoder(strm.get(), UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
        throw DownloadError("cannot start the LZMA decoder");

    novrel::Digest sha1(novrel::DigestKind::Sha1);
    std::vector<char> inbuf(1 << 16), outbuf(1 << 18);
    lzma_action action = LZMA_RUN;
    strm->next_out = reinterpret_cast<uint8_t*>(outbuf.data());
    strm->avail_out = outbuf.size();
    while (true) {
        // Input is refilled only once the decoder has used all of it, and never again after end of
        // input was seen.
        if (strm->avail_in == 0 && action == LZMA_RUN) {
            in.read(inbuf.data(), static_cast<std::streamsize>(inbuf.size()));
            strm->next_in = reinterpret_cast<const uint8_t*>(inbuf.data());
            strm->avail_in = static_cast<size_t>(in.gcount());
            if (in.bad()) throw DownloadError("cannot read " + novrel::path_text(src));
            // A short read at end of file sets failbit, so the last chunk is still decoded (gcount
            // counts it) and the action switches to LZMA_FINISH.
            if (!in) action = LZMA_FINISH;
        }
        lzma_ret ret = lzma_code(strm.get(), action);
        // Output is written when the buffer is full or the stream ends, so 600 KiB of output goes
        // out as 256, 256 and 88 KiB.
        if (strm->avail_out == 0 || ret == LZMA_STREAM_END) {
            size_t n = outbuf.size() - strm->avail_out;
            out.write(outbuf.data(), static_cast<std::streamsize>(n));
            sha1.update(std::string_view(outbuf.data(), n));
            strm->next_out = reinterpret_cast<uint8_t*>(outbuf.data());
            strm->avail_out = outbuf.size();
        }
        if (ret == LZMA_STREAM_END) break;
        // Any result other than LZMA_OK or LZMA_STREAM_END, including a stream cut short, is
        // reported as corrupt data.
        if (ret != LZMA_OK) throw DownloadError("corrupt LZMA data in " + novrel::path_text(src.filename()));
    }
    out.flush();
    // The flush catches a failed buffered write before the hash is returned.
    if (!out) cannot_write();
    out.close();
    return sha1.finish_hex();
}

}  // namespace gameinstall
