// The one table of crash rules. Each rule finds its anchors by plain text
// search, then reads the culprit from the line (and a few lines around it)
// with small bounded parsing: no regular expression runs on game output.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>

#include "common/text.h"
#include "doctor/doctor_internal.h"

namespace novrel::doctor::detail {

namespace {

// ---- Small parsing on one line ------------------------------------------------

std::string_view after(std::string_view line, std::string_view marker) {
    // An absent marker and a marker that ends the line both give an empty view, and every reader
    // treats the two alike.
    const auto at = line.find(marker);
    return at == std::string_view::npos ? std::string_view() : line.substr(at + marker.size());
}

bool has(std::string_view line, std::string_view marker) { return line.find(marker) != std::string_view::npos; }

// Keeps the text before the first stop character, or all of it when none is present.
std::string_view until_any(std::string_view s, std::string_view stops) {
    const auto at = s.find_first_of(stops);
    return at == std::string_view::npos ? s : s.substr(0, at);
}

// The text between the first pair of single quotes.
std::string_view quoted(std::string_view s) {
    // With fewer than two quotes the result is empty. "Mod ID: 'geckolib', …" gives "geckolib".
    const auto open = s.find('\'');
    if (open == std::string_view::npos) return {};
    const auto close = s.find('\'', open + 1);
    return close == std::string_view::npos ? std::string_view() : s.substr(open + 1, close - open - 1);
}

// Cuts after the last '/' or '\\', so paths in either style keep only the file's name.
std::string_view file_name(std::string_view path) {
    const auto at = path.find_last_of("/\\");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

// Between 1 and 64 ASCII letters, digits, '_', '-' or '.'. A reading that caught prose, such as
// "Alex's Mobs", is refused.
bool mod_id_like(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

// The name of the first file with one of `suffixes` in the line, without its folder.
std::string_view file_with(std::string_view line, std::initializer_list<std::string_view> suffixes) {
    // A file name is taken back from its suffix to the nearest of these characters, so a path
    // holding spaces keeps only what follows the last space.
    constexpr std::string_view stops = " \t'\"()[]{}<>=,;|*`";
    std::size_t best = std::string_view::npos;
    std::string_view found;
    for (auto suffix : suffixes) {
        // For each suffix only the first occurrence that ends a word counts, then `break` moves to
        // the next suffix. Of all the suffixes, the one found earliest in the line wins. In
        // "a.json5", ".json" is skipped because '5' follows it, and ".json5" is kept.
        for (std::size_t at = line.find(suffix); at != std::string_view::npos; at = line.find(suffix, at + 1)) {
            const std::size_t end = at + suffix.size();
            if (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
                continue;  // ".jar" inside a longer word
            std::size_t begin = at;
            while (begin > 0 && stops.find(line[begin - 1]) == std::string_view::npos) --begin;
            std::string_view name = file_name(line.substr(begin, end - begin));
            // "jar:file:/x/a.jar" and "C:\x\a.jar" keep only the name.
            if (name.size() > suffix.size() && at < best) {
                best = at;
                found = name;
            }
            break;
        }
    }
    return found;
}

std::string_view jar_in(std::string_view line) { return file_with(line, {".jar"}); }

// The last "(...)" of a piece of text, for "Alex's Mobs (alexsmobs)".
std::string_view last_parenthesised(std::string_view s) {
    // The last ')' and the nearest '(' before it. If either is missing, the result is empty.
    const auto close = s.rfind(')');
    if (close == std::string_view::npos) return {};
    const auto open = s.rfind('(', close);
    return open == std::string_view::npos ? std::string_view() : s.substr(open + 1, close - open - 1);
}

// Trims and skips empty and repeated items, so readers pass whatever they parsed without checking
// it first.
void add(std::vector<std::string>& list, std::string_view item) {
    item = trim(item);
    if (item.empty()) return;
    if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

// Calls `fn` on up to `n` lines after the hit's line; stops when it answers false.
template <class Fn>
void each_after(const Hit& hit, int n, Fn fn) {
    // The walk also ends early when next_line finds no further line: the end of the text, or a
    // break more than MAX_LINE away.
    LineRef line = hit.line;
    for (int i = 0; i < n && next_line(hit.text, line); ++i)
        if (!fn(view(hit.text, line))) return;
}

// Walks backwards, nearest line first. It stops at the text's start or at a line whose start was
// cut.
template <class Fn>
void each_before(const Hit& hit, int n, Fn fn) {
    LineRef line = hit.line;
    for (int i = 0; i < n && prev_line(hit.text, line); ++i)
        if (!fn(view(hit.text, line))) return;
}

std::string_view line_of(const Hit& hit) { return view(hit.text, hit.line); }

// Blocks in a crash report are indented, so the first line that is not indented ends a block.
bool indented(std::string_view line) { return !line.empty() && (line[0] == '\t' || line[0] == ' '); }

// ---- The rules' readers ----------------------------------------------------------

bool anything(const Hit&, Found&) { return true; }

// Tries the newer phrasing, then the older one. If the number cannot be read, major stays 0 and
// nothing is added. "class file version 61.0" gives 61, reported as Java 17.
bool java_release(const Hit& hit, Found& found) {
    const std::string_view line = line_of(hit);
    std::string_view number = after(line, "class file version ");
    if (number.empty()) number = after(line, "Unsupported major.minor version ");
    int major = 0;
    if (!number.empty()) std::from_chars(number.data(), number.data() + number.size(), major);
    // Class file 52 is Java 8, and each release adds one.
    if (major >= 45 && major < 200) {
        add(found.culprits, "Java " + std::to_string(major - 44));
        add(found.details, format("Version demandée : Java %d (fichier de classe %d).", major - 44, major));
    }
    // The class name up to the next space, slashes turned into dots: "net/foo/Bar" becomes
    // "net.foo.Bar". The anchor alone is enough, so this reader always accepts.
    std::string_view cls = after(line, "UnsupportedClassVersionError: ");
    cls = until_any(cls, " ");
    if (!cls.empty()) {
        std::string dotted(cls);
        std::replace(dotted.begin(), dotted.end(), '/', '.');
        add(found.details, "Classe : " + dotted);
    }
    return true;
}

// 1.20.1: "\tMod ID: 'geckolib', Requested by: 'alexsmobs', Expected range: '[4.2,)', Actual version: '[MISSING]'"
bool dependency_line(std::string_view line, Found& found) {
    // Needs a quoted "Mod ID:" and a "Requested by:". The requester may be missing, in which case
    // "?" is shown. The example above gives "alexsmobs demande geckolib [4.2,) : absent".
    const std::string_view needed = quoted(after(line, "Mod ID: "));
    const std::string_view by = quoted(after(line, "Requested by: "));
    if (needed.empty() || !has(line, "Requested by: ")) return false;
    const std::string_view range = quoted(after(line, "Expected range: "));
    const std::string_view actual = quoted(after(line, "Actual version: "));
    add(found.culprits, needed);
    const std::string missing =
        actual.empty() || actual == "[MISSING]" ? "absent" : "version " + std::string(actual) + " trouvée";
    add(found.details, format("%s demande %s %s : %s", std::string(by.empty() ? "?" : by), std::string(needed),
                              std::string(range.empty() ? "" : range), missing));
    return true;
}

// Each anchor has its own line format, chosen by which anchor hit. Any other anchor is one of the
// block headers.
bool dependencies(const Hit& hit, Found& found) {
    const std::string_view line = line_of(hit);
    if (hit.anchor == "Actual version: '") return dependency_line(line, found);
    if (hit.anchor == "Missing mandatory dependencies: ") {
        // Before 1.19: the missing ids on one line, separated by commas.
        std::string_view rest = trim(after(line, hit.anchor));
        // Splits on commas and trims each id. `found` is new for every hit, so the "absent"
        // details below cover this line's ids only.
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            add(found.culprits, trim(rest.substr(0, comma)));
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
        for (const auto& id : found.culprits) add(found.details, id + " : absent");
        return !found.culprits.empty();
    }
    if (hit.anchor == "Failure message: Mod ") {
        // "Mod alexsmobs requires citadel 1.11.3 or above"
        const std::string_view rest = after(line, hit.anchor);
        const auto req = rest.find(" requires ");
        if (req == std::string_view::npos) return false;
        // Skips the 10 characters of " requires ". The culprit is the first word after it:
        // "citadel" in the example, whose detail reads "alexsmobs demande citadel 1.11.3 or
        // above".
        const std::string_view what = rest.substr(req + 10);
        const std::string_view needed = until_any(what, " ");
        add(found.culprits, needed);
        add(found.details, format("%s demande %s", std::string(trim(rest.substr(0, req))), std::string(what)));
        return true;
    }
    // The header: one indented line per dependency follows.
    each_after(hit, 64, [&](std::string_view next) { return indented(next) && (dependency_line(next, found), true); });
    return true;
}

// Refused without "from mod files: ". The paths after it are split on commas and reduced to file
// names, and the quoted mod id becomes the culprit.
bool duplicate_line(std::string_view line, Found& found) {
    const std::string_view files = after(line, "from mod files: ");
    if (files.empty()) return false;
    add(found.culprits, quoted(after(line, "Mod ID: ")));
    std::string_view rest = files;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        add(found.files, file_name(trim(rest.substr(0, comma))));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return true;
}

bool duplicates(const Hit& hit, Found& found) {
    const std::string_view line = line_of(hit);
    // The culprits are the first module and the word right after " and ".
    if (hit.anchor == "ResolutionException: Modules ") {
        // "Modules a and b export package c to module d": two jars hold the same code.
        const std::string_view rest = after(line, hit.anchor);
        const auto and_at = rest.find(" and ");
        if (and_at == std::string_view::npos) return false;
        add(found.culprits, rest.substr(0, and_at));
        add(found.culprits, until_any(rest.substr(and_at + 5), " "));
        return true;
    }
    // Otherwise the list is on the line itself or on up to 16 indented lines below. Either way the
    // hit is accepted.
    if (duplicate_line(line, found)) return true;
    each_after(hit, 16, [&](std::string_view next) { return indented(next) && (duplicate_line(next, found), true); });
    return true;
}

// The folder lies between "The directory " and " is ". Without " is ", the rest of the line is
// taken. The hit is accepted even when no folder is named.
bool extracted(const Hit& hit, Found& found) {
    const std::string_view line = line_of(hit);
    std::string_view folder = after(line, "The directory ");
    if (!folder.empty()) {
        const auto is = folder.find(" is ");
        folder = file_name(trim(folder.substr(0, is)));
        add(found.culprits, folder);
        add(found.files, folder);
    }
    return true;
}

bool damaged_jar(const Hit& hit, Found& found) {
    std::string_view jar = jar_in(line_of(hit));
    // The jar is often named on the line before ("Unable to derive module
    // descriptor for …") or in the lines after (the stack's "at" lines).
    if (jar.empty()) each_before(hit, 3, [&](std::string_view l) { return (jar = jar_in(l)).empty(); });
    if (jar.empty()) each_after(hit, 3, [&](std::string_view l) { return (jar = jar_in(l)).empty(); });
    add(found.culprits, jar);
    add(found.files, jar);
    return true;
}

// "mixins.epicfight.json", "sodium.mixins.json", "modid-common.mixins.json" -> the mod id.
std::string mod_of_mixin_config(std::string_view config) {
    std::string_view name = config;
    if (name.size() > 5 && name.substr(name.size() - 5) == ".json") name.remove_suffix(5);
    if (name.substr(0, 7) == "mixins.") name.remove_prefix(7);
    for (std::string_view suffix : {".mixins", "-mixins", "_mixins", ".mixin", "-mixin"})
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
            name.remove_suffix(suffix.size());
    name = until_any(name, ".");
    for (std::string_view suffix : {"-common", "-forge", "_forge", "-client", "_client"})
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
            name.remove_suffix(suffix.size());
    return std::string(name);
}

// The mod named in the line wins when it looks like an id. Otherwise the id comes from the mixin
// config's file name. This reader always accepts.
bool mixin(const Hit& hit, Found& found) {
    const std::string_view line = line_of(hit);
    const std::string_view config = file_with(line, {".json"});
    if (!config.empty()) add(found.files, config);
    // "Mixin apply for mod x failed" and "[mixins.x.json:Foo from mod x]" name the mod.
    std::string_view mod = until_any(after(line, "for mod "), " ]");
    if (mod.empty()) mod = until_any(after(line, "from mod "), " ]");
    if (mod_id_like(mod))
        add(found.culprits, mod);
    else if (!config.empty())
        add(found.culprits, mod_of_mixin_config(config));
    return true;
}

bool mod_failed(const Hit& hit, Found& found) {
    const std::string_view line = line_of(hit);
    std::string_view id;
    // "ModID: x, …": the id ends at the first comma or space.
    if (hit.anchor == "ModID: ") {
        id = until_any(after(line, hit.anchor), ", ");
    } else if (hit.anchor == "Failed to load mod ") {
        std::string_view rest = after(line, hit.anchor);
        while (!rest.empty() && (rest[0] == '\'' || rest[0] == '"')) rest.remove_prefix(1);
        id = until_any(rest, " '\"");
    } else if (hit.anchor == " has failed to load correctly") {
        // A crash report's mod block: "Failure message: Name (id) has failed…",
        // its "Mod File:" line just above.
        id = last_parenthesised(line.substr(0, line.find(hit.anchor)));
        // The nearest "Mod File:" jar among the 4 lines above is kept as a file, and the walk
        // stops at the first one found.
        each_before(hit, 4, [&](std::string_view l) {
            const std::string_view jar = jar_in(after(l, "Mod File: "));
            add(found.files, jar);
            return jar.empty();
        });
    } else if (hit.anchor == " encountered an error during the ") {
        id = last_parenthesised(line.substr(0, line.find(hit.anchor)));
    } else {
        // "Caught exception from Alex's Mobs (alexsmobs)"
        id = last_parenthesised(after(line, hit.anchor));
    }
    // Any anchor whose reading gives no valid id is refused, for example a "Failed to create mod
    // instance" line with no parentheses.
    if (!mod_id_like(id)) return false;
    add(found.culprits, id);
    return true;
}

// These ids are never blamed in a suspicion.
bool not_a_culprit(std::string_view id) { return id == "minecraft" || id == "forge" || id == "NONE" || id == "java"; }

bool suspected(const Hit& hit, Found& found) {
    const std::string_view line = line_of(hit);
    if (hit.anchor == "-- MOD " || hit.anchor == "-- Mod loading issue for: ") {
        // "-- MOD alexsmobs --" then "\tMod File: /…/alexsmobs-1.22.8.jar"
        const std::string_view rest = after(line, hit.anchor);
        const std::string_view id = until_any(rest, " ");
        // The id must be followed right after by " --", as in "-- MOD alexsmobs --". Ids of the
        // game itself are refused.
        if (!mod_id_like(id) || not_a_culprit(id) || rest.substr(id.size(), 3) != " --") return false;
        add(found.culprits, id);
        // Up to 6 lines below are searched for the block's "Mod File:" jar, stopping at the first
        // one found.
        each_after(hit, 6, [&](std::string_view next) {
            const std::string_view jar = jar_in(after(next, "Mod File: "));
            add(found.files, jar);
            return jar.empty();
        });
        return true;
    }
    if (hit.anchor == "Mod File: ") {
        const std::string_view jar = jar_in(after(line, hit.anchor));
        // Jars whose names hold "forge-" or "minecraft" are refused, so the game's own files are
        // never listed as suspects.
        if (jar.empty() || has(jar, "forge-") || has(jar, "minecraft")) return false;
        add(found.files, jar);
        return true;
    }
    // "Suspected Mod:" (or "Suspected Mods:") with "Name (id), Version: v" on
    // the same line or on the indented lines under it.
    const auto read = [&](std::string_view entry) {
        // The id is the last parenthesised text before ", Version", so "Alex's Mobs (alexsmobs),
        // Version: 1.22" gives "alexsmobs".
        const std::string_view id = last_parenthesised(entry.substr(0, entry.find(", Version")));
        if (mod_id_like(id) && !not_a_culprit(id)) add(found.culprits, id);
    };
    // The entry may sit on the anchor's own line, after its first colon.
    read(after(line, ":"));
    each_after(hit, 12, [&](std::string_view next) {
        if (!indented(next)) return false;
        // One tab before an entry, two before its details.
        if (next.substr(0, 2) != "\t\t") read(next);
        return true;
    });
    // Refused unless at least one acceptable id was read.
    return !found.culprits.empty();
}

bool config_file(const Hit& hit, Found& found) {
    const auto config_in = [](std::string_view l) {
        return file_with(l, {".toml", ".json5", ".json", ".cfg", ".properties"});
    };
    // The config's name comes from the hit's line, else from the nearest of up to 8 lines above,
    // else from up to 4 lines below. Because the earliest suffix wins in file_with, "a.json5" is
    // kept whole rather than cut at ".json".
    std::string_view name = config_in(line_of(hit));
    // A parser's exception names no file: the lines just before say which.
    if (name.empty()) each_before(hit, 8, [&](std::string_view l) { return (name = config_in(l)).empty(); });
    if (name.empty()) each_after(hit, 4, [&](std::string_view l) { return (name = config_in(l)).empty(); });
    add(found.files, name);
    // "for modid x," names the mod, cut at a space or comma. It is blamed only when it looks like
    // an id. The hit is accepted even with no file found.
    const std::string_view mod = until_any(after(line_of(hit), "for modid "), " ,");
    if (mod_id_like(mod)) add(found.culprits, mod);
    return true;
}

// Driver libraries of the graphics card makers and of Mesa.
bool driver_library(std::string_view name) {
    // Lowercases the name and compares its start with each prefix, so "ATIO6AXX.DLL" matches
    // "atio".
    const std::string n = lower(name);
    for (std::string_view prefix :
         {"atio",   "atig",     "amdx",     "amdvlk", "nvogl",   "nvd3d",  "nvwgf",   "nvcuda",   "libnvidia",
          "ig4icd", "ig7icd",   "ig75icd",  "ig8icd", "ig9icd",  "igxelp", "igc",     "opengl32", "libgl.",
          "libglx", "radeonsi", "iris_dri", "i965",   "nouveau", "swrast", "vulkan-1"})
        if (n.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

bool graphics(const Hit& hit, Found& found) {
    const std::string_view line = line_of(hit);
    // Only the one line after the anchor is read. The library lies between '[' and the first '+'
    // or ']'. The hit is refused unless that library is a driver one, so a crash in any other
    // native library is not read as a graphics fault.
    if (hit.anchor == "Problematic frame:") {
        // The next line: "# C  [atio6axx.dll+0x1a2b3c]"
        bool driver = false;
        each_after(hit, 1, [&](std::string_view next) {
            const std::string_view lib = until_any(after(next, "["), "+]");
            if (driver_library(lib)) {
                driver = true;
                add(found.culprits, lib);
                add(found.files, lib);
            }
            return false;
        });
        return driver;
    }
    // "GLFW error 65542: …" adds the detail "Erreur GLFW 65542". Every other graphics anchor is
    // accepted as it stands.
    const std::string_view glfw = until_any(after(line, "GLFW error "), ":");
    if (!glfw.empty()) add(found.details, "Erreur GLFW " + std::string(glfw));
    return true;
}

bool native_library(const Hit& hit, Found& found) {
    const std::string_view line = line_of(hit);
    // The "no X in java.library.path" form is read first: "no lwjgl in java.library.path" gives
    // "lwjgl". The path check discards any other "no " in the line. After that come "Failed to
    // locate library: ", then the first file with a native suffix.
    std::string_view lib = until_any(after(line, "no "), " ");
    if (lib.empty() || !has(line, " in java.library.path")) lib = trim(after(line, "Failed to locate library: "));
    if (lib.empty()) lib = file_with(line, {".dll", ".so", ".dylib", ".jnilib"});
    add(found.culprits, lib);
    return true;
}

bool ticking(const Hit& hit, Found& found) {
    // The crash report's block follows, one detail per indented line.
    each_after(hit, 14, [&](std::string_view next) {
        if (auto type = after(next, "Entity Type: "); !type.empty()) add(found.culprits, until_any(type, " "));
        if (auto name = after(next, "Name: "); !name.empty() && !has(next, "Entity Name: "))
            add(found.culprits, until_any(name, " /"));
        if (auto at = after(next, "Entity's Exact location: "); !at.empty())
            add(found.details, "Position : " + std::string(trim(at)));
        // "Block location: World: (10,64,-5), …" gives "Position : (10,64,-5)": the text is cut at
        // ')' and the ')' put back.
        if (auto at = after(next, "Block location: World: "); !at.empty() && !has(next, "Entity"))
            add(found.details, "Position : " + std::string(until_any(at, ")")) + ")");
        return indented(next) || next.empty() || has(next, "being ticked") || has(next, "Details:");
    });
    return true;
}

bool missing_class(const Hit& hit, Found& found) {
    // "NoSuchMethodError: 'void net.foo.Bar.baz(int)'" is read as the quoted member, then cut
    // before '(', after the last space and before the last dot, giving "net.foo.Bar". The other
    // anchors take the class as written, and slashes become dots.
    std::string_view what = trim(after(line_of(hit), hit.anchor));
    if (hit.anchor == "NoSuchMethodError: " || hit.anchor == "NoSuchFieldError: ") {
        // "'void net.foo.Bar.baz(int)'": the class is what comes before the member.
        std::string_view member = quoted(what);
        if (member.empty()) member = what;
        member = member.substr(0, member.find('('));
        member = member.substr(member.rfind(' ') == std::string_view::npos ? 0 : member.rfind(' ') + 1);
        const auto dot = member.rfind('.');
        what = dot == std::string_view::npos ? member : member.substr(0, dot);
    }
    std::string cls(until_any(what, " :'"));
    std::replace(cls.begin(), cls.end(), '/', '.');
    add(found.culprits, cls);
    return true;
}

bool loader_piece(const Hit& hit, Found& found) {
    // The culprit is the first word after the anchor: "Could not find or load main class a.b.Main"
    // gives "a.b.Main". The hit is always accepted.
    const std::string_view rest = trim(after(line_of(hit), hit.anchor));
    add(found.culprits, until_any(rest, " ,"));
    return true;
}

bool held_file(const Hit& hit, Found& found) {
    const std::string_view line = line_of(hit);
    // The path ends at the first ": " and keeps only the file name. The other anchors of this rule
    // name no file and still count.
    std::string_view path = after(line, "AccessDeniedException: ");
    if (path.empty()) path = after(line, "FileSystemException: ");
    // "C:\…\latest.log: The process cannot access the file …"
    const auto colon = path.find(": ");
    path = trim(colon == std::string_view::npos ? path : path.substr(0, colon));
    path = until_any(path, "\t");
    if (!path.empty()) add(found.files, file_name(path));
    return true;
}

}  // namespace

// ---- The table -----------------------------------------------------------------

const std::vector<Rule>& rules() {
    // Built on the first call and reused afterwards. Each rule's anchors are searched in every
    // piece of evidence, and its position in this list decides which rule wins when several match.
    static const std::vector<Rule> table = {
        {Kind::heap_reserve,
         {"Could not reserve enough space for", "Invalid maximum heap size",
          "Initial heap size set to a larger value than the maximum heap size"},
         anything,
         "Trop de mémoire demandée pour ce PC",
         "Java n'a pas pu réserver la mémoire demandée : baisse « Mémoire allouée » dans Réglages (ou prends la valeur "
         "proposée ci-dessous), puis relance.",
         Action::memory},
        {Kind::java_version,
         {"compiled by a more recent version of the Java Runtime", "UnsupportedClassVersionError",
          "Unsupported major.minor version"},
         java_release,
         "Mauvaise version de Java",
         "Un fichier du jeu demande une autre version de Java que celle utilisée : lance « Réparer l'installation » "
         "pour remettre la bonne.",
         Action::repair},
        {Kind::incomplete_loader,
         {"Could not find or load main class", "Failed to find Minecraft resource version",
          "Failed to find system mod: ", "FindException: Module "},
         loader_piece,
         "Installation de Forge incomplète",
         "Forge n'est pas installé en entier : lance « Réparer l'installation ».",
         Action::repair},
        {Kind::missing_dependency,
         {"Missing or unsupported mandatory dependencies:", "Unsupported installed optional dependencies:",
          "Missing mandatory dependencies: ", "Actual version: '", "Failure message: Mod "},
         dependencies,
         "Un mod a besoin d'un autre mod",
         "Il manque un mod, ou un mod n'est pas à la bonne version. Si tu as ajouté un mod toi-même, retire-le ; sinon "
         "lance « Réparer l'installation » et préviens le staff.",
         Action::repair},
        {Kind::duplicate_mod,
         {"Found duplicate mods", "DuplicateModsFoundException", "from mod files: ", "ResolutionException: Modules "},
         duplicates,
         "Un mod est installé en double",
         "Le même mod est présent deux fois dans le dossier mods. Retire le fichier en trop (garde celui du serveur), "
         "puis relance.",
         Action::none},
        {Kind::extracted_jar,
         {"mod file extracted", "extracted mod file", "was extracted from a jar"},
         extracted,
         "Un mod a été décompressé",
         "Un mod a été extrait de son fichier .jar dans le dossier mods. Supprime ce dossier : les mods restent en "
         "fichiers .jar.",
         Action::none},
        {Kind::corrupt_jar,
         {"zip END header not found", "ZipException", "invalid CEN header", "Invalid module name",
          "Unable to derive module descriptor for ", "digest error for ", "Invalid signature file digest",
          "error in opening zip file", "Invalid or corrupt jarfile"},
         damaged_jar,
         "Un fichier du jeu est abîmé",
         "Un fichier .jar est abîmé ou a été modifié : lance « Réparer l'installation » pour le télécharger à nouveau.",
         Action::repair},
        {Kind::bad_config,
         {"Failed loading config file ", "Failed to load config file ", "ParsingException", "Failed to load config "},
         config_file,
         "Fichier de configuration illisible",
         "Un fichier de configuration de mod est abîmé (souvent après un arrêt brutal du PC). Réinitialise-le : "
         "l'ancien "
         "reste à côté, et un neuf est écrit au prochain lancement.",
         Action::reset_file},
        {Kind::native_missing,
         {"UnsatisfiedLinkError", " in java.library.path",
          "Failed to locate library: ", "[LWJGL] Failed to load a library", "Can't load library"},
         native_library,
         "Bibliothèque native introuvable",
         "Une bibliothèque native du jeu n'a pas pu être chargée : lance « Réparer l'installation ». Si ça continue, "
         "vérifie que ton antivirus ne la bloque pas.",
         Action::repair},
        {Kind::file_in_use,
         {"being used by another process", "fichier est utilis", "AccessDeniedException: "},
         held_file,
         "Fichier bloqué par un autre programme",
         "Un fichier du jeu est tenu ou refusé par le système (un autre jeu ouvert, un antivirus, une synchronisation "
         "en ligne). Ferme les autres programmes, vérifie ton antivirus, puis relance ; si ça continue, redémarre le "
         "PC.",
         Action::none},
        {Kind::oom,
         {"OutOfMemoryError", "GC overhead limit exceeded", "insufficient memory for the Java Runtime Environment",
          "Native memory allocation (malloc) failed", "Native memory allocation (mmap) failed", "Out of Memory Error"},
         anything,
         "Le jeu a manqué de mémoire",
         "Le jeu a manqué de mémoire : augmente « Mémoire allouée » dans Réglages (ou prends la valeur proposée "
         "ci-dessous), ferme les autres programmes, puis relance.",
         Action::memory},
        {Kind::mixin,
         {"Mixin apply for mod ", "Mixin apply failed", "MixinApplyError", "InvalidInjectionException",
          "Critical injection failure", "MixinTransformerError"},
         mixin,
         "Un mod n'a pas pu modifier le jeu",
         "Un mod n'a pas pu s'appliquer au jeu (mixin) : il ne va sans doute pas avec un autre mod ou avec cette "
         "version. Si tu l'as ajouté toi-même, retire-le ; sinon envoie le rapport au staff.",
         Action::none},
        {Kind::mod_load_crash,
         {"Caught exception from ", "Failed to create mod instance", "ModID: ", " encountered an error during the ",
          " has failed to load correctly", "Failed to load mod "},
         mod_failed,
         "Un mod a planté au chargement",
         "Ce mod n'a pas pu se charger : lance « Réparer l'installation » ; si ça continue, envoie le rapport au "
         "staff.",
         Action::repair},
        {Kind::ticking,
         {"Ticking entity", "Ticking block entity", "Entity being ticked", "Block entity being ticked"},
         ticking,
         "Un élément du monde fait planter le jeu",
         "Une entité ou un bloc du monde plante à chaque mise à jour. Envoie le rapport au staff avec la position "
         "indiquée : il peut le retirer du serveur.",
         Action::none},
        {Kind::graphics_driver,
         {"Problematic frame:", "GLFW error", "Pixel format not accelerated", "does not appear to support OpenGL",
          "aka.ms/mcdriver", "ShaderCompileException", "Shader compilation failed", "graphics driver"},
         graphics,
         "Problème de pilote graphique",
         "Le pilote graphique ou OpenGL pose problème : mets à jour le pilote de ta carte graphique, puis relance. Si "
         "les "
         "shaders sont activés, désactive-les.",
         Action::disable_shaders},
        {Kind::suspected_mod,
         {"Suspected Mod", "-- MOD ", "-- Mod loading issue for: ", "Mod File: "},
         suspected,
         "Mod soupçonné par le rapport",
         "Le rapport de plantage du jeu soupçonne ce mod. Si tu l'as ajouté toi-même, retire-le ; sinon envoie le "
         "rapport au staff.",
         Action::none},
        {Kind::class_mismatch,
         {"NoClassDefFoundError: ", "NoSuchMethodError: ", "NoSuchFieldError: ", "AbstractMethodError: ",
          "IncompatibleClassChangeError: "},
         missing_class,
         "Des mods ne vont pas ensemble",
         "Un mod cherche une classe ou une méthode qu'un autre n'a pas : leurs versions ne vont pas ensemble. Si tu as "
         "ajouté ou mis à jour un mod toi-même, retire-le ; sinon lance « Réparer l'installation ».",
         Action::repair},
    };
    return table;
}

// Kinds with a text rule also fall into the default branch here. diagnose asks for it only for
// none, exit_code_only and unknown.
Wording wording(Kind kind) {
    switch (kind) {
        case Kind::none:
            return {"Partie terminée", "Le jeu s'est arrêté normalement."};
        case Kind::exit_code_only:
            return {"Le jeu s'est arrêté sans message",
                    "Le jeu s'est arrêté avec une erreur sans rien écrire de plus : copie le rapport et envoie-le au "
                    "staff."};
        default:
            return {"Cause non reconnue", "Copie le rapport et envoie-le au staff."};
    }
}

// The int's bits are compared as unsigned, so the negative value that whole gives for 3221225477
// matches its code here. The pointer refers to a static entry that lives for the whole program.
// Unlisted codes, 0 among them, give nullptr.
const ExitCodeMeaning* exit_code_meaning(int code) {
    static constexpr std::string_view NATIVE_TITLE = "Le jeu a planté dans un composant natif";
    static constexpr std::string_view NATIVE_ADVICE =
        "Java a planté hors du jeu lui-même, le plus souvent dans le pilote graphique ou un logiciel qui s'affiche "
        "par-dessus le jeu. Mets à jour le pilote graphique, ferme ces logiciels, puis relance.";
    static constexpr std::string_view MEMORY_TITLE = "Le PC a manqué de mémoire";
    static constexpr std::string_view MEMORY_ADVICE =
        "Windows n'avait plus de mémoire à donner au jeu : ferme les autres programmes et baisse « Mémoire allouée » "
        "(ou prends la valeur proposée ci-dessous), puis relance.";
    // Several codes share one title and advice and differ only in the action the crash panel
    // offers.
    static const std::array<ExitCodeMeaning, 7> table = {{
        {0xC0000005u, NATIVE_TITLE, NATIVE_ADVICE, Action::disable_shaders},  // access violation
        {0xC0000409u, NATIVE_TITLE, NATIVE_ADVICE, Action::disable_shaders},  // stack buffer overrun (fail fast)
        {0xC0000374u, NATIVE_TITLE, NATIVE_ADVICE, Action::disable_shaders},  // heap corruption
        {0xC00000FDu, NATIVE_TITLE, NATIVE_ADVICE, Action::none},             // stack overflow
        {0xC0000017u, MEMORY_TITLE, MEMORY_ADVICE, Action::memory},           // no memory
        {0xC000012Du, MEMORY_TITLE, MEMORY_ADVICE, Action::memory},           // commitment limit (page file)
        // What the game itself ends with when it stopped answering or was cut off.
        {0xCFFFFFFFu, "Le jeu a été arrêté brutalement",
         "Le jeu s'est arrêté sans message, le plus souvent faute de mémoire ou à cause du pilote graphique. Ferme les "
         "autres programmes, vérifie « Mémoire allouée », mets à jour le pilote graphique, puis relance.",
         Action::none},
    }};
    const auto bits = static_cast<unsigned>(code);
    for (const auto& meaning : table)
        if (meaning.code == bits) return &meaning;
    return nullptr;
}

}  // namespace novrel::doctor::detail
