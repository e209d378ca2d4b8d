// Installing and checking the game, the Java runtime and Forge.
#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "config/config.h"
#include "gameinstall/errors.h"
#include "gameinstall/install.h"
#include "gameinstall/loader.h"
#include "gameinstall/runtime.h"
#include "gameinstall/version.h"
#include "installer/installer.h"
#include "installer/installer_internal.h"
#include "log/log.h"
#include "log/stacktrace.h"

namespace novrel::installer {

namespace {

const log::Logger logger("novrel.installer");

constexpr std::string_view RUNTIME_SEARCH[] = {config::JAVA_RUNTIME, "java-runtime-delta", "java-runtime-beta"};

gameinstall::Context context(const Setup& setup, gameinstall::Callbacks callbacks) {
    gameinstall::Context ctx;
    ctx.game_dir = setup.minecraft_dir;
    ctx.fetch = setup.fetch;
    ctx.callbacks = std::move(callbacks);
    ctx.hosts = setup.hosts;
    ctx.env = setup.env;
    return ctx;
}

void install_forge(const Setup& setup, const gameinstall::Context& ctx, const std::string& version,
                   const fs::path& java) {
    auto [game, loader] = _split(version);
    gameinstall::LoaderInstall what;
    what.game_version = game;
    what.loader_version = loader;
    what.java = java;
    what.maven_url = setup.forge_maven_url;
    what.run = setup.run;
    if (auto it = setup.installer_sha256.find(version); it != setup.installer_sha256.end())
        what.installer_sha256 = it->second;
    gameinstall::install_loader(what, ctx);
}

}  // namespace

std::string kind_name(const std::exception& e) {
    if (auto* gi = dynamic_cast<const gameinstall::Error*>(&e)) return gi->kind();
    std::string name = typeid(e).name();
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                     std::free);
    if (status == 0 && demangled) name = demangled.get();
#endif
    for (std::string_view prefix : {"class ", "struct "})
        if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
    if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

std::optional<fs::path> java_runtime(const Setup& setup) {
    for (auto component : RUNTIME_SEARCH) {
        try {
            auto java = gameinstall::java_executable(component, setup.minecraft_dir, setup.env);
            if (java && !java->empty()) return java;
        } catch (const std::exception& e) {
            logger.debug("Runtime %s illisible : %s", std::string(component), e.what());
        }
    }
    return std::nullopt;
}

bool is_installed(const Setup& setup, const std::optional<std::string>& version) {
    const std::string id = forge_version_id(version);
    std::error_code ec;
    if (!fs::is_directory(setup.minecraft_dir / "versions" / id, ec)) return false;
    const auto installed = gameinstall::installed_versions(setup.minecraft_dir);
    const bool listed = std::any_of(installed.begin(), installed.end(), [&](const auto& v) { return v.id == id; });
    return listed && java_runtime(setup).has_value();
}

void install_game(const Setup& setup, const StatusFn& status, const ProgressFn& progress,
                  const std::optional<std::string>& version_in, bool verify) {
    const std::string version = version_in.value_or(std::string(config::FORGE_VERSION));
    fs::create_directories(setup.minecraft_dir);
    const gameinstall::Context ctx = context(setup, _callbacks(status, progress));
    const std::string id = forge_version_id(version);
    const fs::path version_file = gameinstall::version_json_path(setup.minecraft_dir, id);

    if (is_installed(setup, version) && !verify) return;

    auto report = [&](const std::string& line) {
        if (status) status(line);
    };
    try {
        report("Vérification de Minecraft " + std::string(config::MC_VERSION) + "…");
        gameinstall::install_version(config::MC_VERSION, ctx);

        auto java = java_runtime(setup);
        if (!java) {
            report("Installation du runtime Java…");
            gameinstall::install_runtime(config::JAVA_RUNTIME, ctx);
            java = java_runtime(setup);
        }
        if (!java) throw InstallError("E-JAVA-01", "Runtime Java introuvable après installation.");

        std::error_code ec;
        if (!fs::exists(version_file, ec)) {
            report("Installation de Forge " + version + "…");
            install_forge(setup, ctx, version, *java);
        } else if (verify) {
            // The loader's own check: its libraries, the processors' outputs
            // and its version file, each against the published SHA-1.
            report("Vérification de Forge " + version + "…");
            install_forge(setup, ctx, version, *java);
        }
    } catch (const InstallError&) {
        throw;
    } catch (const gameinstall::VersionNotFoundError& e) {
        throw InstallError("E-INST-02", std::string("Version introuvable : ") + e.what());
    } catch (const std::exception& e) {
        logger.log(log::Level::Error, "Installation du jeu échouée",
                   kind_name(e) + ": " + e.what() + "\n" + log::stack_trace());
        throw InstallError("E-INST-01", "Installation du jeu impossible : " + kind_name(e));
    }

    if (!is_installed(setup, version)) throw InstallError("E-INST-03", "Forge n'est pas installé correctement.");
}

}  // namespace novrel::installer
