#include "settings/settings.h"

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
    Json parsed = Json::parse(*bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
    return parsed;
}

// Files from before the "shaders" key: a pack picked by hand keeps shaders on.
void _migrate_shaders(const Json& stored, Json& settings) {
    if (stored.contains("shaders")) return;
    std::string pack = stored.contains("shader_pack") ? text_or_empty(stored["shader_pack"]) : "";
    settings["shaders"] = ends_with_ci(pack, ".zip");
}

// Python-style indent=2 layout for nested values, with our line break.
void write_value(std::string& out, const Json& v, int depth) {
    const bool container = v.is_object() || v.is_array();
    if (!container || v.empty()) {
        out += dump_json(v);
        return;
    }
    const std::string inner(static_cast<size_t>(depth + 1) * 2, ' ');
    out += v.is_object() ? "{" : "[";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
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
    static const Json defaults = {
        {"ram_mb", 4096},        {"username", ""},
        {"token", ""},           {"auto_connect", true},
        {"res_w", 1280},         {"res_h", 720},
        {"fullscreen", false},   {"jvm_args", ""},
        {"keep_open", true},     {"shaders", false},
        {"graphics", ""},        {"shader_pack", ""},
        {"dh_distance", "auto"}, {"render_distance", "auto"},
        {"max_fps", "auto"},
    };
    return defaults;
}

Json load_settings(const fs::path& settings_file) {
    const Json stored = read_stored(settings_file);
    Json settings = DEFAULT_SETTINGS();
    for (auto it = stored.begin(); it != stored.end(); ++it) settings[it.key()] = it.value();
    _migrate_shaders(stored, settings);
    settings["shaders"] = settings["shaders"].is_boolean() && settings["shaders"].get<bool>();
    settings["token"] = secret::unprotect(text_or_empty(settings["token"]), text_or_empty(settings["username"]));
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
    const fs::path dir = settings_file.parent_path();
    if (!dir.empty()) fs::create_directories(dir);
    Json copy = settings;
    copy["token"] = secret::protect(settings.contains("token") ? text_or_empty(settings["token"]) : "",
                                    settings.contains("username") ? text_or_empty(settings["username"]) : "");
    fs::path tmp = settings_file;
    tmp += ".tmp";
    write_file_atomic(settings_file, settings_text(copy), tmp);
    secret::restrict_file(settings_file);
}

}  // namespace novrel::config
