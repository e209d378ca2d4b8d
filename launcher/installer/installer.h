// The game below the modpack: the vanilla game, the vendor's Java runtime
// and Forge, the choice of the Forge version, and whether all is in place.
// The work is done by the gameinstall component; logger "novrel.installer".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/json.h"
#include "config/config.h"
#include "gameinstall/context.h"

namespace novrel::installer {

namespace fs = std::filesystem;

// Everything the installer reaches outside itself. The launcher builds it
// with `default_setup`; tests point it at a sandbox and the development site.
struct Setup {
    fs::path minecraft_dir;
    fs::path token_dir;  // where the game's argument file is written (the data directory)
    gameinstall::Hosts hosts;
    std::string forge_maven_url;
    gameinstall::Fetcher fetch;
    gameinstall::Runner run;
    gameinstall::Environment env = gameinstall::current_environment();
    // SHA-256 of known Forge installers by version text (the built-in one).
    std::map<std::string, std::string> installer_sha256;
    std::string server_ip;
    int server_port = 0;
};

// The launcher's own: its paths and hosts, the retrying fetch wrapper, and
// programs run without a shell.
Setup default_setup(const fs::path& data_dir, const fs::path& minecraft_dir);
// The same with the vendor, loader and game server hosts of `hosts` (the
// bridge's own, which tests and the demo point at the development site).
Setup default_setup(const fs::path& data_dir, const fs::path& minecraft_dir, const config::Hosts& hosts);

// "E-XXX-nn" with its French message; see the table of codes.
using novrel::InstallError;

// --- Forge version ---------------------------------------------------------

// The Forge version to install: the manifest's "forge_version" when it is
// well formed, for MC_VERSION and newer than FORGE_VERSION; else FORGE_VERSION.
// A null manifest means none.
std::string forge_version(const Json& manifest);
// ... given the manifest's "forge_version" text ("" when it has none).
std::string forge_version_of(std::string_view announced);

// The installed-version id of a Forge version text, e.g. "1.20.1-forge-47.4.13".
std::string forge_version_id(const std::optional<std::string>& version = std::nullopt);

// --- State ------------------------------------------------------------------

// The Java executable of the first runtime found (JAVA_RUNTIME,
// "java-runtime-delta", "java-runtime-beta"), or nothing.
std::optional<fs::path> java_runtime(const Setup& setup);
// ... with the runtime component it belongs to.
struct JavaFound {
    std::string component;
    fs::path java;
};
std::optional<JavaFound> java_component(const Setup& setup);

// True when game, Forge and Java are in place. A failure to list the
// installed versions reaches the caller.
bool is_installed(const Setup& setup, const std::optional<std::string>& version = std::nullopt);

// --- Installation ----------------------------------------------------------

using StatusFn = std::function<void(const std::string&)>;
// Bytes done over the bytes of the whole installation (files found good
// count at once, files fetched as their bytes arrive), and the bytes
// received from the network so far, for a speed.
using ProgressFn = std::function<void(std::int64_t done, std::int64_t maximum, std::int64_t received)>;

// The files an installation looked at: found intact, fetched again.
struct InstallCounts {
    std::int64_t verified = 0;
    std::int64_t fetched = 0;
};

// Installs what is missing (or, with verify, re-checks every file of the
// game, the Java runtime and Forge) and throws InstallError: E-JAVA-01,
// E-INST-01, E-INST-02, E-INST-03, E-DISK-01 (too little free space for
// what is missing), E-DISK-02 and E-DISK-03 (a write refused: no space, no
// right). Everything is planned before the first download, so `progress`
// runs once from 0 to the whole installation's size.
InstallCounts install_game(const Setup& setup, const StatusFn& status = nullptr, const ProgressFn& progress = nullptr,
                           const std::optional<std::string>& version = std::nullopt, bool verify = false);

// Removes what an installation killed midway left in the game directory and
// no later run resumes; with `partial_files`, the resumable partial
// downloads too (once the game is installed, nothing resumes them).
void remove_leftovers(const Setup& setup, bool partial_files);

// The C++ name of a failure's kind, for the technical traces of the log.
std::string kind_name(const std::exception& e);
// The kind of a failure in a few French words, as shown to the player after
// "Installation du jeu impossible : " and the bridge's "Erreur inattendue : ".
std::string failure_name(const std::exception& e);

}  // namespace novrel::installer
