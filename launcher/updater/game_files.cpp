/*
 * Writes the game-side settings files the launcher owns: Oculus shader properties, the Distant
 * Horizons radius, render distance and fps in options.txt, and CustomSkinLoader's source list.
 * Each writer reads the current file as LF text, replaces only its own keys while keeping the
 * other lines, and compares the result with what was read. It writes atomically with platform line
 * breaks only when something changed, and answers the path written or nothing. A failed write is
 * logged and gives nothing, while a failure to create a folder outside the try blocks propagates.
 */
#include "updater/game_files.h"

#include <algorithm>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "log/log.h"
#include "settings/settings_table.h"
#include "updater/manifest.h"

namespace novrel::updater {

namespace {

const log::Logger logger("novrel.updater");

// Both "\r\n" and a lone "\r" become "\n"; for example "a\r\nb\rc" gives "a\nb\nc".
std::string normalise_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Joins with a "\n" after every line, to compare with LF text read from disk.
std::string lf_text(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

}  // namespace

// One mutex for the whole process, held by apply_options around its read-modify-write of
// options.txt.
std::mutex& options_lock() {
    static std::mutex m;
    return m;
}

// An unreadable file gives nothing; in strict mode any invalid UTF-8 also gives nothing, otherwise
// invalid bytes are replaced before the breaks are normalised.
std::optional<std::string> read_text_lf(const fs::path& path, bool strict_utf8) {
    auto bytes = read_file(path);
    if (!bytes) return std::nullopt;
    if (strict_utf8 && !is_valid_utf8(*bytes)) return std::nullopt;
    return normalise_breaks(utf8_replace_invalid(*bytes));
}

// A final break adds no empty line: "a\n\nb\n" gives {"a", "", "b"}, and empty text gives no
// lines.
std::vector<std::string> split_cr_lf(std::string_view text) {
    std::string lf = normalise_breaks(text);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < lf.size()) {
        size_t end = lf.find('\n', start);
        if (end == std::string::npos) end = lf.size();
        lines.emplace_back(lf.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every line, the last included, ends with the platform's EOL.
std::string lines_text(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += EOL;
    }
    return out;
}

namespace {

// "name" of the first pack whose lower-cased name contains `keyword`.
std::optional<std::string> _pick_pack(const Json& shaderpacks, std::string_view keyword) {
    // Only the name is lower-cased, so callers pass `keyword` in lower case; the first match in
    // array order wins.
    if (!shaderpacks.is_array()) return std::nullopt;
    for (const Json& entry : shaderpacks) {
        if (!entry.is_object()) continue;
        auto it = entry.find("name");
        if (it == entry.end() || !it->is_string()) continue;
        std::string name = it->get<std::string>();
        if (lower(name).find(keyword) != std::string::npos) return name;
    }
    return std::nullopt;
}

// Sets the first `key = ...` line (any indent) to `value`: the file written,
// or nothing when it is missing, has no such line, is unchanged or could not
// be written.
std::optional<fs::path> _patch_toml_key(const fs::path& path, std::string_view key, std::string_view value) {
    auto current = read_text_lf(path);
    if (!current) return std::nullopt;
    auto lines = split_cr_lf(*current);
    bool matched = false;
    for (auto& line : lines) {
        // Blank lines are skipped.
        size_t indent = line.find_first_not_of(" \t");
        if (indent == std::string::npos) continue;
        std::string_view rest = std::string_view(line).substr(indent);
        // The prefix must be followed, after blanks, by '=', so key "radius" does not match
        // "radiusMax = 1".
        if (rest.substr(0, key.size()) != key) continue;
        size_t after = rest.find_first_not_of(" \t", key.size());
        if (after == std::string_view::npos || rest[after] != '=') continue;
        // Keeps the indent but rewrites the rest as "key = value", so anything after the old value
        // on that line is dropped.
        line = line.substr(0, indent) + std::string(key) + " = " + std::string(value);
        matched = true;
        break;
    }
    // A file without a final break differs from lf_text and is rewritten even when the key already
    // had this value.
    if (!matched || lf_text(lines) == *current) return std::nullopt;
    try {
        write_file_atomic(path, lines_text(lines));
        return path;
    } catch (const std::exception& e) {
        logger.warning("%s non écrit : %s", path_text(path.filename()), e.what());
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> apply_graphics(const config::Paths& paths, std::string_view quality, const Json& shaderpacks,
                                       std::string_view explicit_choice, bool enabled) {
    const fs::path config_dir = paths.minecraft_dir / "config";
    fs::create_directories(config_dir);  // a failure here ends the sync
    const fs::path file = config_dir / "oculus.properties";

    // Names of the listed packs, used only to check an explicit choice.
    std::vector<std::string> names;
    if (shaderpacks.is_array())
        for (const Json& e : shaderpacks)
            if (e.is_object() && e.contains("name") && e["name"].is_string()) names.push_back(e["name"]);

    std::optional<std::string> pack;
    // When shaders are disabled or the choice is "none", no pack is picked, giving
    // enableShaders=false and an empty shaderPack.
    if (enabled && explicit_choice != "none") {
        // An explicit choice counts only when it matches a listed pack name exactly; otherwise the
        // quality decides, and qualities other than these two pick no pack.
        if (!explicit_choice.empty() && std::find(names.begin(), names.end(), explicit_choice) != names.end()) {
            pack = std::string(explicit_choice);
        } else if (quality == "ultra") {
            pack = _pick_pack(shaderpacks, "unbound");
            if (!pack) pack = _pick_pack(shaderpacks, "complementary");
            if (!pack) pack = _pick_pack(shaderpacks, "makeup");
        } else if (quality == "balanced") {
            pack = _pick_pack(shaderpacks, "makeup");
            if (!pack) pack = _pick_pack(shaderpacks, "complementary");
        }
    }
    const std::string enable_value = pack ? "true" : "false";
    const std::string pack_value = pack.value_or("");

    try {
        auto current = read_text_lf(file);
        std::vector<std::string> lines;
        bool had_enable = false, had_pack = false;
        for (auto& line : current ? split_cr_lf(*current) : std::vector<std::string>{}) {
            size_t eq = line.find('=');
            // The key is the trimmed text before the first '='; a line without '=' is trimmed
            // whole.
            std::string key(
                trim(eq == std::string::npos ? std::string_view(line) : std::string_view(line).substr(0, eq)));
            // Every enableShaders line is rewritten, not only the first.
            if (key == "enableShaders") {
                lines.push_back("enableShaders=" + enable_value);
                had_enable = true;
            } else if (key == "shaderPack") {
                lines.push_back("shaderPack=" + pack_value);
                had_pack = true;
            } else {
                lines.push_back(line);
            }
        }
        // A missing or empty file starts with a header comment.
        if (lines.empty()) lines.push_back("#Généré par le launcher NOVREL");
        if (!had_enable) lines.push_back("enableShaders=" + enable_value);
        if (!had_pack) lines.push_back("shaderPack=" + pack_value);
        if (current && *current == lf_text(lines)) return std::nullopt;
        write_file_atomic(file, lines_text(lines));
        return file;
    } catch (const std::exception& e) {
        logger.warning("oculus.properties non écrit : %s", e.what());
    }
    return std::nullopt;
}

std::optional<fs::path> apply_dh(const config::Paths& paths, std::string_view dh_distance) {
    auto radius = config::level_number("dh_distance", dh_distance);
    // A value that level_number does not turn into a number leaves the file untouched.
    if (!radius) return std::nullopt;
    return _patch_toml_key(paths.minecraft_dir / "config" / "DistantHorizons.toml", "lodChunkRenderDistanceRadius",
                           std::to_string(*radius));
}

std::optional<fs::path> apply_options(const config::Paths& paths, std::string_view render_distance,
                                      std::string_view max_fps) {
    // The vector's order is the order in which missing keys are appended below.
    std::vector<std::pair<std::string, std::string>> owned;  // "renderDistance" first
    if (auto n = config::level_number("render_distance", render_distance))
        owned.emplace_back("renderDistance", std::to_string(*n));
    if (auto n = config::level_number("max_fps", max_fps)) owned.emplace_back("maxFps", std::to_string(*n));
    if (owned.empty()) return std::nullopt;

    const fs::path file = paths.minecraft_dir / "options.txt";
    std::lock_guard lock(options_lock());
    auto current = read_text_lf(file);
    std::vector<std::string> lines;
    std::vector<bool> carried(owned.size(), false);
    for (auto& line : current ? split_cr_lf(*current) : std::vector<std::string>{}) {
        size_t colon = line.find(':');
        // Lines without a colon can never match and are kept as they are.
        std::string key = colon == std::string::npos ? line : line.substr(0, colon);
        bool replaced = false;
        for (size_t i = 0; i < owned.size(); ++i) {
            // Every line with a matching key is replaced, so duplicates all take the new value.
            if (colon != std::string::npos && key == owned[i].first) {
                lines.push_back(key + ":" + owned[i].second);
                carried[i] = replaced = true;
                break;
            }
        }
        if (!replaced) lines.push_back(line);
    }
    // Keys absent from the file are appended in the order given by `owned`.
    for (size_t i = 0; i < owned.size(); ++i)
        if (!carried[i]) lines.push_back(owned[i].first + ":" + owned[i].second);
    if (current && *current == lf_text(lines)) return std::nullopt;
    try {
        // Unlike the other writers, the folder is created inside the try, so a failure here is
        // only logged.
        fs::create_directories(file.parent_path());
        write_file_atomic(file, lines_text(lines));
        return file;
    } catch (const std::exception& e) {
        logger.warning("options.txt non écrit : %s", e.what());
    }
    return std::nullopt;
}

std::optional<fs::path> csl_config(const config::Paths& paths, std::string_view website_url) {
    const fs::path folder = paths.minecraft_dir / "CustomSkinLoader";
    fs::create_directories(folder);  // a failure here ends the sync
    const fs::path file = folder / "CustomSkinLoader.json";

    // Strict UTF-8: a file with invalid bytes is treated as absent and rebuilt from an empty
    // object.
    auto current = read_text_lf(file, true);
    Json config = current ? parse_json_limited(*current, false) : Json();
    // Anything that is not a JSON object is discarded.
    if (!config.is_object()) config = Json::object();

    Json novrel = Json::object();
    novrel["name"] = "NOVREL";
    novrel["type"] = "CustomSkinAPI";
    novrel["root"] = std::string(website_url) + "/csl/";

    // The NOVREL source always comes first; old entries follow, minus any named NOVREL, so
    // repeated runs never duplicate it.
    Json loadlist = Json::array({novrel});
    bool has_mojang = false;
    auto old = config.find("loadlist");
    if (old != config.end() && old->is_array()) {
        for (const Json& source : *old) {
            if (!source.is_object()) continue;
            auto name = source.find("name");
            if (name != source.end() && *name == "NOVREL") continue;
            auto type = source.find("type");
            if (type != source.end() && *type == "MojangAPI") has_mojang = true;
            loadlist.push_back(source);
        }
    }
    // A Mojang source is added only when no existing source has type MojangAPI.
    if (!has_mojang) {
        Json mojang = Json::object();
        mojang["name"] = "Mojang";
        mojang["type"] = "MojangAPI";
        loadlist.push_back(mojang);
    }
    // An existing version is kept.
    if (!config.contains("version")) config["version"] = "15.0.1";
    config["loadlist"] = std::move(loadlist);
    config["enableDynamicSkull"] = true;
    config["enableTransparentSkin"] = true;
    config["forceLoadAllTextures"] = true;

    // LF text indented by two, the same form as the normalised file read, so an unchanged config
    // is not rewritten.
    const std::string lf = dump_json(config, 2);
    if (current && *current == lf) return std::nullopt;
    std::string text;
    for (char c : lf) {
        if (c == '\n')
            text += EOL;
        else
            text += c;
    }
    try {
        write_file_atomic(file, text);
        return file;
    } catch (const std::exception& e) {
        logger.warning("CustomSkinLoader.json non écrit : %s", e.what());
    }
    return std::nullopt;
}

}  // namespace novrel::updater
