// The launcher replacing itself with the release the website announces:
// the version check, the download and its checks, the swap beside the
// running program (Windows and Linux: one executable; macOS: the application
// bundle), the restart, and the clean-up of the previous launcher at the next
// start. A Linux launcher installed from the package is replaced by the
// package, never by itself.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "config/config.h"
#include "platform/os_info.h"
#include "platform/process.h"

namespace novrel::updater {

namespace fs = std::filesystem;

// Where the launcher runs and how it acts on its system. The steps read
// nothing of the real process but through this, so a test runs the Windows
// swap and the macOS steps against a sandbox.
struct LauncherSelf {
    std::string os_key;  // _os_cle(): "windows", "macos" or "linux"
    // True for the release build's executable; development, test and demo
    // builds are not, and are told to update from the website.
    bool packaged = false;
    // Linux: the package manager owns the executable; the offer points at
    // the package and the launcher never swaps its own file.
    bool from_package = false;
    // The raw 32-byte Ed25519 key releases are signed with; empty: the
    // digest alone vouches for a download.
    std::string public_key;
    fs::path executable;                 // the running program
    std::optional<fs::path> app_bundle;  // macOS: _app_courante()
    fs::path temp_dir;                   // the system's temporary folder
    std::string website_url;             // for the default download address
    std::string api_url;                 // for the version question
    // Starts a program detached, in `cwd`, inheriting nothing; false when it
    // could not start.
    std::function<bool(const std::vector<std::string>& argv, const fs::path& cwd)> start;
    // Runs a program to its end (the macOS tools).
    std::function<RunResult(const std::vector<std::string>& argv)> run;
    // Renames a file or folder, replacing; throws fs::filesystem_error.
    std::function<void(const fs::path& from, const fs::path& to)> rename = [](const fs::path& a, const fs::path& b) {
        fs::rename(a, b);
    };
    std::string ditto = "/usr/bin/ditto";
    std::string xattr = "/usr/bin/xattr";
    std::string open = "/usr/bin/open";
};

// This process: the build's packaged flag, the running executable, the
// system's tools, and the hosts given.
LauncherSelf current_self(const config::Hosts& hosts = config::hosts());

// The system key towards the website.
std::string _os_cle(Os os);
std::string _os_cle();

// The comparison key of a version text; never empty.
std::vector<long long> _version_tuple(std::string_view v);

// The update information (version, url, sha256, notes; "signature" when the
// website gives one; "paquet", the package's page, for a launcher installed
// from the package) when the website announces a newer version for this
// system than `current`; nothing on any failure. Never throws.
std::optional<Json> check_launcher_update(const LauncherSelf& self, std::string_view current = config::VERSION);

// One French status line at a time.
using SayFn = std::function<void(const std::string&)>;

// Installs `info`: {"ok": true} once the new launcher is in place and
// started, else {"ok": false, "error": French text}. Never throws.
Json apply_launcher_update(const Json& info, const SayFn& status_cb, const LauncherSelf& self);

// The macOS attempt on the bundle self.app_bundle.
Json _maj_macos(const Json& info, const SayFn& say, const LauncherSelf& self);

// macOS: the application bundle the launcher runs from, found from
// NOVREL_APP (`app_env`) or the folders above `executable`.
std::optional<fs::path> _app_courante(const std::optional<std::string>& app_env, const fs::path& executable);
std::optional<fs::path> _app_courante();

// Removes what the previous update left beside the launcher. Logs nothing
// and never throws: it runs before the log exists.
void nettoyer_ancien_exe(const LauncherSelf& self);
void nettoyer_ancien_exe();

// The files beside the running Windows executable, named by replacing its
// extension.
fs::path new_exe_path(const fs::path& exe);  // NAME.new.exe
fs::path new_tmp_path(const fs::path& exe);  // NAME.new.tmp
fs::path old_exe_path(const fs::path& exe);  // NAME.old.exe
fs::path old_app_path(const fs::path& app);  // NAME.old.app

// The files of a swap beside `self.executable`: the Windows names above, or
// on Linux the name with ".new", ".new.tmp" and ".old" added.
struct SwapFiles {
    fs::path fresh, tmp, old;
};
SwapFiles swap_files(const LauncherSelf& self);

// The build's public key as raw bytes: from 64 hexadecimal digits or from
// Base64; empty text gives empty bytes, anything else undecodable is kept as
// it is, so that it matches no signature.
std::string _public_key_bytes(std::string_view text);

}  // namespace novrel::updater
