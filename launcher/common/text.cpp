#include "common/text.h"

#include <cstdarg>
#include <cstdio>

namespace novrel {

namespace {

// What a lead byte announces: the sequence's length (0 for a byte that never
// starts one) and the range its second byte must fall in (no overlongs, no
// surrogates, nothing past U+10FFFF).
struct Lead {
    size_t len;
    unsigned char lo, hi;
};

Lead lead_of(unsigned char c) {
    if (c < 0x80) return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// How many bytes at s[i] belong to the sequence its lead byte starts, as far
// as they are valid: the whole length for a good sequence, less for a cut or
// broken one (which then counts as one U+FFFD, the "maximal subpart" rule).
size_t valid_prefix(std::string_view s, size_t i, const Lead& lead) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (lead.len <= 1) return lead.len;
    if (i + 1 >= s.size() || b(i + 1) < lead.lo || b(i + 1) > lead.hi) return 1;
    size_t k = 2;
    while (k < lead.len && i + k < s.size() && (b(i + k) & 0xC0) == 0x80) ++k;
    return k;
}

// Length of the well-formed sequence at s[i], or 0 when it is not one.
size_t utf8_seq_len(std::string_view s, size_t i) {
    Lead lead = lead_of(static_cast<unsigned char>(s[i]));
    return (lead.len != 0 && valid_prefix(s, i, lead) == lead.len) ? lead.len : 0;
}

// Bytes to replace with one U+FFFD at s[i], where no valid sequence starts.
size_t invalid_len(std::string_view s, size_t i) {
    Lead lead = lead_of(static_cast<unsigned char>(s[i]));
    return lead.len == 0 ? 1 : valid_prefix(s, i, lead);
}

// Within [first, last], pairs of an upper case letter then its lower case,
// upper on `upper_parity` (0: even code points, 1: odd).
bool in_pairs(char32_t c, char32_t first, char32_t last, char32_t upper_parity) {
    return c >= first && c <= last && (c & 1) != upper_parity;
}

char32_t upper_simple(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
    // Latin-1 Supplement
    if (c == 0xB5) return 0x39C;  // micro sign: Greek capital mu
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    // Latin Extended-A; U+0130 and U+0149 have no simple mapping
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    if (in_pairs(c, 0x100, 0x137, 0) || in_pairs(c, 0x139, 0x148, 1) || in_pairs(c, 0x14A, 0x177, 0) ||
        in_pairs(c, 0x179, 0x17E, 1))
        return c - 1;
    // Greek; U+0390 and U+03B0 have no simple mapping
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 0x20;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    // Cyrillic
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    if (c == 0x4CF) return 0x4C0;
    if (in_pairs(c, 0x460, 0x481, 0) || in_pairs(c, 0x48A, 0x4BF, 0) || in_pairs(c, 0x4C1, 0x4CE, 1) ||
        in_pairs(c, 0x4D0, 0x4FF, 0))
        return c - 1;
    return c;
}

// One or two bytes: every mapping above stays below U+0800.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_seq_len(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_replace_invalid(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_seq_len(s, i);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_len(s, i);
        }
    }
    return out;
}

std::vector<std::string> split_lines(std::string_view s) {
    std::vector<std::string> lines;
    size_t start = 0, i = 0;
    auto cut = [&](size_t end, size_t next) {
        lines.emplace_back(s.substr(start, end - start));
        start = i = next;
    };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\r') {
            cut(i, (i + 1 < s.size() && s[i + 1] == '\n') ? i + 2 : i + 1);
        } else if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
            cut(i, i + 1);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
            cut(i, i + 2);  // NEL
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            cut(i, i + 3);  // LS, PS
        } else {
            ++i;
        }
    }
    if (start < s.size()) lines.emplace_back(s.substr(start));
    return lines;
}

std::string first_chars(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t count = 0; i < s.size() && count < n; ++count) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(s.substr(0, i));
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string fold_name_case(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_seq_len(s, i);
        // Every letter with a mapping here is one or two bytes long.
        if (n != 1 && n != 2) {
            out.append(s.substr(i, n ? n : 1));
            i += n ? n : 1;
            continue;
        }
        char32_t c = static_cast<unsigned char>(s[i]);
        if (n == 2) c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
        append_utf8(out, upper_simple(c));
        i += n;
    }
    return out;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == lower(suffix);
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

namespace detail {

std::string vformat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

}  // namespace detail

}  // namespace novrel
