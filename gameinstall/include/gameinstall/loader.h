// The mod loader (Forge): its installed-version id and its install from the
// installer jar published on the loader's Maven host (install profile spec 1).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gameinstall/context.h"
#include "gameinstall/errors.h"
#include "gameinstall/plan.h"

namespace gameinstall {

namespace fs = std::filesystem;

// The loader's public Maven host; URLs in its metadata that start with it
// are fetched from LoaderInstall::maven_url instead (a mirror).
inline constexpr std::string_view LOADER_MAVEN_URL = "https://maven.minecraftforge.net";
// The vendor's library host, mapped onto Context::hosts.libraries_url alike.
inline constexpr std::string_view VENDOR_LIBRARIES_URL = "https://libraries.minecraft.net";

// "<game>-forge-<loader>", e.g. "1.20.1-forge-47.4.13": the folder and file
// name of the installed loader under versions/. Throws UnsafePathError when
// either part could not be one plain name.
std::string loader_version_id(std::string_view game_version, std::string_view loader_version);

// <maven>/net/minecraftforge/forge/<game>-<loader>/forge-<game>-<loader>-installer.jar
std::string loader_installer_url(std::string_view maven_url, std::string_view game_version,
                                 std::string_view loader_version);

struct LoaderInstall {
    std::string game_version;                 // "1.20.1"; must already be installed
    std::string loader_version;               // "47.4.13"
    fs::path java;                            // runs the installer's processors
    std::string maven_url{LOADER_MAVEN_URL};  // no trailing slash
    // The installer's SHA-256 when the caller knows it (a build setting); it
    // is checked in addition to the ".sha1" published beside the installer.
    std::optional<std::string> installer_sha256;
    Runner run;
};

// Installs or repairs the loader. The installer is fetched and checked
// against its published ".sha1" (and installer_sha256) before anything in it
// is read or run: a mismatch raises ChecksumError and no program is started.
// It is kept at its Maven path under libraries/ with that SHA-1 beside it
// (".sha1"); while the kept copy still matches, it is used without fetching,
// so repairing an intact loader needs no network.
// Then: its version JSON and install profile are read; the libraries of both
// are kept when their SHA-1 matches, else taken from the installer's own
// maven/ tree or fetched, and verified; the client processors run in order
// with `java` through `run` (raw status "Running processor ..."), skipped
// when their declared outputs are already right, and every declared output
// is checked; the version JSON is written to versions/<id>/<id>.json with
// its exact bytes and the vanilla client jar copied to versions/<id>/<id>.jar.
// Ends with the status "Installation complete". Nothing is written outside
// the game directory; the installer's temporary folder is removed.
void install_loader(const LoaderInstall& what, const Context& ctx);
// The same worked out and not run: the vanilla version's JSON must be in
// place; the installer is fetched and read now, its libraries and the
// processors when the plan runs. `what.java` is used only then.
Plan plan_loader(const LoaderInstall& what, const Context& ctx);

}  // namespace gameinstall

namespace gameinstall {

// A processor of the installer that could not run or exited with a failure.
class ProcessorError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "ProcessorFailed"; }
};

}  // namespace gameinstall
