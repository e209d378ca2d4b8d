// The desktop around the launcher: the folder opener, the web browser and the
// clipboard. The rules per system are plain functions of the system, so every
// system's rules are tested here; the effects live in the per-OS files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_info.h"

namespace novrel::desktop {

namespace fs = std::filesystem;

// {"explorer" | "open" | "xdg-open", path}: the path is one argument.
std::vector<std::string> folder_opener(Os os, const fs::path& path);
// The browser opener of the systems that use a program for it.
std::vector<std::string> browser_opener(Os os, const std::string& url);
std::vector<std::string> clipboard_program(Os os);
// What the clipboard program reads: UTF-16LE without BOM for "clip", UTF-8 elsewhere.
std::string clipboard_input(Os os, std::string_view text);
// UTF-8 to UTF-16LE bytes; invalid sequences become U+FFFD.
std::string utf16le(std::string_view utf8);

inline constexpr double CLIPBOARD_TIMEOUT_S = 5.0;

// Starts the folder opener without waiting; false when it cannot be started.
bool open_folder(const fs::path& path);
// Opens `url` in the default browser without waiting; false when nothing started.
bool open_browser(const std::string& url);
// Runs the clipboard program with `text`; true when it ended with status 0
// within `timeout_s` (it is stopped after that).
bool copy_text(std::string_view text, double timeout_s = CLIPBOARD_TIMEOUT_S);

}  // namespace novrel::desktop
