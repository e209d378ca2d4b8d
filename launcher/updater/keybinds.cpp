/*
 * Reads and edits the "key_" lines of options.txt for the page, answering a JSON object with "ok"
 * and either data or a French error text. The get call reads without the lock. Set and reset
 * refuse while the game runs, and hold the caller's lock across reading the file, changing it and
 * rewriting it atomically. Lines are read with undecodable bytes replaced, and written back joined
 * by EOL with one at the end.
 */
#include "updater/keybinds.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <regex>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "log/log.h"

namespace novrel::updater {

namespace {

const log::Logger logger("novrel.updater");

const char* const ABSENT = "options.txt absent : lance le jeu une première fois, les touches apparaîtront ensuite.";
const char* const UNREADABLE = "options.txt illisible : ";
const char* const INVALID = "Touche invalide.";
const char* const RUNNING = "Ferme le jeu avant de modifier les touches.";
const char* const NOT_WRITTEN = "options.txt non écrit : ";

// The file's lines, undecodable bytes replaced. Throws std::system_error
// with the system's description.
std::vector<std::string> read_lines(const fs::path& file) {
    // Cleared so that a value left over from an earlier call is not reported; when the stream
    // fails without setting errno, EIO is reported instead.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : EIO, std::generic_category());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::system_error(errno ? errno : EIO, std::generic_category());
    return split_lines(utf8_replace_invalid(bytes));
}

void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += EOL;
    }
    write_file_atomic(file, text);
}

std::string describe(const std::exception& e) {
    // A system error gives only its code's message, without the text that what() adds.
    if (auto* se = dynamic_cast<const std::system_error*>(&e)) return se->code().message();
    return e.what();
}

Json refusal(std::string error) { return {{"ok", false}, {"error", std::move(error)}}; }

bool is_binding(const std::string& line) { return line.rfind("key_", 0) == 0 && line.find(':') != std::string::npos; }

// The argument as text: absent gives "", a number its decimal text.
std::string as_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    // A number or boolean becomes its JSON text, e.g. 5 gives "5" and true gives "true", which the
    // validators then judge like any other text.
    return dump_json(v);
}

}  // namespace

bool valid_keybind_name(std::string_view name) {
    static const std::regex re(R"([A-Za-z0-9_.\-]+)");
    return name.size() <= KEYBIND_NAME_MAX && std::regex_match(name.begin(), name.end(), re);
}

bool valid_keybind_value(std::string_view value) {
    // Accepts e.g. "key.keyboard.space" or "key.mouse.left:SHIFT"; capital letters inside the key
    // name fail.
    static const std::regex re(R"(key\.(keyboard|mouse)\.[a-z0-9.]+(:(CONTROL|SHIFT|ALT))?)");
    return value.size() <= KEYBIND_VALUE_MAX && std::regex_match(value.begin(), value.end(), re);
}

Json get_keybinds(const fs::path& options_file, bool running) {
    std::error_code ec;
    // An error while checking counts as a missing file.
    if (!fs::exists(options_file, ec)) return refusal(ABSENT);
    std::vector<std::string> lines;
    try {
        lines = read_lines(options_file);
    } catch (const std::exception& e) {
        return refusal(UNREADABLE + describe(e));
    }
    Json keys = Json::object();
    for (const auto& line : lines) {
        if (!is_binding(line)) continue;
        size_t colon = line.find(':');
        // "key_key.jump:key.keyboard.space" gives action "key.jump" and key "key.keyboard.space";
        // the name ends at the first colon, so the key may itself contain colons.
        keys[line.substr(4, colon - 4)] = line.substr(colon + 1);  // a later line wins, first place kept
    }
    return {{"ok", true}, {"keys", keys}, {"running", running}};
}

Json set_keybind(const fs::path& options_file, const Json& name_arg, const Json& value_arg, bool running,
                 std::mutex& lock) {
    // Both texts are cut to their limits before they are checked.
    std::string name = first_chars(as_text(name_arg), KEYBIND_NAME_MAX);
    std::string value = first_chars(as_text(value_arg), KEYBIND_VALUE_MAX);
    if (!valid_keybind_name(name) || !valid_keybind_value(value)) return refusal(INVALID);
    // Checked after validation, so bad input gets INVALID even while the game runs.
    if (running) return refusal(RUNNING);
    try {
        std::lock_guard guard(lock);
        std::vector<std::string> lines;
        std::error_code ec;
        // A missing file starts from no lines, so the write creates options.txt holding just this
        // binding.
        if (fs::exists(options_file, ec)) lines = read_lines(options_file);
        const std::string prefix = "key_" + name + ":";
        const std::string line = prefix + value;
        bool replaced = false;
        // The prefix includes the colon, so "key_key.jump:" does not match "key_key.jumpx:"; every
        // duplicate line of the action is replaced.
        for (auto& l : lines)
            if (l.rfind(prefix, 0) == 0) {
                l = line;
                replaced = true;
            }
        if (!replaced) lines.push_back(line);
        fs::create_directories(options_file.parent_path());
        write_lines(options_file, lines);
    } catch (const std::exception& e) {
        return refusal(NOT_WRITTEN + describe(e));
    }
    logger.info("Touche %s -> %s", name, value);
    return {{"ok", true}};
}

Json reset_keybinds(const fs::path& options_file, bool running, std::mutex& lock) {
    if (running) return refusal(RUNNING);
    try {
        std::lock_guard guard(lock);
        std::error_code ec;
        // A missing file is not created; the answer is zero removed.
        if (!fs::exists(options_file, ec)) return {{"ok", true}, {"removed", 0}};
        std::vector<std::string> kept;
        int removed = 0;
        for (auto& l : read_lines(options_file)) {
            // Any line starting with "key_" is dropped, even one without a colon that get_keybinds
            // would not list.
            if (l.rfind("key_", 0) == 0)
                ++removed;
            else
                kept.push_back(std::move(l));
        }
        write_lines(options_file, kept);
        return {{"ok", true}, {"removed", removed}};
    } catch (const std::exception& e) {
        return refusal(NOT_WRITTEN + describe(e));
    }
}

}  // namespace novrel::updater
