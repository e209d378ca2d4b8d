// The launcher's own update, as the page asks for it: the offer, then the
// attempt under the single-operation flag, then the exit.
#include <chrono>
#include <thread>

#include "ui/webapp/api.h"
#include "updater/self_update.h"

namespace novrel::webapp {

namespace {

// Long enough for the page to show the result; the new launcher starts meanwhile.
constexpr auto EXIT_DELAY = std::chrono::milliseconds(800);

Json refused(const char* text) { return Json{{"ok", false}, {"error", text}}; }

}  // namespace

Json Api::check_update() {
    std::optional<Json> info = updater::check_launcher_update(*_self);
    Json offer = info ? *info : Json(nullptr);
    _store(_update, std::optional<Json>(offer));
    return Json{{"update", offer}};
}

Json Api::apply_update() {
    std::optional<Json> stored = _load(_update);
    Json info = stored ? *stored : Json(nullptr);
    if (info.is_null()) {
        auto fresh = updater::check_launcher_update(*_self);
        if (fresh) info = *fresh;
    }
    if (info.is_null()) return refused("Aucune mise à jour disponible.");
    if (!_try_claim()) return refused("Attends la fin de l'opération en cours.");
    // From the moment the new launcher starts, this one is leaving: a start
    // that asks for its window is told to take its place instead.
    updater::LauncherSelf self = *_self;
    self.start = [this, start = self.start](const std::vector<std::string>& argv, const fs::path& cwd) {
        _ending = true;
        const bool started = start && start(argv, cwd);
        if (!started) _ending = false;
        return started;
    };
    Json result = updater::apply_launcher_update(
        info, [this](const std::string& line) { _status(line); }, self);
    if (result.value("ok", false)) {
        // The flag stays claimed: nothing else may start before the end.
        // A plain sleep: the exit is real time whatever clock the object has.
        std::thread([exit = _exit_process] {
            std::this_thread::sleep_for(EXIT_DELAY);
            exit();
        }).detach();
        return result;
    }
    _release();
    return result;
}

}  // namespace novrel::webapp
