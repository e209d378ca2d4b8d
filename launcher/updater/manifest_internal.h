// The manifest's own helpers, shared between the updater's files and with
// its tests. Nothing outside this module includes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "updater/manifest.h"

namespace novrel::updater {

// Whether `name` matches a "*.ext" pattern; letter case is ignored on Windows.
#ifdef _WIN32
inline constexpr bool PATTERN_IGNORES_CASE = true;
#else
inline constexpr bool PATTERN_IGNORES_CASE = false;
#endif
bool _matches_pattern(std::string_view name, std::string_view pattern, bool ignore_case = PATTERN_IGNORES_CASE);

// A manifest "name" as a relative path under its folder, or nothing when it
// could lead elsewhere: empty, rooted, a drive or UNC prefix, a ".." (or a
// component of only dots and blanks, which Windows folds into ".."), a
// backslash, a NUL or another control character; also a component Windows
// cannot create (a device name such as "CON" or "nul.txt", or one ending in a
// dot or a blank), so that every system refuses the same names. "."
// components are dropped.
std::optional<fs::path> _safe_rel(std::string_view name);

}  // namespace novrel::updater
