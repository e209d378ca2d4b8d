/*
 * Guards paths built from downloaded metadata. safe_join appends a slash-separated relative path
 * to a root only when it has no leading slash, no backslash, colon or NUL, and no empty, "." or
 * ".." part; check_plain_name applies the same rules to a single name; is_sha1_hex accepts exactly
 * 40 lower-case hex digits.
 */
#include "gameinstall/paths.h"

#include "common/path_text.h"
#include "gameinstall/errors.h"

namespace gameinstall {

namespace {

bool bad_part(std::string_view part) { return part.empty() || part == "." || part == ".."; }

// Characters that change what a path means on some system we build for.
bool has_bad_char(std::string_view s) {
    for (char c : s)
        if (c == '\\' || c == ':' || c == '\0') return true;
    return false;
}

}  // namespace

fs::path safe_join(const fs::path& root, std::string_view rel) {
    // Checking the raw text first means normalization cannot hide a ".." or a drive prefix.
    if (rel.empty() || rel.front() == '/' || has_bad_char(rel))
        throw UnsafePathError("unsafe path: \"" + std::string(rel) + "\"");
    size_t start = 0;
    while (true) {
        size_t slash = rel.find('/', start);
        std::string_view part = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
        // "a//b" and a trailing "a/" both fail here through their empty part.
        if (bad_part(part)) throw UnsafePathError("unsafe path: \"" + std::string(rel) + "\"");
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return root / novrel::path_from_text(rel).lexically_normal();
}

void check_plain_name(std::string_view name) {
    if (bad_part(name) || has_bad_char(name) || name.find('/') != name.npos)
        throw UnsafePathError("unsafe name: \"" + std::string(name) + "\"");
}

bool is_sha1_hex(std::string_view s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace gameinstall
