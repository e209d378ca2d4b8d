// The installer's install profile: its data values, token replacement and
// the client processors.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "gameinstall/context.h"
#include "loader_zip.h"

namespace gameinstall::detail {

namespace fs = std::filesystem;

struct InstallProfile {
    novrel::Json profile;
    std::string version_bytes;  // the version JSON exactly as shipped
    novrel::Json version;
    std::vector<novrel::Json> client_processors;  // in order
};

// Reads install_profile.json (spec 0 or 1) and the version JSON it names;
// checks that they describe loader `id` over `game_version`. Throws
// InvalidMetadataError.
InstallProfile read_install_profile(const JarReader& jar, std::string_view game_version, std::string_view id);

struct ProcessorEnv {
    fs::path java;
    Runner run;
    fs::path game_dir;  // absolute
    fs::path lib_dir;   // absolute
    fs::path work_dir;  // the processors' working folder
    std::string classpath_separator;
    std::map<std::string, std::string> vars;  // data values and built-ins
};

// The client values of the profile's "data": "[coordinate]" is that
// library's path, "'text'" the text, anything else an entry of the
// installer extracted under `data_dir`.
std::map<std::string, std::string> resolve_data(const InstallProfile& profile, const JarReader& jar,
                                                const ProcessorEnv& env, const fs::path& data_dir);

// "{KEY}" -> its value, "'text'" -> text, "\x" -> x. Throws
// InvalidMetadataError for an unknown key or an unclosed token.
std::string replace_tokens(std::string_view text, const std::map<std::string, std::string>& vars);

// Runs the client processors in order, skipping one whose declared outputs
// are all present with their SHA-1, and checks every output afterwards (a
// wrong one is deleted and fails the install).
void run_processors(const InstallProfile& profile, const ProcessorEnv& env, const Callbacks& callbacks);

}  // namespace gameinstall::detail
