// What every system shares; the digests themselves come from the system's
// provider (digest_posix.cpp, digest_win.cpp).
#include "common/digest.h"

#include <fstream>
#include <vector>

#include "common/digest_backend.h"

namespace novrel {

// One-shot digest through the incremental Digest: a single update, then lower-case hex.
std::string digest_hex(DigestKind kind, std::string_view data) {
    Digest d(kind);
    d.update(data);
    return d.finish_hex();
}

// Same one-shot path as digest_hex, but it returns the 16 raw MD5 bytes instead of hex.
std::string md5_raw(std::string_view data) {
    Digest d(DigestKind::Md5);
    d.update(data);
    return d.finish();
}

std::optional<std::string> file_digest_hex(DigestKind kind, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Digest d(kind);
    // One MiB buffer. The last read comes up short and sets failbit, so gcount, not the buffer
    // size, bounds each update.
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        d.update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
    }
    // Only bad marks a read error; eof together with failbit is the normal end of the file.
    if (in.bad()) return std::nullopt;
    return d.finish_hex();
}

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High nibble first: the byte 0x3f gives "3f".
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // A length that is not a multiple of four is refused before any character is checked.
    if (text.size() % 4 != 0) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // '=' may appear only in the last two positions, and one in the next-to-last position must
        // be followed by another: "QQ==" passes, "Q=Q=" fails.
        bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!alpha && !pad) return std::nullopt;
    }
    // Empty text is valid Base64 for no bytes and skips the backend.
    if (text.empty()) return std::string();
    return decode_base64_checked(text);
}

}  // namespace novrel
