/*
 * Sweeps the game folder for what an interrupted launcher left behind: the writers' temporary
 * files, and ".part" downloads in the managed folders and in the config and map trees. Each sweep
 * gives a count and the counts are summed; a directory that cannot be listed only ends that walk.
 */
#include "updater/leftovers.h"

#include <system_error>

#include "common/files.h"
#include "common/path_text.h"
#include "updater/manifest.h"

namespace novrel::updater {

int remove_leftovers(const config::Paths& paths) {
    const fs::path& game = paths.minecraft_dir;
    return remove_stale_temporaries(game) + remove_stale_temporaries(game / "config", true) +
           remove_stale_temporaries(game / "CustomSkinLoader") + remove_stale_temporaries(game / "xaero", true);
}

int remove_orphan_partials(const config::Paths& paths) {
    int removed = 0;
    auto look = [&](const fs::directory_entry& entry) {
        std::error_code ec;
        // Only regular ".part" files count, and only when their removal succeeds.
        if (entry.is_regular_file(ec) && entry.path().extension() == ".part" && fs::remove(entry.path(), ec))
            ++removed;
    };
    std::error_code ec;
    for (const Folder& folder : FOLDERS)
        for (fs::directory_iterator it(folder_path(folder, paths), ec), end; !ec && it != end; it.increment(ec))
            look(*it);
    // These two trees are walked recursively; the managed folders are walked only at their top
    // level.
    for (const char* tree : {"config", "xaero"}) {
        std::error_code walk;
        // Folders without permission are skipped; any other error stops only this tree.
        for (fs::recursive_directory_iterator it(paths.minecraft_dir / tree,
                                                 fs::directory_options::skip_permission_denied, walk),
             end;
             !walk && it != end; it.increment(walk))
            look(*it);
    }
    return removed;
}

}  // namespace novrel::updater
