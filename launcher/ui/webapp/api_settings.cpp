// set_opt: the page changes one setting; the table of keys converts, bounds
// or refuses the value, and an accepted value is saved at once.
#include "log/log.h"
#include "settings/settings.h"
#include "ui/webapp/api.h"

namespace novrel::webapp {

namespace {

const log::Logger logger("novrel.ui");

}  // namespace

Json Api::set_opt(const Json& key, const Json& value) {
    const Json refused{{"ok", false}};
    if (!key.is_string()) return refused;
    const auto& name = key.get_ref<const std::string&>();
    // The table refuses "token" and "username": the sign-in owns them.
    auto stored = config::accept_from_page(name, value);
    if (!stored) return refused;

    // A failed save is not caught: the value stays in memory and the page's
    // call fails.
    _with_settings([&](config::Settings& settings) {
        settings.put(name, *stored);
        _save_settings_locked();
    });
    if (name == "shaders") logger.info("Shaders %s par le joueur", stored->get<bool>() ? "activés" : "désactivés");
    return Json{{"ok", true}, {"value", *stored}};
}

}  // namespace novrel::webapp
