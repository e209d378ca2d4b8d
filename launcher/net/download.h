// One verified download for every caller (game installation, modpack, shader
// packs, self-update): the body streams to a ".part" file while checks look
// at the bytes as they go by; the destination is replaced only once every
// check passed. One attempt per call: each caller keeps its own retry rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/digest.h"
#include "net/http.h"

namespace novrel::net {

namespace fs = std::filesystem;

// The file's digest must be this text (lower-case hex, compared as text).
struct ExpectDigest {
    DigestKind kind = DigestKind::Sha1;
    std::string hex;
};

// Renames (or hands over) a verified ".part" file to its destination.
using Lander = std::function<void(const fs::path& part, const fs::path& destination)>;

struct Download {
    std::string url;
    fs::path destination;
    // Where the bytes go first; empty: the destination's name + ".part".
    fs::path part;
    Timeout timeout{5, 30};
    // Checks made on the bytes as they go by; the file lands only when all pass.
    // Exactly this many bytes: too many stop the transfer early.
    std::optional<std::int64_t> size;
    std::optional<ExpectDigest> digest;

    // A partial file shorter than this is continued with "Range" (and its
    // bytes hashed once, from the disk); 0 never resumes. A server that
    // answers 200 instead of 206 gets the file rewritten from the start.
    // One exactly this long, with a digest to check, is checked from the disk
    // and landed without a request when right (removed when not).
    std::int64_t resume_below = 0;
    // What arrived stays in the partial file when the transfer breaks, so
    // a later attempt resumes it. Otherwise (and always for bytes a check
    // refused, or a resume the server refused) the partial file is removed
    // on failure.
    bool keep_partial = false;

    // Default landing: flushed to the disk, then renamed over the destination,
    // so nothing vouches for bytes a power cut could lose.
    bool flush = true;
    // When set, the verified file is handed over unflushed instead (a flush
    // queue renames it now and flushes it in the background).
    Lander land;

    // Bytes as they are counted: the kept prefix of a resumed file at once,
    // then each piece of 64 KiB (the last one shorter) as it is queued.
    std::function<void(std::int64_t)> on_bytes;
    // Sees the final answer's head before anything is written; an exception
    // thrown here ends the download and reaches the caller unchanged.
    std::function<void(const Response& head)> on_head;
};

// The server's answer cannot be used as the file: a status other than 200,
// or 206 for a resumed download. what() is "HTTP " and the status.
class StatusError : public HttpError {
public:
    explicit StatusError(long status);
    long status() const noexcept { return status_; }

private:
    long status_;
};

// The bytes are not the expected ones; the partial file is gone.
class CheckFailed : public std::runtime_error {
public:
    enum class Kind { TooLarge, TooShort, Digest };
    CheckFailed(Kind kind, const std::string& detail);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// One attempt: the destination's folder is created, the body streamed to the
// partial file, checked, and landed. Throws what the session throws
// (TransportError, TooManyErrorResponses), StatusError, CheckFailed,
// std::filesystem::filesystem_error for the disk, or what `on_head` threw.
// On any failure the destination is left as it was.
void download(Session& session, const Download& request);

}  // namespace novrel::net
