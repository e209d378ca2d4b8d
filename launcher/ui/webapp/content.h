// What the page shows besides the progress overlay: the launcher's state,
// the shader pack names and which addresses may be opened. Plain functions
// of their inputs, so the bridge operations stay thin.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace novrel::webapp {

namespace fs = std::filesystem;

// The part of a Forge version text after its last "-" ("47.4.13").
std::string forge_short(std::string_view forge_version);

// The names of the manifest's "shaderpacks" entries that are objects (null
// for one without a name). When `manifest` throws or lists none: the ".zip"
// entries of `folder` (any letter case), sorted by character code; a folder
// that is missing or unreadable gives [].
Json shaderpack_names(const std::function<Json()>& manifest, const fs::path& folder);

// The page's argument as text: absent or null gives "".
std::string address_text(const Json& address);

// True for an "https://" address, or one under the website itself (the
// website address followed by nothing, "/", "?" or "#": a longer host that
// merely starts with it is not the website).
bool url_allowed(std::string_view address, std::string_view website_url);

struct StatePieces {
    Json settings = Json::object();  // the settings map
    std::string server_ip;
    int server_port = 0;
    std::string website;
    std::string mc_version;
    std::string forge_version;
    std::string version;
    std::string tagline;
    long long total_ram_mb = 0;
    fs::path data_dir;
    bool installed = false;
    Json shaderpacks = Json::array();
    bool game_running = false;
};

// The state object, key by key in the page's order. Its "settings" holds the
// keys of the settings table that the page sees (never the token), each
// with its stored value or the table's default.
Json state_object(const StatePieces& pieces);

}  // namespace novrel::webapp
