/*
 * Loads, reads and writes the player's settings map. load_settings_protected reads the file
 * through read_stored, which gives an empty object for any damaged file, lays its keys over
 * DEFAULT_SETTINGS, then migrates and normalises "shaders", "token" and "graphics"; load_settings
 * also turns the token back into clear text. Settings gives typed reads that check each key's kind
 * against the table and fall back to its default. save_settings protects the token, lays the map
 * out with write_value and writes it atomically through a .tmp file before restricting the file to
 * its owner.
 */
#include "settings/settings.h"

#include <algorithm>
#include <stdexcept>

#include "common/files.h"
#include "common/text.h"
#include "config/config.h"
#include "secret/secret.h"

namespace novrel::config {

namespace {

std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The stored object, or an empty one for anything a player's editor or a
// crash could have left: missing, not UTF-8, not JSON, BOM, not an object.
Json read_stored(const fs::path& file) {
    auto bytes = read_file(file);
    if (!bytes || !is_valid_utf8(*bytes)) return Json::object();
    // nlohmann skips a byte-order mark; the file format forbids it.
    if (bytes->rfind("\xEF\xBB\xBF", 0) == 0) return Json::object();
    Json parsed = parse_json_limited(*bytes, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
    return parsed;
}

// Files from before the "shaders" key: a pack picked by hand keeps shaders on.
void _migrate_shaders(const Json& stored, Json& settings) {
    // Once the key exists, the player's own choice is kept.
    if (stored.contains("shaders")) return;
    std::string pack = stored.contains("shader_pack") ? text_or_empty(stored["shader_pack"]) : "";
    // For example "Pack.ZIP" gives true, while an empty or missing pack gives false.
    settings["shaders"] = ends_with_ci(pack, ".zip");
}

// Python-style indent=2 layout for nested values, with our line break.
void write_value(std::string& out, const Json& v, int depth) {
    const bool container = v.is_object() || v.is_array();
    if (!container || v.empty()) {
        out += dump_json(v);
        return;
    }
    // Children sit at (depth + 1) * 2 spaces and the closing bracket at depth * 2, so at depth 0
    // that is two spaces and none.
    const std::string inner(static_cast<size_t>(depth + 1) * 2, ' ');
    out += v.is_object() ? "{" : "[";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
        // The comma goes before the line break of each later element, so the last element has
        // none.
        if (!first) out += ",";
        first = false;
        out += EOL;
        out += inner;
        if (v.is_object()) {
            out += dump_json(Json(it.key()));
            out += ": ";
        }
        write_value(out, it.value(), depth + 1);
    }
    out += EOL;
    out += std::string(static_cast<size_t>(depth) * 2, ' ');
    out += v.is_object() ? "}" : "]";
}

}  // namespace

const Json& DEFAULT_SETTINGS() {
    static const Json defaults = [] {
        Json map = Json::object();
        for (const auto& key : SETTINGS_TABLE) map[std::string(key.name)] = key.default_value();
        return map;
    }();
    return defaults;
}

Settings::Settings() : map_(DEFAULT_SETTINGS()) {}

Settings::Settings(Json map) : map_(std::move(map)) {
    if (!map_.is_object()) throw std::invalid_argument("settings: objet JSON attendu");
}

// A key present in the map wins even when its value is null or of the wrong type. The static null
// keeps the returned reference valid for keys outside the table.
const Json& Settings::stored(std::string_view key) const {
    static const Json absent;
    const std::string name(key);
    auto it = map_.find(name);
    if (it != map_.end()) return *it;
    const Json& defaults = DEFAULT_SETTINGS();
    auto fallback = defaults.find(name);
    return fallback != defaults.end() ? *fallback : absent;
}

void Settings::put(std::string_view key, Json value) { map_[std::string(key)] = std::move(value); }

namespace {

const SettingKey& of_kind(std::string_view name, Kind kind) {
    const SettingKey& key = setting(name);
    if (key.kind != kind) throw std::logic_error("réglage lu sous un autre type : " + std::string(name));
    return key;
}

}  // namespace

long long Settings::whole(std::string_view name) const {
    const SettingKey& key = of_kind(name, Kind::Whole);
    auto n = to_whole(stored(name));
    if (!n) throw std::invalid_argument(format("Réglage %s : nombre entier attendu", std::string(name)));
    // With bounds of 1..10, a stored 42 reads as 10; other keys return the stored number
    // unchanged.
    if (key.bounds && key.bounds->clamp == Clamp::WhenSetAndUsed) return std::clamp(*n, key.bounds->lo, key.bounds->hi);
    return *n;
}

bool Settings::flag(std::string_view name) const {
    const SettingKey& key = of_kind(name, Kind::Flag);
    const Json& v = stored(name);
    // For an only_true key, 1 or "yes" reads false; only JSON true is on.
    return key.only_true ? v == Json(true) : truth(v);
}

std::string Settings::text(std::string_view name) const {
    const SettingKey& key = of_kind(name, Kind::Text);
    if (auto t = to_text(stored(name))) return *t;
    // A Text key must hold a string_view fallback, or std::get throws std::bad_variant_access.
    return std::string(std::get<std::string_view>(key.fallback));
}

Json load_settings(const fs::path& settings_file) {
    Json settings = load_settings_protected(settings_file);
    // The username serves as the account for a "keyring:" form with nothing after the colon.
    settings["token"] = secret::unprotect(text_or_empty(settings["token"]), text_or_empty(settings["username"]));
    return settings;
}

Json load_settings_protected(const fs::path& settings_file) {
    const Json stored = read_stored(settings_file);
    Json settings = DEFAULT_SETTINGS();
    // Stored values replace defaults one key at a time, and keys outside the table are kept.
    for (auto it = stored.begin(); it != stored.end(); ++it) settings[it.key()] = it.value();
    _migrate_shaders(stored, settings);
    settings["shaders"] = Settings(settings).shaders();
    settings["token"] = text_or_empty(settings["token"]);
    const Json& graphics = settings["graphics"];
    if (!graphics.is_string() || !one_of(GRAPHICS_LEVELS, graphics.get<std::string>()))
        settings["graphics"] = default_graphics();
    return settings;
}

std::string settings_text(const Json& settings) {
    if (!settings.is_object()) throw std::invalid_argument("settings: objet JSON attendu");
    std::string out;
    write_value(out, settings, 0);
    return out;
}

void save_settings(const Json& settings, const fs::path& settings_file) {
    if (!settings.is_object()) throw std::invalid_argument("settings: objet JSON attendu");
    // The token is protected before anything is written, and this may wait up to the credential
    // store's time-out.
    save_settings(settings, settings_file,
                  secret::protect(settings.contains("token") ? text_or_empty(settings["token"]) : "",
                                  settings.contains("username") ? text_or_empty(settings["username"]) : ""));
}

void save_settings(const Json& settings, const fs::path& settings_file, const std::string& stored_token) {
    if (!settings.is_object()) throw std::invalid_argument("settings: objet JSON attendu");
    const fs::path dir = settings_file.parent_path();
    if (!dir.empty()) fs::create_directories(dir);
    Json copy = settings;
    copy["token"] = stored_token;
    fs::path tmp = settings_file;
    tmp += ".tmp";
    // restrict_file runs only once the write has returned, and it never throws.
    write_file_atomic(settings_file, settings_text(copy), tmp, FileAccess::Private);
    secret::restrict_file(settings_file);
}

}  // namespace novrel::config
