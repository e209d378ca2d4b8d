/*
 * Builds the complete launch command for an installed version: the Java executable, JVM arguments,
 * an optional logging argument, the caller's own JVM words, the main class, then game arguments.
 * game_command loads the effective version JSON and sets feature flags on a copy of the
 * environment so that rule evaluation sees them. It builds a deduplicated classpath from the
 * resolved libraries plus the client jar, and fills a placeholder table that substitute applies to
 * each templated argument. Versions with no "arguments" object fall back to fixed legacy JVM
 * arguments and to a split "minecraftArguments" string.
 */
#include "gameinstall/command.h"

#include <map>
#include <set>

#include "common/path_text.h"
#include "common/text.h"
#include "gameinstall/errors.h"
#include "gameinstall/install.h"
#include "gameinstall/runtime.h"
#include "gameinstall/version.h"

namespace gameinstall {

// Only an os_name of exactly "windows" gets ';'. Every other name, including "osx" and "linux",
// gets ':'.
std::string_view classpath_separator(const Environment& env) { return env.os_name == "windows" ? ";" : ":"; }

namespace {

// A version with only "minecraftArguments" brings no JVM arguments; these
// are the usual ones, with the same OS conditions as modern versions.
std::vector<std::string> legacy_jvm_arguments(const Environment& env) {
    std::vector<std::string> out;
    // Each flag depends on an exact match of os_name or arch. For example, an arch of "x86_64"
    // never adds -Xss1M.
    if (env.os_name == "osx") out.push_back("-XstartOnFirstThread");
    if (env.os_name == "windows")
        out.push_back("-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump");
    if (env.arch == "x86") out.push_back("-Xss1M");
    // These stay as ${...} templates. game_command replaces them from its value table, so "-cp" is
    // followed by the joined classpath.
    for (const char* a : {"-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
                          "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"})
        out.push_back(a);
    return out;
}

// Gives the fallback both when the key is missing and when it holds a non-string such as a number,
// so callers never hit a type error.
std::string text_or(const Json& v, const char* key, std::string fallback) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Prefers the runtime named by javaVersion.component. An empty component, no executable found, or
// any std::exception from the lookup all fall back to a bare command name.
fs::path default_java(const Json& version, const fs::path& game_dir, const Environment& env) {
    if (auto jv = version.find("javaVersion"); jv != version.end() && jv->is_object()) {
        std::string component = text_or(*jv, "component", "");
        if (!component.empty()) {
            try {
                if (auto java = java_executable(component, game_dir, env)) return *java;
            } catch (const std::exception&) {
                // Not installed in a usable way: the system's Java below.
            }
        }
    }
    return env.os_name == "windows" ? "javaw.exe" : "java";
}

}  // namespace

std::vector<std::string> game_command(std::string_view id, const fs::path& game_dir_in, const LaunchOptions& options,
                                      const Environment& env_in, std::string_view separator) {
    // Made absolute so that every path placed in the command stays valid whatever working
    // directory the game is started in.
    const fs::path game_dir = novrel::absolute_path(game_dir_in);
    const Json version = load_version(game_dir, id);

    // A copy: the flags below steer rule evaluation for this command only and leave the caller's
    // environment unchanged.
    Environment env = env_in;
    env.features["is_demo_user"] = false;
    env.features["has_custom_resolution"] = options.custom_resolution;
    env.features["has_quick_plays_support"] = false;
    env.features["is_quick_play_singleplayer"] = false;
    // Only the multiplayer quick-play flag and the resolution flag can be true. Arguments guarded
    // by the other flags are always dropped.
    env.features["is_quick_play_multiplayer"] = options.quick_play_multiplayer.has_value();
    env.features["is_quick_play_realms"] = false;

    const fs::path natives = natives_dir(game_dir, id);
    // Created even when empty, so that the directory passed as natives_directory exists.
    fs::create_directories(natives);
    const fs::path lib_dir = game_dir / "libraries";

    std::vector<std::string> classpath;
    std::set<std::string> seen;
    for (const auto& lib : resolve_libraries(version, env, options.libraries_url)) {
        // A library with only a native part adds nothing to the classpath.
        if (!lib.artifact) continue;
        // Normalized before deduplication, so "a/./b.jar" and "a/b.jar" give one entry; the first
        // occurrence keeps its position.
        std::string path = novrel::path_text((lib_dir / novrel::path_from_text(lib.artifact->path)).lexically_normal());
        if (seen.insert(path).second) classpath.push_back(std::move(path));
    }
    // The client jar always comes last, after every library.
    classpath.push_back(novrel::path_text(client_jar_path(game_dir, version)));

    std::string uuid;
    // Strips dashes, so a 36-character UUID with four dashes becomes 32 characters.
    for (char c : options.player_uuid)
        if (c != '-') uuid += c;
    std::string asset_index = text_or(version, "assets", "");
    // An asset index reference overrides the plain "assets" field. With neither present, the name
    // is empty.
    if (auto ref = asset_index_ref(version)) asset_index = ref->id;

    // Names missing from this table make lookup return nullopt. Several keys share a value: both
    // session keys carry the access token, and both asset keys point to game_dir/assets.
    const std::map<std::string, std::string, std::less<>> values{
        {"auth_player_name", options.player_name},
        {"version_name", std::string(id)},
        {"game_directory", novrel::path_text(game_dir)},
        {"assets_root", novrel::path_text(game_dir / "assets")},
        {"game_assets", novrel::path_text(game_dir / "assets")},
        {"assets_index_name", asset_index},
        {"auth_uuid", uuid},
        {"auth_access_token", options.access_token},
        {"auth_session", options.access_token},
        {"clientid", "0"},
        {"auth_xuid", "0"},
        {"user_type", "legacy"},
        {"user_properties", "{}"},
        {"version_type", text_or(version, "type", "release")},
        {"resolution_width", options.resolution_width},
        {"resolution_height", options.resolution_height},
        {"quickPlayMultiplayer", options.quick_play_multiplayer.value_or("")},
        {"natives_directory", novrel::path_text(natives)},
        {"launcher_name", options.launcher_name},
        {"launcher_version", options.launcher_version},
        {"classpath", novrel::join(classpath, separator)},
        {"classpath_separator", std::string(separator)},
        {"library_directory", novrel::path_text(lib_dir)},
    };
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };

    // Used only when "arguments" is an object. Otherwise both argument lists take the legacy paths
    // below.
    const Json* arguments =
        version.contains("arguments") && version["arguments"].is_object() ? &version["arguments"] : nullptr;
    std::vector<std::string> jvm, game;
    // Without a "jvm" list, the legacy JVM arguments are used even when a modern "game" list
    // exists.
    if (arguments && arguments->contains("jvm"))
        jvm = resolve_arguments((*arguments)["jvm"], env);
    else
        jvm = legacy_jvm_arguments(env);
    // With neither "game" nor a string "minecraftArguments", the game argument list stays empty.
    if (arguments && arguments->contains("game")) {
        game = resolve_arguments((*arguments)["game"], env);
    } else if (auto legacy = version.find("minecraftArguments"); legacy != version.end() && legacy->is_string()) {
        game = split_legacy_arguments(legacy->get<std::string>());
        // Legacy versions have no rules for resolution, so these words are appended explicitly
        // when a custom resolution is requested.
        if (options.custom_resolution)
            for (const char* a : {"--width", "${resolution_width}", "--height", "${resolution_height}"})
                game.push_back(a);
    }

    const std::string main_class = text_or(version, "mainClass", "");
    // Checked after argument resolution but before any word is built, so a version with no main
    // class yields no partial command.
    if (main_class.empty()) throw InvalidMetadataError("version " + std::string(id) + " has no main class");

    std::vector<std::string> words;
    words.push_back(novrel::path_text(options.java ? *options.java : default_java(version, game_dir, env)));
    for (const auto& a : jvm) words.push_back(substitute(a, lookup));
    // The logging argument only knows "path". Every other placeholder name returns nullopt here.
    if (auto logging = logging_config(version)) {
        const std::string path = novrel::path_text(logging_config_path(game_dir, *logging));
        words.push_back(substitute(logging->argument, [&](std::string_view name) -> std::optional<std::string> {
            if (name == "path") return path;
            return std::nullopt;
        }));
    }
    // The caller's words are taken literally: a value such as a token is
    // never read as a placeholder.
    for (const auto& a : options.jvm_args) words.push_back(a);
    words.push_back(main_class);
    for (const auto& a : game) words.push_back(substitute(a, lookup));
    return words;
}

}  // namespace gameinstall
