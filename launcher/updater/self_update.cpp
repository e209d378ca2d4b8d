/*
 * Checks the site for a newer launcher and installs it in place of the running one.
 * check_launcher_update asks /launcher/version and builds the update information only for a
 * strictly greater version. apply_launcher_update picks the route: the macOS bundle swap, a
 * refusal for unpackaged or package-owned builds, or else swap_attempt beside the executable. Both
 * installing routes validate the target, stream the release through fetch_release, check the
 * Ed25519 signature when a key is pinned, move the current program aside, move the new one in and
 * start it. Failures come back as {"ok": false, "error": ...}, and nettoyer_ancien_exe removes the
 * set-aside copy at a later start.
 */
#include "updater/self_update.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "common/digest.h"
#include "common/errors.h"
#include "common/path_text.h"
#include "common/signature.h"
#include "common/text.h"
#include "log/log.h"
#include "net/download.h"
#include "net/http.h"
#include "novrel/update_key.h"
#include "platform/environment.h"
#include "updater/running_exe.h"
#include "updater/self_update_internal.h"
#include "updater/zip_read.h"

namespace novrel::updater {

namespace {

const log::Logger logger("novrel.updater");

constexpr std::int64_t MIN_RELEASE_BYTES = 1000000;  // smaller is a broken or truncated release
constexpr size_t MAX_NOTES_CHARS = 400;
// The version answer is a few lines; a bigger one is a broken site.
constexpr size_t MAX_VERSION_BODY = 64u << 10;
// Chunk size handed to the ZIP extraction.
constexpr size_t CHUNK = 65536;

const char* const NOT_PACKAGED = "Pas un exe empaqueté : mets à jour depuis le site.";
const char* const NO_AUTO_UPDATE =
    "Mise à jour automatique indisponible sur ce système : télécharge-la depuis le site.";
const char* const BAD_ADDRESS = "Adresse de téléchargement invalide.";
const char* const NO_DIGEST =
    "Mise à jour impossible à vérifier (empreinte SHA-256 absente) : télécharge le launcher depuis le site.";
const char* const FROM_PACKAGE = "Launcher installé par le paquet : télécharge le nouveau paquet depuis le site.";
const char* const BAD_SIGNATURE = "Signature de la mise à jour absente ou invalide : mise à jour refusée.";

// A failure with the short name of its kind, for the player's sentence.
class StepFailed : public std::runtime_error {
public:
    // `kind` is the short name kind_of puts in the player's sentence; the detail is only the
    // what() text.
    StepFailed(std::string kind, const std::string& detail) : std::runtime_error(detail), kind_(std::move(kind)) {}
    const std::string& kind() const { return kind_; }

private:
    std::string kind_;
};

Json refusal(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

// A member of the answer as text: strings as they are, numbers written out,
// absent and null empty.
std::string text_of(const Json& obj, const char* key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    // Numbers, booleans, arrays and objects come back as their JSON text, so a version given as 2
    // reads "2".
    return it->dump();
}

// StepFailed is tested first, so its own kind wins; anything unrecognised is "Exception".
// failed_here puts only this short name in the player's sentence.
std::string kind_of(const std::exception& e) {
    if (auto* s = dynamic_cast<const StepFailed*>(&e)) return s->kind();
    if (auto* t = dynamic_cast<const net::TransportError*>(&e)) return t->kind_name();
    if (dynamic_cast<const ZipFailure*>(&e)) return "BadZipFile";
    if (dynamic_cast<const net::StatusError*>(&e) || dynamic_cast<const net::TooManyErrorResponses*>(&e))
        return "HTTPError";
    if (dynamic_cast<const fs::filesystem_error*>(&e) || dynamic_cast<const std::system_error*>(&e)) return "OSError";
    return "Exception";
}

Json failed_here(const std::exception& e) {
    return refusal(format("Mise à jour impossible ici (%s). Télécharge-la depuis le site.", kind_of(e)));
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

fs::path with_extension(const fs::path& p, const char* ext) {
    fs::path out = p;
    out.replace_extension(ext);
    return out;
}

// Address, digest and signature of the information, or the refusal.
struct Target {
    std::string url;
    std::string sha256;
    std::string signature;  // Base64, as the website gives it
    std::optional<Json> refused;
};

Target target_of(const Json& info, const LauncherSelf& self) {
    Target t{text_of(info, "url"), lower(text_of(info, "sha256")), text_of(info, "signature"), std::nullopt};
    if (t.url.rfind("https://", 0) != 0)
        t.refused = refusal(BAD_ADDRESS);
    else if (t.sha256.empty())
        t.refused = refusal(NO_DIGEST);
    else if (!self.public_key.empty() && trim(t.signature).empty())
        // Nothing could pass: the download is not even started.
        t.refused = refusal(UpdateError("E-UPD-05", BAD_SIGNATURE).what());
    return t;
}

// With a pinned key, the downloaded bytes must carry its signature; the
// website alone cannot vouch for a program.
void check_signature(const Target& t, const fs::path& file, const LauncherSelf& self) {
    // Without a pinned key, the SHA-256 check in fetch_release is the only check on the bytes.
    if (self.public_key.empty()) return;
    // Signature text that is not valid Base64 is refused just like a wrong signature.
    auto raw = base64_decode(trim(t.signature));
    if (!raw || !verify_ed25519_file(self.public_key, file, *raw)) throw UpdateError("E-UPD-05", BAD_SIGNATURE);
}

// Streams the release to `dest` while digesting it (steps 9 to 11). The
// bytes land at `dest` only once they passed; otherwise nothing is left.
void fetch_release(const Target& t, const fs::path& dest, const SayFn& say) {
    // expected stays 0 when Content-Length is missing, blank or unparsable, and no percentage
    // lines are sent then.
    std::int64_t expected = 0, received = 0;
    net::Download d;
    d.url = t.url;
    d.destination = dest;
    d.timeout = {5, 60};
    d.digest = net::ExpectDigest{DigestKind::Sha256, t.sha256};
    d.on_head = [&](const net::Response& head) {
        // An error status throws from the head callback as a StatusError, which kind_of names
        // "HTTPError".
        if (head.status >= 400) throw net::StatusError(head.status);
        auto length = head.header("Content-Length");
        expected = 0;
        if (length && !trim(*length).empty()) {
            try {
                expected = std::stoll(std::string(trim(*length)));
            } catch (const std::exception&) {
                expected = 0;
            }
        }
    };
    d.on_bytes = [&](std::int64_t n) {
        received += n;
        // Percentage of the announced length: 250000 bytes of 1000000 gives 25 %.
        if (expected > 0) say(format("Téléchargement du launcher… %d %%", static_cast<int>(100 * received / expected)));
    };
    net::Session session = net::quick_session();
    try {
        net::download(session, d);
    } catch (const net::CheckFailed& e) {
        if (received < MIN_RELEASE_BYTES)
            throw UpdateError("E-UPD-01", format("Fichier téléchargé trop petit (%lld octets).", received));
        throw UpdateError("E-UPD-02", "Empreinte SHA-256 différente : téléchargement corrompu.");
    }
    // A release whose digest matched is still refused when it is under 1,000,000 bytes.
    if (received < MIN_RELEASE_BYTES)
        throw UpdateError("E-UPD-01", format("Fichier téléchargé trop petit (%lld octets).", received));
}

// Reads up to n bytes; a shorter or unreadable file gives fewer, possibly none.
std::string first_bytes(const fs::path& file, size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::string out(n, '\0');
    in.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return out;
}

}  // namespace

// A file starting with the ZIP signature is replaced by its first entry whose name ends in .exe,
// letter case ignored, which is extracted to new_tmp and renamed over new_exe; the reader is
// closed before that rename. Any other file must start with "MZ".
void _unpack_if_archive(const fs::path& new_exe, const fs::path& new_tmp) {
    std::string head = first_bytes(new_exe, 4);
    if (head == std::string("PK\x03\x04", 4)) {
        ZipReader zip(new_exe);
        std::optional<std::uint64_t> chosen;
        for (std::uint64_t i = 0; i < zip.count(); ++i)
            if (ends_with_ci(zip.name(i), ".exe")) {
                chosen = i;
                break;
            }
        if (!chosen) throw UpdateError("E-UPD-03", "Archive sans exe.");
        zip.extract(*chosen, new_tmp, CHUNK);
        zip.close();
        fs::rename(new_tmp, new_exe);
        return;
    }
    if (head.rfind("MZ", 0) != 0)
        throw UpdateError("E-UPD-04", "Le fichier téléchargé n'est pas un programme Windows.");
}

namespace {

// Windows and the Linux one-file launcher: the new program lands beside the
// running one, which steps aside as the old one.
Json swap_attempt(const Json& info, const SayFn& say, const LauncherSelf& self) {
    // A refusal from target_of returns before any file is touched.
    Target t = target_of(info, self);
    if (t.refused) return *t.refused;
    const fs::path exe = self.executable;
    const SwapFiles files = swap_files(self);
    const fs::path &new_exe = files.fresh, &new_tmp = files.tmp, &old_exe = files.old;
    try {
        say(format("Téléchargement du launcher %s…", text_of(info, "version")));
        fetch_release(t, new_exe, say);
        check_signature(t, new_exe, self);
        // Only the Windows release is unpacked; the Linux file is instead made executable as
        // rwxr-xr-x (0755).
        if (self.os_key == "windows") {
            _unpack_if_archive(new_exe, new_tmp);
        } else {
            fs::permissions(new_exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        }

        say("Installation…");
        // A copy left from an earlier swap is cleared, so the running program can move aside.
        if (fs::exists(old_exe)) fs::remove(old_exe);
        // The running program moves aside first. If moving the new file into its place fails, the
        // old one is renamed back, errors ignored, and the exception goes on to the handlers
        // below.
        self.rename(exe, old_exe);
        try {
            self.rename(new_exe, exe);
        } catch (...) {
            std::error_code ec;
            fs::rename(old_exe, exe, ec);
            throw;
        }

        say("Relance du launcher…");
        // By now the new program already sits at `exe` and old_exe holds the previous one; the
        // handlers below remove only new_exe and new_tmp.
        if (!self.start || !self.start({path_text(exe)}, exe.parent_path()))
            throw StepFailed("OSError", "le nouveau launcher ne démarre pas");
        return Json{{"ok", true}};
    } catch (const UpdateError& e) {
        remove_quietly(new_exe);
        remove_quietly(new_tmp);
        return refusal(e.what());
    } catch (const std::exception& e) {
        remove_quietly(new_exe);
        remove_quietly(new_tmp);
        logger.warning("mise à jour du launcher : %s", std::string(e.what()));
        return failed_here(e);
    }
}

// The temporary folder of a macOS attempt, removed whatever happens.
struct TempFolder {
    fs::path path;
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Up to 16 random names. create_directory returns false for a name that already exists, so a clash
// simply tries again; other errors throw filesystem_error.
fs::path unique_temp_folder(const fs::path& base) {
    for (int i = 0; i < 16; ++i) {
        fs::path p = base / ("novrel-maj-" + to_hex(secure_random_bytes(6)));
        if (fs::create_directory(p)) return p;
    }
    throw StepFailed("OSError", "dossier temporaire impossible");
}

// A rename, or a copy then removal when the folders lie on two volumes.
void move_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    // Only a cross-volume error falls back to copying; any other rename error is thrown with both
    // paths.
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("rename", from, to, ec);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // An error while removing the source is ignored, because the copy is already in place.
    fs::remove_all(from, ec);
}

}  // namespace

// Os::Other maps to "linux"; Windows, and any value outside the cases, falls through to "windows".
std::string _os_cle(Os os) {
    switch (os) {
        case Os::Mac:
            return "macos";
        case Os::Other:
            return "linux";
        case Os::Windows:
            break;
    }
    return "windows";
}

std::string _os_cle() { return _os_cle(current_os()); }

// Leading v or V letters are dropped, then each dot-separated piece keeps only its digits:
// "v1.10.2" gives {1,10,2}, "2.0-beta3" gives {2,3}, and "" gives {0}.
std::vector<long long> _version_tuple(std::string_view v) {
    while (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
    std::vector<long long> key;
    size_t start = 0;
    while (true) {
        size_t dot = v.find('.', start);
        std::string_view piece = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        long long n = 0;
        for (char c : piece)
            if (c >= '0' && c <= '9') {
                // Absurdly long digit runs stop growing instead of overflowing.
                if (n < 100000000000000000LL) n = n * 10 + (c - '0');
            }
        key.push_back(n);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return key;
}

// Each name replaces the extension: "launcher.exe" gives "launcher.new.exe", "launcher.new.tmp"
// and "launcher.old.exe", and "Novrel.app" gives "Novrel.old.app".
fs::path new_exe_path(const fs::path& exe) { return with_extension(exe, ".new.exe"); }
fs::path new_tmp_path(const fs::path& exe) { return with_extension(new_exe_path(exe), ".tmp"); }
fs::path old_exe_path(const fs::path& exe) { return with_extension(exe, ".old.exe"); }
fs::path old_app_path(const fs::path& app) { return with_extension(app, ".old.app"); }

SwapFiles swap_files(const LauncherSelf& self) {
    const fs::path& exe = self.executable;
    if (self.os_key == "windows") return {new_exe_path(exe), new_tmp_path(exe), old_exe_path(exe)};
    // Here the suffix is appended, not swapped in: "novrel" gives "novrel.new", "novrel.new.tmp"
    // and "novrel.old".
    auto beside = [&](const char* suffix) {
        fs::path p = exe;
        p += suffix;
        return p;
    };
    return {beside(".new"), beside(".new.tmp"), beside(".old")};
}

std::string _public_key_bytes(std::string_view text) {
    text = trim(text);
    if (text.empty()) return {};
    // Exactly 64 hexadecimal digits are read two at a time into 32 bytes; any other text tries
    // Base64, and failing that the trimmed text itself is kept.
    if (text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
        std::string raw;
        for (size_t i = 0; i < text.size(); i += 2)
            raw.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        return raw;
    }
    if (auto raw = base64_decode(text)) return *raw;
    return std::string(text);
}

std::optional<Json> check_launcher_update(const LauncherSelf& self, std::string_view current) {
    try {
        net::Request r;
        r.url = self.api_url + "/launcher/version?os=" + net::encode_path_segment(self.os_key);
        r.timeout = {3, 5};
        r.max_body = MAX_VERSION_BODY;
        net::Response res = net::quick_session().request(r);
        // A non-200 status, a body that is not an object, a version that is not strictly newer, or
        // any exception all give nothing.
        if (res.status != 200) return std::nullopt;
        Json body = res.json();
        if (!body.is_object()) return std::nullopt;
        std::string version(trim(text_of(body, "version")));
        // The vectors compare element by element, and on a shared prefix the longer one is
        // greater, so "1.2.0" counts as newer than "1.2".
        if (!(_version_tuple(version) > _version_tuple(current))) return std::nullopt;
        std::string url = text_of(body, "url");
        if (url.empty()) url = self.website_url + "/download/" + self.os_key;
        Json info{{"version", version},
                  {"url", url},
                  {"sha256", text_of(body, "sha256")},
                  {"notes", first_chars(text_of(body, "notes"), MAX_NOTES_CHARS)}};
        if (std::string signature = text_of(body, "signature"); !signature.empty()) info["signature"] = signature;
        // The package page goes with the offer for a package-owned launcher; apply_launcher_update
        // refuses to install that one itself.
        if (self.from_package) info["paquet"] = self.website_url + "/download/" + self.os_key;
        return info;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Json apply_launcher_update(const Json& info, const SayFn& status_cb, const LauncherSelf& self) {
    // A null callback becomes one that does nothing, so every step can call say.
    const SayFn say = status_cb ? status_cb : SayFn([](const std::string&) {});
    try {
        // The bundle route is taken before the packaged test, so a macOS build with a bundle goes
        // to _maj_macos even when it is not packaged.
        if (self.os_key == "macos" && self.app_bundle) return _maj_macos(info, say, self);
        if (!self.packaged) return refusal(NOT_PACKAGED);
        if (self.os_key == "linux" && self.from_package) return refusal(FROM_PACKAGE);
        if (self.os_key != "windows" && self.os_key != "linux") return refusal(NO_AUTO_UPDATE);
        return swap_attempt(info, say, self);
    } catch (const std::exception& e) {
        logger.warning("mise à jour du launcher : %s", std::string(e.what()));
        return failed_here(e);
    }
}

// The archive and its unpacked contents live in one fresh temporary folder, which TempFolder
// deletes on every return or throw.
Json _maj_macos(const Json& info, const SayFn& say, const LauncherSelf& self) {
    Target t = target_of(info, self);
    if (t.refused) return *t.refused;
    const fs::path app = *self.app_bundle, old_app = old_app_path(app);
    TempFolder temp;
    try {
        temp.path = unique_temp_folder(self.temp_dir);
        const fs::path archive = temp.path / "maj.zip", unpacked = temp.path / "x";
        say(format("Téléchargement du launcher %s…", text_of(info, "version")));
        fetch_release(t, archive, say);
        check_signature(t, archive, self);

        say("Installation…");
        // ditto -x -k extracts the ZIP into `unpacked`. A failure to start, or a nonzero exit,
        // becomes a CalledProcessError carrying ditto's output or the start error.
        RunResult ditto = self.run({self.ditto, "-x", "-k", path_text(archive), path_text(unpacked)});
        if (!ditto.started || ditto.exit_code != 0)
            throw StepFailed("CalledProcessError", "ditto : " + (ditto.started ? ditto.output : ditto.error));
        std::optional<fs::path> chosen;
        std::error_code ec;
        // The first entry ending in .app is taken; an unreadable folder yields no entries and so
        // ends as E-UPD-03.
        for (const auto& entry : fs::directory_iterator(unpacked, ec))
            if (path_text(entry.path().filename()).ends_with(".app")) {
                chosen = entry.path();
                break;
            }
        if (!chosen) throw UpdateError("E-UPD-03", "Archive sans application.");
        // An earlier .old.app is cleared and the current bundle moves aside. If moving the new one
        // in fails, the partly moved copy is removed and the old bundle is renamed back.
        fs::remove_all(old_app, ec);
        fs::rename(app, old_app);
        try {
            move_tree(*chosen, app);
        } catch (...) {
            fs::remove_all(app, ec);
            fs::rename(old_app, app, ec);
            throw;
        }
        // Removes the quarantine attribute throughout the new bundle; its result is not checked.
        self.run({self.xattr, "-dr", "com.apple.quarantine", path_text(app)});

        say("Relance du launcher…");
        // open -n starts a new instance of the application even while one is already running.
        if (!self.start || !self.start({self.open, "-n", path_text(app)}, {}))
            throw StepFailed("OSError", "open ne démarre pas");
        return Json{{"ok", true}};
    } catch (const UpdateError& e) {
        return refusal(e.what());
    } catch (const std::exception& e) {
        logger.warning("mise à jour du launcher (macOS) : %s", std::string(e.what()));
        return failed_here(e);
    }
}

namespace {

// What the clean-up at start needs: no program is run for it.
LauncherSelf self_at_start(const config::Hosts& hosts) {
    // Leaves from_package false; only current_self asks installed_by_package.
    LauncherSelf self;
    self.os_key = _os_cle();
    self.packaged = NOVREL_PACKAGED != 0;
    self.public_key = _public_key_bytes(NOVREL_BS_UPDATE_PUBLIC_KEY);
    std::error_code ec;
    self.executable = running_executable();
    if (self.os_key == "macos") self.app_bundle = _app_courante(getenv_text("NOVREL_APP"), self.executable);
    // An error leaves temp_dir empty instead of throwing.
    self.temp_dir = fs::temp_directory_path(ec);
    self.website_url = hosts.website_url;
    self.api_url = hosts.api_url;
    self.start = [](const std::vector<std::string>& argv, const fs::path& cwd) { return start_detached(argv, cwd); };
    self.run = [](const std::vector<std::string>& argv) { return run_program(argv, {}, 300); };
    return self;
}

}  // namespace

LauncherSelf current_self(const config::Hosts& hosts) {
    LauncherSelf self = self_at_start(hosts);
    // Only a packaged Linux build asks the package manager whether it owns the executable.
    if (self.packaged && self.os_key == "linux") self.from_package = installed_by_package(self.executable, self.run);
    return self;
}

std::optional<fs::path> _app_courante() { return _app_courante(getenv_text("NOVREL_APP"), running_executable()); }

// NOVREL_APP is taken when it names an existing folder ending in .app. Otherwise the folders above
// the resolved executable are walked upward, and the first one ending in .app is returned:
// /Applications/N.app/Contents/MacOS/n gives /Applications/N.app. The walk stops at the root,
// whose parent is itself.
std::optional<fs::path> _app_courante(const std::optional<std::string>& app_env, const fs::path& executable) {
    std::error_code ec;
    if (app_env && !app_env->empty()) {
        fs::path p = path_from_text(*app_env);
        if (path_text(p.filename()).ends_with(".app") && fs::is_directory(p, ec)) return p;
    }
    if (executable.empty()) return std::nullopt;
    // weakly_canonical follows symbolic links; on error the path is used as given.
    fs::path resolved = fs::weakly_canonical(executable, ec);
    if (ec) resolved = executable;
    for (fs::path p = resolved.parent_path(); !p.empty(); p = p.parent_path()) {
        if (path_text(p.filename()).ends_with(".app")) return p;
        if (p == p.parent_path()) break;
    }
    return std::nullopt;
}

// On macOS only the bundle's .old.app is removed. Elsewhere only a packaged build with a known
// executable removes its old file: NAME.old.exe on Windows, or the executable's name plus ".old"
// otherwise.
void nettoyer_ancien_exe(const LauncherSelf& self) {
    try {
        std::error_code ec;
        if (self.os_key == "macos") {
            if (self.app_bundle) fs::remove_all(old_app_path(*self.app_bundle), ec);
            return;
        }
        if (!self.packaged || self.executable.empty()) return;
        fs::path old = swap_files(self).old;
        if (fs::exists(old, ec)) fs::remove(old, ec);
    } catch (...) {
        // Still in use or protected: a later start or the next update removes it.
    }
}

void nettoyer_ancien_exe() {
    try {
        // The outer catch also covers failures in config::hosts() and in building the
        // LauncherSelf.
        nettoyer_ancien_exe(self_at_start(config::hosts()));
    } catch (...) {}
}

}  // namespace novrel::updater
