// The game's command line for an installed version.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gameinstall/rules.h"

namespace gameinstall {

namespace fs = std::filesystem;

struct LaunchOptions {
    std::string player_name;
    std::string player_uuid;            // dashes are dropped, as the vendor passes it
    std::string access_token = "0";     // offline: any non-empty text
    std::vector<std::string> jvm_args;  // the caller's, placed last before the main class
    std::string launcher_name;
    std::string launcher_version;
    bool custom_resolution = false;
    std::string resolution_width;
    std::string resolution_height;
    std::optional<fs::path> java;                       // else the version's runtime when installed, else "java"
    std::optional<std::string> quick_play_multiplayer;  // "host:port"
    std::string libraries_url = "https://libraries.minecraft.net";  // base for libraries without download data
};

// The whole command: the Java executable; the version's JVM arguments after
// rules; its logging argument; the caller's JVM arguments; the main class;
// the version's game arguments after rules (window size when a custom
// resolution is asked, "--quickPlayMultiplayer" when a target is given).
// Placeholders are filled per word; the class path holds every library
// that applies on `env`, in merged order, then the client jar, joined with
// `classpath_separator` (":" or ";", the target system's). The natives
// folder versions/<id>/natives is created. Throws VersionNotFoundError when
// the version (or a parent) is not installed.
std::vector<std::string> game_command(std::string_view id, const fs::path& game_dir, const LaunchOptions& options,
                                      const Environment& env, std::string_view classpath_separator);

// ":" on Linux and macOS, ";" on Windows.
std::string_view classpath_separator(const Environment& env);

}  // namespace gameinstall
