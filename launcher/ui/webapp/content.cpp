/*
 * Shapes data for the page's state: shader pack names, the short Forge version, an address as
 * text, whether a URL may be opened, and the whole state object. Shader pack names come from the
 * manifest, or from the zip files on disk when the manifest gives none or cannot be had.
 */
#include "ui/webapp/content.h"

#include <algorithm>
#include <vector>

#include "common/path_text.h"
#include "common/text.h"
#include "settings/settings.h"

namespace novrel::webapp {

namespace {

// Keeps each object entry's "name", with null where it has none. A missing or non-array
// "shaderpacks" gives an empty array, which sends shaderpack_names to the folder.
Json names_from_manifest(const Json& manifest) {
    Json names = Json::array();
    if (!manifest.is_object() || !manifest.contains("shaderpacks")) return names;
    const Json& list = manifest["shaderpacks"];
    if (!list.is_array()) return names;
    for (const Json& entry : list) {
        if (!entry.is_object()) continue;
        names.push_back(entry.contains("name") ? entry["name"] : Json());
    }
    return names;
}

Json names_from_folder(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads mean a missing or unreadable folder ends the loop without throwing
    // and keeps the names gathered so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = path_text(it->path().filename());
        // The suffix check ignores case, so "Pack.ZIP" counts as a pack.
        if (ends_with_ci(name, ".zip")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());  // byte order of UTF-8 is code point order
    return names;
}

}  // namespace

// For example, "1.20.1-47.2.0" gives "47.2.0", and text without a dash is returned whole.
std::string forge_short(std::string_view forge_version) {
    auto dash = forge_version.rfind('-');
    return std::string(dash == std::string_view::npos ? forge_version : forge_version.substr(dash + 1));
}

Json shaderpack_names(const std::function<Json()>& manifest, const fs::path& folder) {
    try {
        Json names = names_from_manifest(manifest());
        if (!names.empty()) return names;
    } catch (const std::exception&) {
        // The website is out of reach: what the disk holds is shown instead.
    }
    return names_from_folder(folder);
}

std::string address_text(const Json& address) {
    if (address.is_string()) return address.get<std::string>();
    if (address.is_null()) return {};
    return dump_json(address);
}

bool url_allowed(std::string_view address, std::string_view website_url) {
    if (address.rfind("https://", 0) == 0) return true;
    if (website_url.empty() || address.rfind(website_url, 0) != 0) return false;
    if (address.size() == website_url.size()) return true;
    char next = address[website_url.size()];
    return next == '/' || next == '?' || next == '#';
}

Json state_object(const StatePieces& p) {
    const config::Settings held(p.settings);
    Json settings = Json::object();
    // Only keys marked page_sees are copied, each with its stored value.
    for (const auto& key : config::SETTINGS_TABLE)
        if (key.page_sees) settings[std::string(key.name)] = held.stored(key.name);
    const Json& stored_name = held.stored("username");
    // A stored username that is not a string reaches the page as "".
    const Json username = stored_name.is_string() ? stored_name : Json("");
    Json state = Json::object();
    state["username"] = username;
    state["server_ip"] = p.server_ip;
    state["server_port"] = p.server_port;
    state["website"] = p.website;
    state["mc_version"] = p.mc_version;
    state["forge_short"] = forge_short(p.forge_version);
    state["version"] = p.version;
    state["tagline"] = p.tagline;
    state["total_ram_mb"] = p.total_ram_mb;
    state["data_dir"] = path_text(p.data_dir);
    state["installed"] = p.installed;
    state["shaderpacks"] = p.shaderpacks;
    state["settings"] = settings;
    state["game_running"] = p.game_running;
    return state;
}

}  // namespace novrel::webapp
