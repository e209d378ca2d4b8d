// The launcher's state, and the folder and website pages the page can open.
#include <system_error>

#include "common/path_text.h"
#include "config/config.h"
#include "installer/installer.h"
#include "log/log.h"
#include "platform/desktop.h"
#include "settings/settings.h"
#include "ui/webapp/api.h"
#include "ui/webapp/content.h"
#include "updater/manifest.h"

namespace novrel::webapp {

namespace {
const log::Logger logger("novrel.ui");
}

// A folder the desktop cannot open becomes an exception, so the calling operation fails out of
// invoke instead of answering false.
void Api::_open_path(const fs::path& path) {
    if (!desktop::open_folder(path)) throw std::runtime_error("ouvreur de dossier introuvable pour " + path_text(path));
}

// Only the in-memory copy is read and nothing is fetched here, so calling it after something that
// may fetch gives the newer version; with no copy held, the built-in version answers.
std::string Api::_target_forge() const {
    if (auto held = _load(_manifest)) return installer::forge_version_of(held->forge_version);
    return std::string(config::FORGE_VERSION);
}

// The setup carries only the game folder and the data folder as token folder, just what the
// installed check reads; any exception reading the installation counts as not installed, so
// get_state never fails on it.
bool Api::_installed(const std::string& version) const {
    installer::Setup setup;
    setup.minecraft_dir = _paths.minecraft_dir;
    setup.token_dir = _paths.data_dir;
    try {
        return installer::is_installed(setup, version);
    } catch (const std::exception& e) {
        logger.debug("État de l'installation illisible : %s", std::string(e.what()));
        return false;
    }
}

Json Api::_shaderpack_names() {
    return shaderpack_names([this]() -> Json { return _get_manifest()->json; }, _paths.minecraft_dir / "shaderpacks");
}

// The order matters: the shader list may fetch the manifest, which the Forge version and the
// installed check then follow.
Json Api::get_state() {
    StatePieces p;
    p.settings = _with_settings([](const config::Settings& s) { return s.map(); });
    p.server_ip = _hosts.server_ip;
    p.server_port = _hosts.server_port;
    p.website = _hosts.website_url;
    p.mc_version = std::string(config::MC_VERSION);
    p.version = std::string(config::VERSION);
    p.tagline = std::string(config::TAGLINE);
    p.total_ram_mb = config::total_ram_mb();
    p.data_dir = _paths.data_dir;
    // The shader list may fetch the manifest: the Forge version follows it.
    p.shaderpacks = _shaderpack_names();
    p.forge_version = _target_forge();
    p.installed = _installed(p.forge_version);
    // Last: the freshest answer, after a possible manifest fetch.
    p.game_running = _game_running();
    return state_object(p);
}

Json Api::open_game_dir() {
    fs::create_directories(_paths.minecraft_dir);  // a failure reaches the page
    _open_path(_paths.minecraft_dir);
    return {{"ok", true}};
}

Json Api::open_register() {
    // The browser's answer is ignored, so this and the two pages below always answer ok.
    _open_browser(_hosts.website_url + "/register");
    return {{"ok", true}};
}

Json Api::open_profile() {
    _open_browser(_hosts.website_url + "/profile");
    return {{"ok", true}};
}

Json Api::open_site() {
    _open_browser(_hosts.website_url);
    return {{"ok", true}};
}

Json Api::open_url(const Json& address) {
    std::string url = address_text(address);
    // Only an address url_allowed accepts against the website's address is opened; any other gets
    // ok false and nothing opens.
    if (!url_allowed(url, _hosts.website_url)) return {{"ok", false}};
    _open_browser(url);
    return {{"ok", true}};
}

}  // namespace novrel::webapp
