// The vendor's metadata (version manifest, version JSON, asset index) read
// the way the install reads it: every library, logging file and asset named
// there has a path that stays under its folder.
#include "fuzz_support.h"
#include "gameinstall/errors.h"
#include "gameinstall/rules.h"
#include "gameinstall/version.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    namespace fuzz = novrel::fuzz;
    using namespace gameinstall;
    const auto bytes = fuzz::bytes_of(data, size);
    const fs::path game = "/game";
    // The install reports any failure as its own coded error: only crashes
    // and paths that leave their folder are faults here.
    try {
        (void)parse_manifest(bytes);
    } catch (const std::exception&) {}
    try {
        for (const auto& object : parse_asset_index(bytes))
            fuzz::require(fuzz::inside(asset_object_path(game, object), game / "assets" / "objects"),
                          "an asset stays in assets/objects");
    } catch (const std::exception&) {}
    try {
        const Json version = parse_version_json(bytes);
        for (const char* os : {"linux", "windows", "osx"}) {
            Environment env;
            env.os_name = os;
            for (const auto& lib : resolve_libraries(version, env, "https://libraries.example")) {
                for (const auto* file : {&lib.artifact, &lib.native})
                    if (*file)
                        fuzz::require(fuzz::inside(game / "libraries" / (*file)->path, game / "libraries"),
                                      "a library stays in libraries/");
            }
            if (auto args = version.find("arguments"); args != version.end() && args->is_object())
                for (const char* list : {"game", "jvm"})
                    if (auto it = args->find(list); it != args->end()) (void)resolve_arguments(*it, env);
        }
        if (auto logging = logging_config(version))
            fuzz::require(fuzz::inside(logging_config_path(game, *logging), game / "assets" / "log_configs"),
                          "the logging file stays in assets/log_configs");
        (void)client_download(version);
        (void)asset_index_ref(version);
        fuzz::require(fuzz::inside(client_jar_path(game, version), game / "versions"),
                      "the client jar stays in versions/");
    } catch (const std::exception&) {}
    return 0;
}
