// The game's key bindings, edited in "options.txt" while the game is closed.
#include "platform/process.h"
#include "ui/webapp/api.h"
#include "ui/webapp/game_record.h"
#include "updater/game_files.h"
#include "updater/keybinds.h"

namespace novrel::webapp {

bool Api::_game_running() const {
    auto proc = _load(_proc);
    if (proc && !proc->poll().has_value()) return true;
    // A game started by an earlier opening of the launcher.
    return _game_record->running().has_value();
}

Json Api::get_keybinds() { return updater::get_keybinds(_paths.minecraft_dir / "options.txt", _game_running()); }

Json Api::set_keybind(const Json& name, const Json& value) {
    return updater::set_keybind(_paths.minecraft_dir / "options.txt", name, value, _game_running(),
                                updater::options_lock());
}

Json Api::reset_keybinds() {
    return updater::reset_keybinds(_paths.minecraft_dir / "options.txt", _game_running(), updater::options_lock());
}

}  // namespace novrel::webapp
