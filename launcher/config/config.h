// Build-time constants, the data directory and its paths, the graphics value
// sets and the machine's memory.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "novrel/build_settings.h"
#include "platform/os_info.h"

namespace novrel::config {

namespace fs = std::filesystem;

inline constexpr std::string_view VERSION = NOVREL_BS_VERSION;
inline constexpr std::string_view SERVER_NAME = NOVREL_BS_SERVER_NAME;
inline constexpr std::string_view TAGLINE = NOVREL_BS_TAGLINE;
inline constexpr int SERVER_PORT = NOVREL_BS_SERVER_PORT;
inline constexpr std::string_view MC_VERSION = NOVREL_BS_MC_VERSION;
inline constexpr std::string_view FORGE_VERSION = NOVREL_BS_FORGE_VERSION;
inline constexpr std::string_view FORGE_INSTALLER_SHA256 = NOVREL_BS_FORGE_INSTALLER_SHA256;
inline constexpr std::string_view JAVA_RUNTIME = NOVREL_BS_JAVA_RUNTIME;

// Hosts. Test and demo builds may point them at the development site through
// NOVREL_TEST_WEBSITE_URL, NOVREL_TEST_SERVER_IP, NOVREL_TEST_SERVER_PORT and
// NOVREL_TEST_VENDOR_URL; release builds return the compiled-in values.
struct Hosts {
    std::string website_url;  // https origin, no trailing slash
    std::string api_url;      // website_url + "/api"
    std::string server_ip;
    int server_port;
    std::string version_manifest_url;
    std::string java_runtime_index_url;
    std::string assets_url;
    std::string libraries_url;
    std::string forge_maven_url;
};

// Read once, at first use, from the environment of that moment.
const Hosts& hosts();

// The compiled-in hosts, with `getenv` consulted for overrides only when the
// build allows them.
Hosts make_hosts(const std::function<std::optional<std::string>(const char*)>& getenv);

// Test and demo builds: a certificate authority (a PEM file named by
// NOVREL_TEST_CA_FILE, read at each call) that HTTPS trusts besides the
// system's ones, so the development site's HTTPS is verified for real.
// Release builds never read it.
std::optional<fs::path> test_ca_file();

// Shorthands for the two most used values.
inline const std::string& WEBSITE_URL() { return hosts().website_url; }
inline const std::string& API_URL() { return hosts().api_url; }

// The system's kind lives with the per-OS code; these names stay the config's.
using novrel::current_os;
using novrel::Os;

// The base folder for the data directory of this process, from its environment.
fs::path default_data_dir();

// Every path inside one data directory. The launcher uses the default data
// directory; tests give a sandbox.
struct Paths {
    fs::path data_dir;
    fs::path minecraft_dir;
    fs::path mods_dir;
    fs::path settings_file;
    fs::path log_file;
    fs::path game_log_file;
    fs::path hash_cache_file;
    fs::path report_file;
    fs::path manifest_file;      // the last manifest fetched, for the state shown offline
    fs::path running_game_file;  // the game a launcher started, while it runs

    static Paths under(const fs::path& data_dir);
};

inline constexpr std::array<std::string_view, 3> GRAPHICS_LEVELS{"perf", "balanced", "ultra"};
inline constexpr std::array<std::string_view, 5> DH_DISTANCES{"auto", "32", "64", "128", "256"};
inline constexpr std::array<std::string_view, 6> RENDER_DISTANCES{"auto", "6", "8", "12", "16", "24"};
inline constexpr std::array<std::string_view, 6> MAX_FPS{"auto", "60", "120", "144", "240", "260"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
    for (auto v : set)
        if (v == value) return true;
    return false;
}

// Total physical memory in MiB, 0 when unknown; asks the system every call.
long long total_ram_mb();
// "perf" below 8192 MiB (when known), else "balanced".
std::string default_graphics(long long ram_mb);
std::string default_graphics();

}  // namespace novrel::config
