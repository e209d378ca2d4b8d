// What a launcher killed midway left beside the modpack and the game's
// settings files, and nothing will resume.
#pragma once

#include "config/config.h"

namespace novrel::updater {

// The writers' temporary files of other processes in the game folder, the
// mods' config tree and the skin loader's and map's folders. Gives how many went.
int remove_leftovers(const config::Paths& paths);

// Once every download of a sync has landed: the partial downloads still in
// the managed folders and the config tree belong to no planned file.
int remove_orphan_partials(const config::Paths& paths);

}  // namespace novrel::updater
