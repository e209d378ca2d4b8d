/*
 * Deletes files left behind by interrupted installs and returns how many entries it removed. It
 * first removes top-level ".loader-" directories. It then walks the libraries, assets, runtime and
 * versions trees, removing regular files that end in ".tmp" or ".raw.part" or match the ".part-"
 * plus eight-hex-digit form. Plain ".part" files are removed only when partial_files is set.
 */
#include "gameinstall/leftovers.h"

#include <string>
#include <string_view>
#include <system_error>

#include "common/path_text.h"

namespace gameinstall {

namespace {

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// "<file>.part-<8 hex digits>": every attempt once had a name of its own.
bool older_partial(std::string_view name) {
    const size_t dash = name.rfind(".part-");
    // 6 is the length of ".part-". "x.jar.part-0a1b2c3d" has 14 characters from the dash onwards,
    // so it passes; uppercase hex digits do not.
    if (dash == std::string_view::npos || name.size() - dash != 6 + 8) return false;
    return name.substr(dash + 6).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool leftover(std::string_view name, bool partial_files) {
    if (ends_with(name, ".tmp") || ends_with(name, ".raw.part") || older_partial(name)) return true;
    return partial_files && ends_with(name, ".part");
}

}  // namespace

int remove_leftovers(const fs::path& game_dir, bool partial_files) {
    int removed = 0;
    std::error_code ec;
    // An iteration error ends this loop silently. Each removed directory counts once, however many
    // files it held.
    for (fs::directory_iterator it(game_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = novrel::path_text(it->path().filename());
        std::error_code rm;
        if (name.rfind(".loader-", 0) == 0 && it->is_directory(rm) && fs::remove_all(it->path(), rm) > 0) ++removed;
    }
    for (const char* tree : {"libraries", "assets", "runtime", "versions"}) {
        std::error_code walk;
        // A missing tree sets walk and is skipped, and unreadable subfolders are passed over
        // rather than stopping the walk.
        for (fs::recursive_directory_iterator it(game_dir / tree, fs::directory_options::skip_permission_denied, walk),
             end;
             !walk && it != end; it.increment(walk)) {
            std::error_code rm;
            if (!it->is_regular_file(rm)) continue;
            if (leftover(novrel::path_text(it->path().filename()), partial_files) && fs::remove(it->path(), rm))
                ++removed;
        }
    }
    return removed;
}

}  // namespace gameinstall
