// The installer's install profile: its data references ("[coordinate]",
// "'text'", installer entries), its tokens and its processors' declared
// outputs. Whatever it says, files are written only in the game folder and
// the installer's work folder, and nothing else is deleted.
#include "common/path_text.h"
#include "fuzz_support.h"
#include "fuzz_zip.h"
#include "gameinstall/errors.h"
#include "loader_profile.h"
#include "loader_zip.h"

namespace fs = std::filesystem;
using gameinstall::detail::InstallProfile;
using gameinstall::detail::JarReader;
using gameinstall::detail::ProcessorEnv;

namespace {

const fs::path& fixtures() {
    static const fs::path dir = fs::temp_directory_path() / ("novrel-fuzz-fixed-" + std::to_string(::getpid()));
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fs::create_directories(fixtures());
    novrel::fuzz::make_zip(fixtures() / "installer.jar",
                           {{"data/client.lzma", "LZMA"}, {"data/run.sh", "#!/bin/sh\n"}, {"version.json", "{}"}});
    novrel::fuzz::make_zip(fixtures() / "processor.jar",
                           {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: net.example.Main\r\n"}});
    std::atexit([] { fs::remove_all(fixtures()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    namespace fuzz = novrel::fuzz;
    novrel::Json document = novrel::Json::parse(fuzz::bytes_of(data, size), nullptr, false);
    if (!document.is_object()) return 0;

    const auto dir = fuzz::fresh_scratch();
    const auto game = dir / "game";
    const auto work = dir / "work";
    const auto keep = dir / "keep.txt";
    fs::create_directories(game / "libraries" / "net" / "example" / "proc" / "1");
    fs::copy_file(fixtures() / "processor.jar", game / "libraries" / "net/example/proc/1/proc-1.jar");
    fs::create_directories(work);
    fuzz::write_bytes(keep, "keep");

    InstallProfile profile;
    profile.profile = document;
    if (auto procs = document.find("processors"); procs != document.end() && procs->is_array())
        for (const auto& p : *procs)
            if (p.is_object()) profile.client_processors.push_back(p);

    ProcessorEnv env;
    env.java = "/usr/bin/java";
    env.game_dir = game;
    env.lib_dir = game / "libraries";
    env.work_dir = work;
    env.classpath_separator = ":";
    // The processors never run: each "run" succeeds without writing, so the
    // declared outputs are then found wrong and deleted.
    env.run = [](const std::vector<std::string>&, const fs::path&) {
        gameinstall::RunOutput out;
        out.exit_code = 0;
        return out;
    };
    try {
        const JarReader jar(fixtures() / "installer.jar");
        env.vars = gameinstall::detail::resolve_data(profile, jar, env, work / "data");
        env.vars["SIDE"] = "client";
        env.vars["MINECRAFT_JAR"] = novrel::path_text(game / "versions/1.20.1/1.20.1.jar");
        gameinstall::detail::run_processors(profile, env, {});
    } catch (const std::exception&) {
        // The install reports any failure as its own coded error.
    }
    fuzz::require(fs::exists(keep), "nothing outside the game folder is deleted");
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && !it->is_symlink()) continue;
        if (it->path() == keep) continue;
        fuzz::require(fuzz::inside(it->path(), game) || fuzz::inside(it->path(), work),
                      "files land only in the game and work folders");
    }
    return 0;
}
