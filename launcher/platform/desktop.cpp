/*
 * Builds, for each system, the command lines that open a folder or an address and that feed the
 * clipboard, turning text into UTF-16LE for Windows' clip. copy_text runs that clipboard command
 * through run_program with the converted bytes as its input, and judges success from the run
 * result.
 */
#include "platform/desktop.h"
#include "platform/process.h"

#include "common/path_text.h"
#include "common/text.h"

namespace novrel::desktop {

std::vector<std::string> folder_opener(Os os, const fs::path& path) {
    const char* program = os == Os::Windows ? "explorer" : os == Os::Mac ? "open" : "xdg-open";
    return {program, path_text(path)};
}

// Only Mac is told apart here; every other system value gets xdg-open.
std::vector<std::string> browser_opener(Os os, const std::string& url) {
    return {os == Os::Mac ? "open" : "xdg-open", url};
}

std::vector<std::string> clipboard_program(Os os) {
    if (os == Os::Windows) return {"clip"};
    if (os == Os::Mac) return {"pbcopy"};
    return {"xclip", "-selection", "clipboard"};
}

std::string clipboard_input(Os os, std::string_view text) {
    return os == Os::Windows ? utf16le(text) : std::string(text);
}

std::string utf16le(std::string_view utf8) {
    std::string valid = utf8_replace_invalid(utf8);
    std::string out;
    out.reserve(valid.size() * 2);
    // Little-endian: the low byte of each 16-bit unit goes first.
    auto unit = [&](unsigned u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (size_t i = 0; i < valid.size();) {
        auto c = static_cast<unsigned char>(valid[i]);
        unsigned cp;
        size_t n;
        // The lead byte sets the sequence length and keeps its payload bits. Continuation bytes
        // are read without checks, so `valid` must already be well-formed UTF-8.
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            n = 2;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            n = 3;
        } else {
            cp = c & 0x07;
            n = 4;
        }
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += n;
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives the units 0xD800|0x3D = 0xD83D and
        // 0xDC00|0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

bool copy_text(std::string_view text, double timeout_s) {
    Os os = current_os();
    RunResult r = run_program(clipboard_program(os), clipboard_input(os, text), timeout_s);
    // The copy fails if the command never started, was stopped at the time-out, or exited with a
    // non-zero status.
    return r.started && !r.timed_out && r.exit_code == 0;
}

}  // namespace novrel::desktop
