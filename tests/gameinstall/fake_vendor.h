// An in-memory vendor for the component's tests: URLs mapped to bytes, a
// fetcher that honours the fetch contract, and small archive builders.
#pragma once

#include <lzma.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/files.h"
#include "common/json.h"
#include "gameinstall/context.h"

namespace gitest {

namespace fs = std::filesystem;

class FakeVendor {
public:
    // Serves `bytes` at `url`; returns {url, sha1, size} as metadata wants it.
    novrel::Json add(const std::string& url, const std::string& bytes) {
        // files_ and fetched_ share one lock because the fetcher may run on several threads at
        // once.
        std::lock_guard lk(m_);
        files_[url] = bytes;
        // Adding the same URL again replaces its bytes. Callers extend the returned entry with
        // "path" or "id" before putting it into metadata.
        return {{"sha1", novrel::sha1_hex(bytes)}, {"size", bytes.size()}, {"url", url}};
    }

    // The lambda captures this, so the vendor must outlive every Context or wrapper that holds the
    // fetcher.
    gameinstall::Fetcher fetcher() {
        return [this](const gameinstall::FetchRequest& r) {
            std::string bytes;
            {
                std::lock_guard lk(m_);
                // The URL is recorded before the lookup, so a request for an unknown URL still
                // shows in take_fetched.
                fetched_.push_back(r.url);
                auto it = files_.find(r.url);
                if (it == files_.end()) throw std::runtime_error("404 " + r.url);
                // The bytes are copied out so that hashing and writing happen without holding the
                // lock.
                bytes = it->second;
            }
            // The sha1 and the size are checked only when the request carries them. A mismatch
            // throws before anything is written, so the destination is left as it was.
            if (r.sha1 && novrel::sha1_hex(bytes) != *r.sha1) throw std::runtime_error("SHA-1 mismatch " + r.url);
            if (r.size && static_cast<std::int64_t>(bytes.size()) != *r.size)
                throw std::runtime_error("size mismatch " + r.url);
            novrel::write_file_atomic(r.destination, bytes);
        };
    }

    std::vector<std::string> take_fetched() {
        std::lock_guard lk(m_);
        // std::exchange returns the list and leaves it empty, so successive calls each see only
        // the newer fetches.
        return std::exchange(fetched_, {});
    }

private:
    std::mutex m_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> fetched_;
};

struct ZipEntry {
    std::string name;
    std::string content;
    // When set, the entry is marked as a Unix symbolic link whose target is its content.
    bool symlink = false;
};

// A zip archive holding `entries`, as bytes.
inline std::string make_zip(const fs::path& scratch, const std::vector<ZipEntry>& entries) {
    int err = 0;
    // The archive is built in a real file at scratch, truncating any file already there. It is
    // read back and the file is removed.
    zip_t* z = zip_open(scratch.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    for (const auto& e : entries) {
        // With freep 0, libzip does not own the buffer. The entries' strings must stay alive until
        // zip_close, which reads them, and they do, since entries is held for the whole call.
        zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
        zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (i < 0) throw std::runtime_error("zip_file_add " + e.name);
        if (e.symlink)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
    auto bytes = novrel::read_file(scratch);
    fs::remove(scratch);
    return *bytes;
}

// `data` in the .xz container.
inline std::string xz(const std::string& data) {
    // lzma_stream_buffer_bound is the worst-case encoded size, so the single-call encode has room.
    // pos ends at the byte count written, and out is trimmed to it.
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    size_t pos = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
        throw std::runtime_error("xz");
    out.resize(pos);
    return out;
}

// `data` in the classic "LZMA alone" container.
inline std::string lzma_alone(const std::string& data) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&s, &opt) != LZMA_OK) throw std::runtime_error("lzma");
    // Room is input plus half plus 4096 bytes. If the stream does not fit, lzma_code does not
    // reach LZMA_STREAM_END and the call throws below.
    std::string out(data.size() + data.size() / 2 + 4096, '\0');
    s.next_in = reinterpret_cast<const uint8_t*>(data.data());
    s.avail_in = data.size();
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = out.size();
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    // Trims to the bytes actually produced, which is the buffer size minus what is still free.
    out.resize(out.size() - s.avail_out);
    // lzma_end runs before the result check, so the encoder is released on the failure path as
    // well.
    lzma_end(&s);
    if (r != LZMA_STREAM_END) throw std::runtime_error("lzma");
    return out;
}

}  // namespace gitest
