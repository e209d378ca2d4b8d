// Installing a version of the game, and listing what is installed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gameinstall/context.h"
#include "gameinstall/plan.h"

namespace gameinstall {

namespace fs = std::filesystem;

// Installs or repairs a version from the vendor's metadata: the version JSON
// (and its parents for a child version already present), the client jar,
// the libraries that apply on ctx.env (legacy natives unpacked into
// versions/<id>/natives), the logging configuration, the asset index and its
// objects. Every file already present has its SHA-1 compared with the
// metadata; only missing or differing files are fetched, so a second run
// fetches nothing. A version the manifest does not list (and that is not
// installed locally as a child of another) raises VersionNotFoundError.
// Ends with the status "Installation complete".
void install_version(std::string_view id, const Context& ctx);
// The same worked out and not run: the metadata (version JSONs, asset index)
// is fetched now, the files when the plan runs.
Plan plan_version(std::string_view id, const Context& ctx);

struct InstalledVersion {
    std::string id;
    fs::path json_path;
};

// Every folder versions/<id>/ holding <id>.json, sorted by id.
std::vector<InstalledVersion> installed_versions(const fs::path& game_dir);

// versions/<id>/natives, where legacy natives are unpacked.
fs::path natives_dir(const fs::path& game_dir, std::string_view id);

}  // namespace gameinstall
