// A native library jar unpacked into the natives folder: whatever its
// members are called or claim to be, nothing is written outside that folder.
#include "fuzz_support.h"
#include "gameinstall/errors.h"
#include "gameinstall/natives.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    namespace fuzz = novrel::fuzz;
    const auto dir = fuzz::fresh_scratch();
    const auto archive = dir / "natives.jar";
    const auto dest = dir / "game" / "natives";
    fuzz::write_bytes(archive, fuzz::bytes_of(data, size));
    fs::create_directories(dest);
    try {
        gameinstall::extract_natives(archive, dest, {"META-INF/"});
    } catch (const std::exception&) {
        // A refused archive (unreadable, unsafe names, links, members that
        // collide on disk) fails the install, which reports any exception.
    }
    fs::remove(archive);
    fuzz::only_under(dir, dest, "natives stay in their folder");
    return 0;
}
