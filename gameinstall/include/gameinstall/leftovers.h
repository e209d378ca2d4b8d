// What an installation killed midway leaves behind that no later run
// resumes, and its removal.
#pragma once

#include <filesystem>

namespace gameinstall {

namespace fs = std::filesystem;

// Removes from the game directory the loader's work folders and, in the
// folders installations write (libraries, assets, runtime, versions), the
// writers' temporary files, unpacked runtime files not yet in place and
// partial downloads of an older naming. With `partial_files`, the resumable
// partial downloads go too: nothing is being installed any more. Only one
// installation may run on the game directory, and not during this call.
// Failures are ignored. Gives how many entries went.
int remove_leftovers(const fs::path& game_dir, bool partial_files = false);

}  // namespace gameinstall
