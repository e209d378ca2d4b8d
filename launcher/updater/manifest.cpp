/*
 * Turns the fetched manifest JSON into FileEntry lists, reading each field so that a wrong JSON
 * type counts as absent, and keeps only entries whose name passes _safe_rel. _safe_rel splits a
 * name at "/" and refuses any part that climbs, names a drive, or cannot be created on Windows, so
 * an accepted name stays a plain path below its folder. folder_path maps each folder key to its
 * directory.
 */
#include "updater/manifest.h"
#include "updater/manifest_internal.h"

#include <vector>

#include "common/files.h"
#include "common/text.h"

namespace novrel::updater {

fs::path folder_path(const Folder& folder, const config::Paths& paths) {
    // Mods use the configured mods folder, datapacks a fixed folder; any other key is a subfolder
    // of that name, e.g. "tacz".
    if (folder.key == "mods") return paths.mods_dir;
    if (folder.key == "datapacks") return paths.minecraft_dir / "moonlight-global-datapacks";
    return paths.minecraft_dir / std::string(folder.key);
}

bool _matches_pattern(std::string_view name, std::string_view pattern, bool ignore_case) {
    // Only "*.ext" patterns exist in the folder table.
    std::string_view suffix = pattern.substr(1);
    if (ignore_case) return ends_with_ci(name, suffix);
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

namespace {

bool is_drive(std::string_view component) {
    // A part such as "C:" or "c:x" would turn the path into a drive path on Windows.
    return component.size() >= 2 && component[1] == ':' &&
           ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

// Windows strips trailing dots and blanks from each component, so "..." or
// ".. " would climb like "..".
bool only_dots_and_blanks(std::string_view component) {
    return component.find_first_not_of(". ") == std::string_view::npos;
}

// Names Windows reserves for devices, with or without an extension ("NUL",
// "com1.txt"), and names ending in a dot or a blank, which it trims: such a
// file cannot be created there, or lands under another name.
bool unusable_on_windows(std::string_view component) {
    if (component.back() == '.' || component.back() == ' ') return true;
    // The stem runs up to the first dot, lower-cased and with trailing blanks cut: "COM1 .txt"
    // gives "com1", and "nul.tar.gz" gives "nul".
    std::string stem = lower(component.substr(0, component.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (stem == device) return true;
    // Passes only "com" or "lpt" followed by one digit or one superscript; each superscript is two
    // UTF-8 bytes.
    if (stem.size() >= 4 && (stem.starts_with("com") || stem.starts_with("lpt"))) {
        std::string_view number = std::string_view(stem).substr(3);
        if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
        if (number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3") return true;  // ¹ ² ³
    }
    return false;
}

// The tolerant reads behind FileEntry and Manifest: a value of the wrong JSON
// type counts as absent.
std::string entry_text(const Json& entry, std::string_view key) {
    if (!entry.is_object()) return {};
    auto it = entry.find(std::string(key));
    if (it == entry.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::int64_t entry_size(const Json& entry) {
    if (!entry.is_object()) return 0;
    auto it = entry.find("size");
    if (it == entry.end()) return 0;
    if (it->is_number_integer() || it->is_number_unsigned()) {
        auto v = it->get<std::int64_t>();
        // Negative integers read as 0, the same as unknown.
        return v > 0 ? v : 0;
    }
    if (it->is_number_float()) {
        double v = it->get<double>();
        // 1024.7 gives 1024; the 9e18 bound keeps the cast under the int64 maximum, about 9.22e18.
        return v > 0 && v < 9.0e18 ? static_cast<std::int64_t>(v) : 0;
    }
    return 0;
}

// A value of another type than text never equals a digest.
std::string entry_sha1(const Json& entry) {
    if (!entry.is_object()) return {};
    auto it = entry.find("sha1");
    if (it == entry.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    // E.g. 123 becomes "invalid:123", which never equals a hex digest.
    return "invalid:" + it->dump();
}

std::string scalar_text_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float() || value.is_boolean())
        return value.dump();
    return {};
}

// "" for absent, null, empty or 0.
std::string amorces_version_text(const Json& manifest) {
    if (!manifest.is_object()) return {};
    auto it = manifest.find("amorces_version");
    if (it == manifest.end() || it->is_null()) return {};
    // true gives "true" and false gives "", the same as absent.
    if (it->is_boolean()) return it->get<bool>() ? "true" : "";
    if (it->is_number()) {
        // 0 and 0.0 give ""; 2 gives "2".
        if (it->get<double>() == 0) return {};
        return it->dump();
    }
    return scalar_text_of(*it);
}

}  // namespace

std::optional<fs::path> _safe_rel(std::string_view name) {
    if (name.empty()) return std::nullopt;
    // Control characters, DEL and backslashes refuse the whole name, as does a leading "/".
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\') return std::nullopt;
    if (name.front() == '/') return std::nullopt;
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The loop runs one step past the last "/", so the final part is read too. Example:
    // "mods//a.jar/" gives "mods" and "a.jar", "a/../b" fails on "..", and "." alone leaves no
    // part and fails.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        start = end + 1;
        // Skipped before the dots test, which would otherwise refuse a harmless ".".
        if (part.empty() || part == ".") continue;
        if (only_dots_and_blanks(part) || is_drive(part) || unusable_on_windows(part)) return std::nullopt;
        parts.push_back(part);
    }
    if (parts.empty()) return std::nullopt;
    try {
        fs::path rel;
        for (auto part : parts) rel /= path_from_text(part);
        return rel;
    } catch (const std::exception&) {
        return std::nullopt;  // not convertible to a native name
    }
}

const Json& manifest_list(const Json& manifest, std::string_view key) {
    // A static empty array lets a missing list be returned by reference like a real one.
    static const Json empty = Json::array();
    if (!manifest.is_object()) return empty;
    auto it = manifest.find(std::string(key));
    if (it == manifest.end() || !it->is_array()) return empty;
    return *it;
}

std::string scalar_text(const Json& value) { return scalar_text_of(value); }

std::string_view kind_key(Kind kind) {
    switch (kind) {
        case Kind::Mods:
            return "mods";
        case Kind::Shaderpacks:
            return "shaderpacks";
        case Kind::Datapacks:
            return "datapacks";
        case Kind::Tacz:
            return "tacz";
        case Kind::Configs:
            return "configs";
        case Kind::Amorces:
            return "amorces";
    }
    // Reached only for a value outside the enum.
    return {};
}

std::optional<FileEntry> FileEntry::from_json(const Json& entry, Kind kind) {
    FileEntry e;
    e.name = entry_text(entry, "name");
    auto rel = _safe_rel(e.name);
    // An unusable name drops the whole entry before any other field is read.
    if (!rel) return std::nullopt;
    e.kind = kind;
    e.rel = std::move(*rel);
    e.url = entry_text(entry, "url");
    e.sha1 = entry_sha1(entry);
    e.size = entry_size(entry);
    return e;
}

Manifest::Manifest(Json document) : json(std::move(document)) {
    for (Kind kind : KINDS) {
        // Lists are indexed by the enum's value, so list(kind) finds them in KINDS order.
        auto& list = lists[static_cast<size_t>(kind)];
        for (const Json& element : manifest_list(json, kind_key(kind)))
            if (auto entry = FileEntry::from_json(element, kind)) list.push_back(std::move(*entry));
    }
    amorces_version = amorces_version_text(json);
    if (json.is_object())
        if (auto it = json.find("forge_version"); it != json.end() && it->is_string())
            forge_version = it->get<std::string>();
}

}  // namespace novrel::updater
