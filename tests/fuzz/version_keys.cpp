// Version texts from outside: the manifest's "forge_version" (chosen only
// when it is well formed, for our game version and newer than the built-in
// one), the launcher version the website announces, and the Maven
// coordinates of the vendor's and the loader's metadata.
#include <algorithm>

#include "config/config.h"
#include "fuzz_support.h"
#include "gameinstall/errors.h"
#include "gameinstall/maven.h"
#include "installer/installer.h"
#include "installer/installer_internal.h"
#include "updater/self_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    namespace fuzz = novrel::fuzz;
    using namespace novrel::installer;
    const std::string text(fuzz::bytes_of(data, size));

    const std::string chosen = forge_version_of(text);
    const std::string builtin(novrel::config::FORGE_VERSION);
    if (chosen != builtin) {
        fuzz::require(_split(chosen).first == novrel::config::MC_VERSION, "a chosen version is for our game");
        fuzz::require(_tuple_less(_forge_tuple(builtin), _forge_tuple(chosen)), "a chosen version is newer");
    }
    (void)forge_version_id(chosen);

    // The order of version tuples is a strict weak order.
    const auto cut = text.find('\n');
    const auto a = _forge_tuple(text.substr(0, cut));
    const auto b = _forge_tuple(cut == std::string::npos ? std::string() : text.substr(cut + 1));
    fuzz::require(!_tuple_less(a, a), "no version is older than itself");
    fuzz::require(!(_tuple_less(a, b) && _tuple_less(b, a)), "two versions are not each older than the other");

    // The launcher's key: one number per dotted piece, none negative however
    // long its digit runs.
    const auto key = novrel::updater::_version_tuple(text);
    fuzz::require(!key.empty(), "a launcher version always has a key");
    fuzz::require(key.size() == 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '.')),
                  "one number per dotted piece");
    for (long long n : key) fuzz::require(n >= 0, "no piece of a launcher version is negative");

    try {
        const auto coordinate = gameinstall::parse_maven(text);
        const std::string path = coordinate.path();
        fuzz::require(path.find('\\') == std::string::npos && path.find('\0') == std::string::npos,
                      "a Maven path has forward slashes only");
        size_t start = 0;
        while (true) {
            const size_t slash = path.find('/', start);
            const std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
            fuzz::require(!part.empty() && part != "." && part != "..", "a Maven path never climbs or roots");
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    } catch (const gameinstall::Error&) {}
    return 0;
}
