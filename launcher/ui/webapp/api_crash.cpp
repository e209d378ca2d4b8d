// The crash panel's diagnosis and the remedies its buttons apply. The
// reading of the evidence is the doctor's; here it meets the settings, the
// manifest and the game folder.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <set>

#include "common/path_text.h"
#include "common/text.h"
#include "doctor/doctor.h"
#include "log/log.h"
#include "ui/webapp/api.h"
#include "updater/manifest.h"

namespace novrel::webapp {

namespace {

const log::Logger logger("novrel.ui");

// Shown beside a culprit that matches one of the player's own jars.
constexpr std::string_view ADDED_NOTE = "ajouté par toi, pas par le serveur";

// Letters and digits only, lower case: "Alexs-Mobs_1.2" and "alexsmobs12" meet.
std::string squeezed(std::string_view s) {
    std::string out;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The jars of mods/ that the manifest does not hold.
std::vector<std::string> player_jars(const fs::path& mods_dir, const updater::Manifest* manifest) {
    // Served file names in lower case, so the comparison ignores case; without a manifest nothing
    // is served and every jar in mods/ counts as the player's.
    std::set<std::string> served;
    if (manifest)
        for (const auto& entry : manifest->list(updater::Kind::Mods))
            served.insert(lower(path_text(entry.rel.filename())));
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code form ends the walk quietly on a missing or unreadable folder, keeping the
    // jars listed so far.
    for (fs::directory_iterator it(mods_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_text(it->path().filename());
        if (ends_with_ci(name, ".jar") && !served.count(lower(name))) out.push_back(name);
    }
    return out;
}

// The player's own jar a culprit names: the jar itself, or one whose name
// starts with the mod id.
bool added_by_player(const std::string& culprit, const std::vector<std::string>& jars) {
    // The ".jar" is cut off before squeezing. An id shorter than three characters matches nothing.
    // Example: culprit "alexsmobs" against "Alexs-Mobs_1.2.jar" squeezes the jar to "alexsmobs12",
    // which starts with the id, so it matches.
    const std::string id = squeezed(ends_with_ci(culprit, ".jar") ? culprit.substr(0, culprit.size() - 4) : culprit);
    if (id.size() < 3) return false;
    return std::any_of(jars.begin(), jars.end(), [&](const std::string& jar) {
        // Cutting four characters is sound because player_jars keeps only names ending in ".jar".
        const std::string name = squeezed(jar.substr(0, jar.size() - 4));
        return lower(jar) == lower(culprit) || name.compare(0, id.size(), id) == 0;
    });
}

}  // namespace

Json Api::_diagnose_crash(int code, double elapsed) {
    // What the game wrote since it started, with a margin for the clocks.
    const auto since =
        fs::file_time_type::clock::now() - std::chrono::seconds(static_cast<long long>(std::max(0.0, elapsed)) + 10);
    doctor::Diagnosis d;
    try {
        d = doctor::diagnose(doctor::gather(_paths.minecraft_dir, _paths.game_log_file, since), code);
    } catch (const std::exception& e) {
        // The panel still shows the log and the generic advice.
        logger.warning("Diagnostic du plantage impossible : %s", std::string(e.what()));
        // Diagnosing empty evidence with the exit code still yields a kind and an action.
        d = doctor::diagnose({}, code);
    }
    logger.info("Diagnostic du plantage : %s %s", std::string(doctor::kind_name(d.kind)), join(d.culprits, ", "));

    Json page = doctor::to_json(d);
    page["also_titles"] = d.also_titles;
    page["source"] = d.source;

    // Only the held copy is used, never a fetch; with none, every jar in mods/ is the player's.
    const auto manifest = _load(_manifest);
    const auto jars = player_jars(_paths.mods_dir, manifest.get());
    Json notes = Json::array();
    // One note per culprit, index for index, an empty string where the culprit is not the
    // player's.
    for (const auto& culprit : d.culprits)
        notes.push_back(added_by_player(culprit, jars) ? std::string(ADDED_NOTE) : std::string());
    page["culprit_notes"] = std::move(notes);

    // The remedy the panel offers, with what it needs, kept here so that the
    // page only names it back.
    Json remedy = nullptr;
    // Both settings are read under one lock, so they come from the same map.
    const auto [current_ram, shaders_on] =
        _with_settings([](config::Settings& s) { return std::pair<long long, bool>(s.ram_mb(), s.shaders()); });
    switch (d.action) {
        case doctor::Action::reset_file:
            // The first named file found under config/ wins: the inner break leaves the loop, the
            // outer one the switch; when none is found, no remedy is offered.
            for (const auto& name : d.files)
                if (auto file = doctor::find_config_file(_paths.minecraft_dir / "config", name)) {
                    remedy =
                        Json{{"name", "reset_file"},
                             {"label", "Réinitialiser ce fichier"},
                             {"confirm", "Mettre « " + path_text(file->filename()) +
                                             " » de côté ? Il est gardé à côté, renommé avec la date, et un neuf sera "
                                             "écrit au prochain lancement."},
                             {"path", path_text(*file)}};
                    break;
                }
            break;
        case doctor::Action::repair:
            remedy = Json{{"name", "repair"},
                          {"label", "Réparer l'installation"},
                          {"confirm", "Vérifier et réparer tous les fichiers du jeu maintenant ?"}};
            break;
        case doctor::Action::memory: {
            const long long current = current_ram;
            // No recommendation means no memory remedy.
            if (auto mb = doctor::recommended_ram_mb(d.kind, current, config::total_ram_mb()))
                remedy =
                    Json{{"name", "memory"},
                         {"label", format("Mémoire allouée : %lld Mo", *mb)},
                         {"confirm", format("Régler « Mémoire allouée » sur %lld Mo (au lieu de %lld Mo) ? Tu peux la "
                                            "changer à tout moment dans Réglages.",
                                            *mb, current)},
                         {"ram_mb", *mb}};
            break;
        }
        case doctor::Action::disable_shaders:
            // Offered only while shaders are on, since turning them off would change nothing
            // otherwise.
            if (shaders_on)
                remedy = Json{{"name", "disable_shaders"},
                              {"label", "Désactiver les shaders"},
                              {"confirm", "Désactiver les shaders ? Tu pourras les réactiver dans Réglages."}};
            break;
        case doctor::Action::none:
            break;
    }
    // Each diagnosis replaces the earlier offer, even with none, so an old button stops working.
    _store(_crash_remedy, remedy.is_null() ? std::optional<Json>() : std::optional<Json>(remedy));
    // The stored copy keeps the path; the page's copy loses it and can only name the remedy back.
    if (remedy.is_object()) remedy.erase("path");  // the page shows the name, the host keeps the path
    page["action"] = std::move(remedy);
    return page;
}

Json Api::crash_action(const Json& name) {
    const auto remedy = _load(_crash_remedy);
    // A non-text name, no offer, or a different name than the one offered is refused. The offer is
    // not cleared after use, so the checks below must cope with a second press.
    if (!name.is_string() || !remedy || (*remedy)["name"] != name)
        return Json{{"ok", false}, {"error", "Cette action n'est plus proposée."}};
    const std::string which = name.get<std::string>();
    if (which == "reset_file") {
        const fs::path file = path_from_text((*remedy)["path"].get<std::string>());
        std::error_code ec;
        // A second press finds the file already gone; a status failure also counts as gone.
        if (!fs::is_regular_file(file, ec)) return Json{{"ok", false}, {"error", "Ce fichier a déjà été mis de côté."}};
        try {
            // The local time, such as 2024-03-05_142210, goes into the new name of the file set
            // aside.
            const fs::path aside = doctor::move_aside(file, format_local_time(_clock.wall(), "%Y-%m-%d_%H%M%S"));
            logger.info("Configuration mise de côté : %s", path_text(aside));
            return Json{{"ok", true},
                        {"message", "Fichier mis de côté sous le nom « " + path_text(aside.filename()) +
                                        " » : un neuf sera écrit au prochain lancement."}};
        } catch (const std::exception& e) {
            logger.warning("Configuration non déplacée : %s", std::string(e.what()));
            return Json{{"ok", false},
                        {"error", "Impossible de mettre ce fichier de côté : ferme le jeu, puis réessaie."}};
        }
    }
    if (which == "memory") {
        // Goes through set_opt, so the same checks as the settings page apply, and the message
        // reports the value set_opt answers with.
        const Json answer = set_opt("ram_mb", (*remedy)["ram_mb"]);
        if (answer["ok"] != true) return Json{{"ok", false}, {"error", "Réglage refusé."}};
        return Json{{"ok", true}, {"message", format("Mémoire allouée : %lld Mo.", answer["value"].get<long long>())}};
    }
    if (which == "disable_shaders") {
        const Json answer = set_opt("shaders", false);
        if (answer["ok"] != true) return Json{{"ok", false}, {"error", "Réglage refusé."}};
        return Json{{"ok", true}, {"message", "Shaders désactivés : tu peux les réactiver dans Réglages."}};
    }
    // "repair" is the page's own button, with its progress.
    return Json{{"ok", false}, {"error", "Cette action n'est plus proposée."}};
}

}  // namespace novrel::webapp
