// Installing and checking the game, the Java runtime and Forge.
#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <typeinfo>

#include "common/disk.h"
#include "config/config.h"
#include "gameinstall/errors.h"
#include "gameinstall/install.h"
#include "gameinstall/leftovers.h"
#include "gameinstall/loader.h"
#include "gameinstall/runtime.h"
#include "gameinstall/version.h"
#include "installer/installer.h"
#include "installer/installer_internal.h"
#include "log/log.h"
#include "log/stacktrace.h"
#include "net/http.h"

namespace novrel::installer {

namespace {

const log::Logger logger("novrel.installer");

// java_component tries these in this order and returns the first with a usable executable, so the
// launcher's own config::JAVA_RUNTIME wins over the other two whenever it is present.
constexpr std::string_view RUNTIME_SEARCH[] = {config::JAVA_RUNTIME, "java-runtime-delta", "java-runtime-beta"};

// Builds the library context from the setup: the game directory, the fetcher, the hosts and the
// environment are copied, and the callbacks are moved in.
gameinstall::Context context(const Setup& setup, gameinstall::Callbacks callbacks) {
    gameinstall::Context ctx;
    ctx.game_dir = setup.minecraft_dir;
    ctx.fetch = setup.fetch;
    ctx.callbacks = std::move(callbacks);
    ctx.hosts = setup.hosts;
    ctx.env = setup.env;
    return ctx;
}

// Room the loader's processors need beyond the files of the plan: the
// patched game and the intermediate jars they write.
constexpr std::int64_t LOADER_MARGIN = 256LL << 20;

// The version text is cut at its first hyphen, e.g. "1.20.1-47.4.13" gives game "1.20.1" and
// loader "47.4.13". `java` is the executable the loader's processors will run with.
gameinstall::Plan plan_forge(const Setup& setup, const gameinstall::Context& ctx, const std::string& version,
                             const fs::path& java) {
    auto [game, loader] = _split(version);
    gameinstall::LoaderInstall what;
    what.game_version = game;
    what.loader_version = loader;
    what.java = java;
    what.maven_url = setup.forge_maven_url;
    what.run = setup.run;
    // An installer SHA-256 is set only for a version listed in the setup's table; any other
    // version goes to the library without one.
    if (auto it = setup.installer_sha256.find(version); it != setup.installer_sha256.end())
        what.installer_sha256 = it->second;
    return gameinstall::plan_loader(what, ctx);
}

}  // namespace

// Library errors name their own kind. Any other failure uses its run-time type name, demangled
// under GCC-style compilers, then stripped of a leading "class " or "struct " and of every
// qualifier up to the last "::", so "novrel::net::HttpError" gives "HttpError".
std::string kind_name(const std::exception& e) {
    if (auto* gi = dynamic_cast<const gameinstall::Error*>(&e)) return gi->kind();
    std::string name = typeid(e).name();
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, freed here by std::free; on failure status is
    // non-zero and the raw name is kept.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                     std::free);
    if (status == 0 && demangled) name = demangled.get();
#endif
    for (std::string_view prefix : {"class ", "struct "})
        if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
    if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

// The first test that matches decides, and a library kind not listed falls back to the generic
// installation error.
std::string failure_name(const std::exception& e) {
    if (auto* gi = dynamic_cast<const gameinstall::Error*>(&e)) {
        const std::string_view kind = gi->kind();
        if (kind == "VersionNotFound") return "version introuvable";
        if (kind == "InvalidMetadata") return "informations de version illisibles";
        if (kind == "UnsafePath") return "chemin de fichier refusé";
        if (kind == "ChecksumMismatch") return "fichier corrompu";
        if (kind == "DownloadFailed") return "téléchargement impossible";
        if (kind == "ProcessorFailed") return "préparation de Forge échouée";
        return "erreur d'installation";
    }
    // A timeout gets its own message; every other transport failure reads as a connection failure.
    if (auto* t = dynamic_cast<const net::TransportError*>(&e))
        return t->kind() == net::FailureKind::Timeout ? "serveur trop lent à répondre" : "connexion impossible";
    if (dynamic_cast<const net::HttpError*>(&e)) return "réponse du serveur refusée";
    if (dynamic_cast<const std::system_error*>(&e)) return "erreur de fichier";
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "mémoire insuffisante";
    return "erreur interne";
}

std::optional<fs::path> java_runtime(const Setup& setup) {
    auto found = java_component(setup);
    if (!found) return std::nullopt;
    return found->java;
}

// A component whose files cannot be read is logged at debug level and the next one is tried, so a
// broken runtime never stops the search. An empty path counts as not found.
std::optional<JavaFound> java_component(const Setup& setup) {
    for (auto component : RUNTIME_SEARCH) {
        try {
            auto java = gameinstall::java_executable(component, setup.minecraft_dir, setup.env);
            if (java && !java->empty()) return JavaFound{std::string(component), *java};
        } catch (const std::exception& e) {
            logger.debug("Runtime %s illisible : %s", std::string(component), e.what());
        }
    }
    return std::nullopt;
}

// The count is logged only when something was actually removed.
void remove_leftovers(const Setup& setup, bool partial_files) {
    if (const int n = gameinstall::remove_leftovers(setup.minecraft_dir, partial_files); n > 0)
        logger.info("Restes d'une installation interrompue retirés : %d", n);
}

// The folder check is the cheap first test. A folder alone is not enough: the id must also appear
// among the installed versions, and a Java runtime must be found. With no version given,
// forge_version_id uses FORGE_VERSION.
bool is_installed(const Setup& setup, const std::optional<std::string>& version) {
    const std::string id = forge_version_id(version);
    std::error_code ec;
    if (!fs::is_directory(setup.minecraft_dir / "versions" / id, ec)) return false;
    const auto installed = gameinstall::installed_versions(setup.minecraft_dir);
    const bool listed = std::any_of(installed.begin(), installed.end(), [&](const auto& v) { return v.id == id; });
    return listed && java_runtime(setup).has_value();
}

InstallCounts install_game(const Setup& setup, const StatusFn& status, const ProgressFn& progress,
                           const std::optional<std::string>& version_in, bool verify) {
    const std::string version = version_in.value_or(std::string(config::FORGE_VERSION));
    fs::create_directories(setup.minecraft_dir);
    const gameinstall::Context ctx = context(setup, _callbacks(status, progress));
    const std::string id = forge_version_id(version);
    const fs::path version_file = gameinstall::version_json_path(setup.minecraft_dir, id);

    // This runs before the try block, so a failure in listing the installed versions reaches the
    // caller as thrown, not as an InstallError. Nothing is counted when it returns early.
    if (is_installed(setup, version) && !verify) return {};

    auto report = [&](const std::string& line) {
        if (status) status(line);
    };
    // Steps added with then() are queued and run in order only by plan.run(). The plan_* calls
    // themselves may already fetch metadata, which lets the progress maximum cover the whole
    // installation.
    gameinstall::Plan plan(ctx);
    try {
        // Everything is worked out first (the metadata fetched, the loader's
        // installer read), so the bar runs over the whole installation.
        report("Préparation de l'installation…");
        plan.then([&] { report("Vérification de Minecraft " + std::string(config::MC_VERSION) + "…"); });
        plan.then(gameinstall::plan_version(config::MC_VERSION, ctx));

        const auto found = java_component(setup);
        fs::path java;
        if (!found || verify) {
            // A repair checks every file of the runtime in place, or installs one.
            const std::string component = found ? found->component : std::string(config::JAVA_RUNTIME);
            plan.then([&, installing = !found] {
                report(installing ? "Installation du runtime Java…" : "Vérification du runtime Java…");
            });
            plan.then(gameinstall::plan_runtime(component, ctx));
            const std::string platform = gameinstall::runtime_platform(setup.env);
            // The path is worked out before the runtime exists, because plan_forge needs it now,
            // while the runtime is only written later by plan.run().
            java = found ? found->java
                         : gameinstall::runtime_home(setup.minecraft_dir, component, platform) /
                               gameinstall::java_relative_path(platform);
            // This runs after the runtime step, so a runtime that is still not found stops the
            // plan before Forge's processors try to use it.
            plan.then([&] {
                if (!java_runtime(setup))
                    throw InstallError("E-JAVA-01", "Runtime Java introuvable après installation.");
            });
        } else {
            java = found->java;
        }

        std::error_code ec;
        // fs::exists returns false on error, so an unreadable version file is treated as missing.
        const bool loader_missing = !fs::exists(version_file, ec);
        if (loader_missing || verify) {
            // The loader's own check: its libraries, the processors' outputs
            // and its version file, each against the published SHA-1.
            plan.then([&] {
                report((loader_missing ? "Installation de Forge " : "Vérification de Forge ") + version + "…");
            });
            plan.then(plan_forge(setup, ctx, version, java));
        }

        // The loader's processors write more than the files they are made of.
        const std::int64_t needed = plan.bytes_missing() + (loader_missing ? LOADER_MARGIN : 0);
        // Free space is checked on token_dir when one is set, and otherwise on the game directory.
        if (auto shortfall = space_shortfall(setup.token_dir.empty() ? setup.minecraft_dir : setup.token_dir, needed))
            throw InstallError(shortfall->code, shortfall->message);

        plan.run();
    } catch (const InstallError&) {
        // Errors already coded here, such as E-JAVA-01 or a space shortfall, pass through
        // unchanged.
        throw;
    } catch (const gameinstall::VersionNotFoundError& e) {
        throw InstallError("E-INST-02", std::string("Version introuvable : ") + e.what());
    } catch (const std::exception& e) {
        // The log gets the kind, the message and a stack trace; the player sees only the short
        // French name.
        logger.log(log::Level::Error, "Installation du jeu échouée",
                   kind_name(e) + ": " + e.what() + "\n" + log::stack_trace());
        // Write failures in the game directory are mapped to their disk codes before the generic
        // E-INST-01.
        if (auto disk = disk_failure(e, setup.minecraft_dir)) throw InstallError(disk->code, disk->message);
        throw InstallError("E-INST-01", "Installation du jeu impossible : " + failure_name(e));
    }

    // The same check as the early return, repeated after the run, so a plan that ran without error
    // but left something missing still fails.
    if (!is_installed(setup, version)) throw InstallError("E-INST-03", "Forge n'est pas installé correctement.");
    // The game is now in place, so no later run will resume partial downloads and they are
    // removed.
    remove_leftovers(setup, true);
    const auto counts = plan.counts();
    return InstallCounts{counts.verified, counts.fetched};
}

}  // namespace novrel::installer
