/*
 * Builds the launcher's configuration from build-time constants and the environment: the host
 * URLs, an optional test certificate authority, the data directory and the files inside it, and a
 * default graphics level taken from the machine's memory. make_hosts and _default_data_dir take
 * the environment lookup as a parameter, so tests can supply their own. hosts and default_data_dir
 * bind them to the real process environment. hosts keeps its first result in a function-local
 * static, so overrides set after that first call are not seen. Paths::under only joins names and
 * creates nothing on disk.
 */
#include "config/config.h"
#include "config/config_internal.h"

#include <cstdlib>

#include "common/path_text.h"
#include "platform/environment.h"
#include "platform/os_info.h"

namespace novrel::config {

namespace {

// Only ASCII A to Z is lowered and spaces are dropped: "My Server" gives "myserver", and other
// bytes are kept.
std::string slug() {
    std::string s;
    for (char c : SERVER_NAME) {
        if (c == ' ') continue;
        s.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return s;
}

}  // namespace

Hosts make_hosts(const std::function<std::optional<std::string>(const char*)>& getenv) {
    // Fields are set by position in Hosts' order; api_url stays empty here and is derived once the
    // overrides are applied.
    Hosts h{NOVREL_BS_WEBSITE_URL,
            "",
            NOVREL_BS_SERVER_IP,
            NOVREL_BS_SERVER_PORT,
            NOVREL_BS_VERSION_MANIFEST_URL,
            NOVREL_BS_JAVA_RUNTIME_INDEX_URL,
            NOVREL_BS_ASSETS_URL,
            NOVREL_BS_LIBRARIES_URL,
            NOVREL_BS_FORGE_MAVEN_URL};
    if constexpr (NOVREL_ALLOW_HOST_OVERRIDES) {
        if (auto v = getenv("NOVREL_TEST_WEBSITE_URL"); v && !v->empty()) h.website_url = *v;
        if (auto v = getenv("NOVREL_TEST_SERVER_IP"); v && !v->empty()) h.server_ip = *v;
        // atoi gives 0 for text that does not start with a number.
        if (auto v = getenv("NOVREL_TEST_SERVER_PORT"); v && !v->empty()) h.server_port = std::atoi(v->c_str());
        // The development site mirrors every vendor and loader host under one origin.
        if (auto v = getenv("NOVREL_TEST_VENDOR_URL"); v && !v->empty()) {
            h.version_manifest_url = *v + "/mc/game/version_manifest_v2.json";
            h.java_runtime_index_url = *v + "/v1/products/java-runtime/all.json";
            h.assets_url = *v + "/assets";
            h.libraries_url = *v + "/libraries";
            h.forge_maven_url = *v + "/maven";
        }
    }
    while (!h.website_url.empty() && h.website_url.back() == '/') h.website_url.pop_back();
    // The trailing slashes were stripped first, so a website ending in "/" still yields a single
    // "/api".
    h.api_url = h.website_url + "/api";
    return h;
}

std::optional<fs::path> test_ca_file() {
#if NOVREL_ALLOW_HOST_OVERRIDES
    // The variable is read at each call, unlike hosts, which is cached.
    if (auto v = getenv_text("NOVREL_TEST_CA_FILE"); v && !v->empty()) return path_from_text(*v);
#endif
    return std::nullopt;
}

const Hosts& hosts() {
    // The static is initialized once, and C++ makes that first initialization thread-safe.
    static const Hosts h = make_hosts(getenv_text);
    return h;
}

fs::path _default_data_dir(Os os, const std::function<std::optional<std::string>(const char*)>& getenv,
                           const fs::path& home) {
    fs::path base;
    switch (os) {
        case Os::Windows: {
            auto appdata = getenv("APPDATA");
            // An unset or empty APPDATA falls back to the home folder.
            base = (appdata && !appdata->empty()) ? path_from_text(*appdata) : home;
            break;
        }
        case Os::Mac:
            base = home / "Library" / "Application Support";
            break;
        case Os::Other:
            base = home / ".local" / "share";
            break;
    }
    // For example, the slug "myserver" gives the folder ".myserver-launcher" inside the base.
    return base / ("." + slug() + "-launcher");
}

fs::path default_data_dir() {
    // When neither variable is set, the current directory stands in for home.
    auto home = getenv_text(current_os() == Os::Windows ? "USERPROFILE" : "HOME");
    // Mod configs nest deep: under a long user name their paths pass the 260
    // characters Windows opens without the prefix.
    return with_long_path_prefix(
        _default_data_dir(current_os(), getenv_text, home ? path_from_text(*home) : fs::current_path()));
}

Paths Paths::under(const fs::path& data_dir) {
    Paths p;
    p.data_dir = data_dir;
    p.minecraft_dir = data_dir / "minecraft";
    p.mods_dir = p.minecraft_dir / "mods";
    p.settings_file = data_dir / "settings.json";
    p.log_file = data_dir / "launcher.log";
    p.game_log_file = data_dir / "latest_launch.log";
    p.hash_cache_file = data_dir / "hash_cache.json";
    p.report_file = data_dir / "rapport.txt";
    p.manifest_file = data_dir / "manifest.json";
    p.running_game_file = data_dir / "running_game.json";
    return p;
}

// Bytes become MiB by integer division, so a system reporting 0 gives 0.
long long total_ram_mb() { return static_cast<long long>(total_physical_memory() / (1024ULL * 1024ULL)); }

// For example, 4096 gives "perf", while 16384 and 0 (unknown) give "balanced".
std::string default_graphics(long long ram_mb) { return (ram_mb != 0 && ram_mb < 8192) ? "perf" : "balanced"; }

std::string default_graphics() { return default_graphics(total_ram_mb()); }

}  // namespace novrel::config
