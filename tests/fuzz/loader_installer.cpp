// The loader's installer jar as the install reads it: its install profile,
// the version JSON it names and the data entries it extracts. Whatever the
// archive holds, nothing is written outside the installer's work folder.
#include "common/path_text.h"
#include "fuzz_support.h"
#include "gameinstall/errors.h"
#include "loader_profile.h"
#include "loader_zip.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    namespace fuzz = novrel::fuzz;
    using namespace gameinstall::detail;
    const auto dir = fuzz::fresh_scratch();
    const auto installer = dir / "installer.jar";
    const auto work = dir / "work";
    fuzz::write_bytes(installer, fuzz::bytes_of(data, size));
    fs::create_directories(work);

    ProcessorEnv env;
    env.game_dir = dir / "game";
    env.lib_dir = dir / "game" / "libraries";
    env.work_dir = work;
    try {
        const JarReader jar(installer);
        (void)jar.read("META-INF/MANIFEST.MF");
        const InstallProfile profile = read_install_profile(jar, "1.20.1", "1.20.1-forge-47.4.13");
        fuzz::require(profile.version.is_object(), "the version JSON is an object");
        (void)resolve_data(profile, jar, env, work / "data");
    } catch (const std::exception&) {
        // The install reports any failure as its own coded error.
    }
    fs::remove(installer);
    fuzz::only_under(dir, work, "the installer's entries stay in its work folder");
    return 0;
}
