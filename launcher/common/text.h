// Text helpers: line breaks, UTF-8 repair, case and trimming.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace novrel {

// The platform's line break, used for every text file the launcher writes.
#ifdef _WIN32
inline constexpr std::string_view EOL = "\r\n";
#else
inline constexpr std::string_view EOL = "\n";
#endif

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view s);

// Splits at LF, CR LF, a lone CR and the other Unicode line breaks (VT, FF,
// FS, GS, RS, NEL, LS, PS), like a universal-newline reader. A final line
// break does not start an empty line.
std::vector<std::string> split_lines(std::string_view s);

// The first `n` characters (code points) of UTF-8 text; never splits a sequence.
std::string first_chars(std::string_view s, size_t n);

// Joins with `sep`.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// ASCII lower case.
std::string lower(std::string_view s);

// Upper case as Windows compares file names (each character's simple
// uppercase mapping, no normalization), for the scripts a file name here
// uses: ASCII, Latin-1 Supplement, Latin Extended-A, Greek and Cyrillic
// (U+0400 to U+04FF). Characters elsewhere and invalid bytes stay as they are.
std::string fold_name_case(std::string_view utf8);
bool ends_with_ci(std::string_view s, std::string_view suffix);

// Without blanks (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view s);

// printf-style formatting; std::string arguments are accepted as %s.
namespace detail {
std::string vformat(const char* fmt, ...);
template <class T>
decltype(auto) fmt_arg(const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_pointer_v<T>)
        return std::string(std::string_view(v));
    else
        return v;
}
template <class T>
auto c_arg(const T& v) {
    if constexpr (std::is_same_v<T, std::string>)
        return v.c_str();
    else
        return v;
}
}  // namespace detail

template <class... Args>
std::string format(const char* fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return fmt;
    } else {
        auto call = [&](const auto&... converted) { return detail::vformat(fmt, detail::c_arg(converted)...); };
        return call(detail::fmt_arg(args)...);
    }
}

}  // namespace novrel
