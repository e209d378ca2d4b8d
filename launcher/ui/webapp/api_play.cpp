// Play, repair and the shader download: each a worker listing its phases and
// their ranges of the one progress bar; the work is in installer and updater.
// Then the watcher of the launched game and its crash rule.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "auth/auth.h"
#include "common/disk.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/text.h"
#include "installer/command.h"
#include "installer/installer.h"
#include "log/log.h"
#include "log/stacktrace.h"
#include "platform/game_process.h"
#include "secret/secret.h"
#include "ui/webapp/api.h"
#include "ui/webapp/game_record.h"
#include "ui/webapp/lifeline.h"
#include "updater/hash_cache.h"
#include "updater/leftovers.h"
#include "updater/manifest.h"
#include "updater/sync_run.h"

namespace novrel::webapp {

namespace {

const log::Logger logger("novrel.ui");

constexpr int CRASH_TAIL_LINES = 30;

// The causes nested in a failure, each on a line of its own.
void append_causes(const std::exception& e, std::string& out, int depth) {
    if (depth > 8) return;
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        out += "\ncause — " + installer::kind_name(cause) + ": " + cause.what();
        append_causes(cause, out, depth + 1);
    } catch (...) {
        out += "\ncause — inconnue";
    }
}

// The failure's own text, the causes nested in it, then where it was caught.
std::string trace_of(const std::exception& e) {
    std::string out = installer::kind_name(e) + ": " + e.what();
    append_causes(e, out, 0);
    const std::string stack = log::stack_trace();
    if (!stack.empty()) out += "\n" + stack;
    return out;
}

Json with_report(Json head, const Json& report) {
    if (report.is_object())
        for (const auto& [key, value] : report.items()) head[key] = value;
    return head;
}

// The installation counts its bytes over the whole of it; while they
// arrive the bar also shows the speed and the time left.
template <class Progress>
installer::ProgressFn install_progress(Progress& progress, Clock& clock) {
    auto meter = std::make_shared<updater::Meter>(0, clock);
    return [&progress, meter](std::int64_t done, std::int64_t total, std::int64_t received) {
        if (received <= meter->done) return progress.counts(done, total);
        const double speed = meter->add(received - meter->done)["speed"].get<double>();
        Json info{{"speed", speed}, {"eta", nullptr}};
        if (speed > 1) info["eta"] = static_cast<double>(std::max<std::int64_t>(total - done, 0)) / speed;
        progress.update(total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total), info);
    };
}

// The French line for a failure without a code of its own: a refusal of the
// disk has its own code, anything else is unexpected.
std::pair<std::string, std::string> uncoded(const std::exception& e, const fs::path& folder) {
    if (auto disk = disk_failure(e, folder)) return {disk->code, disk->message};
    return {"E-GEN-01", "Erreur inattendue : " + installer::failure_name(e)};
}

long long count_of(const Json& report, const char* key) {
    auto it = report.find(key);
    return it != report.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

}  // namespace

// ---- Operations of the page -------------------------------------------------

Json Api::play() {
    if (!_try_claim()) return Json{{"ok", false}, {"error", "Une opération est déjà en cours."}};
    if (!_load(_session)) {
        _release();
        return Json{{"ok", false}, {"error", "Session absente : reconnecte-toi."}};
    }
    if (_game_running()) {
        _release();
        return Json{{"ok", false}, {"error", "Le jeu est déjà lancé."}};
    }
    _start_worker(&Api::_prepare_and_launch);
    return Json{{"ok", true}};
}

Json Api::repair() {
    if (!_try_claim()) return Json{{"ok", false}, {"error", "Une opération est déjà en cours."}};
    // The game holds its files open: replacing one under it fails on Windows.
    if (_game_running()) {
        _release();
        return Json{{"ok", false}, {"error", "Le jeu est déjà lancé."}};
    }
    _start_worker(&Api::_repair_thread);
    return Json{{"ok", true}};
}

Json Api::enable_shaders() {
    // Exactly true, as the sync decides whether the packs belong to the game.
    const bool on = _with_settings([](config::Settings& s) { return s.shaders(); });
    if (!on) return Json{{"ok", false}, {"error", "Les shaders ne sont pas activés."}};
    if (!_try_claim())
        return Json{{"ok", false},
                    {"later", true},
                    {"error", "Une opération est en cours : les shaders seront téléchargés au prochain lancement."}};
    _start_worker(&Api::_shaders_thread);
    return Json{{"ok", true}};
}

// ---- Workers ----------------------------------------------------------------------

void Api::_remove_leftovers(const installer::Setup& setup, bool installed) {
    installer::remove_leftovers(setup, installed);
    updater::remove_leftovers(_paths);
    remove_stale_temporaries(_paths.data_dir);
    // The settings' temporary file has a fixed name: under the settings lock
    // no save of this process is writing it.
    _with_settings([&](config::Settings&) {
        fs::path tmp = _paths.settings_file;
        tmp += ".tmp";
        std::error_code ec;
        fs::remove(tmp, ec);
    });
}

void Api::_start_worker(void (Api::*body)()) {
    _lifeline->worker_started();
    try {
        std::thread([this, body, lifeline = _lifeline] {
            (this->*body)();
            lifeline->worker_ended();
        }).detach();
    } catch (...) {
        _lifeline->worker_ended();
        _release();
        throw;  // no thread: the page's call fails
    }
}

installer::Setup Api::_installer_setup() const {
    return installer::default_setup(_paths.data_dir, _paths.minecraft_dir, _hosts);
}

updater::SyncEnv Api::_sync_env() const { return updater::SyncEnv{_paths, _hosts.website_url, &_clock, nullptr}; }

Api::SyncProgressFn Api::_sync_progress(Progress& progress, double hash_lo, double dl_lo, double dl_hi) {
    auto last = std::make_shared<std::string>();
    auto seen = std::make_shared<bool>(false);
    return [&progress, hash_lo, dl_lo, dl_hi, last, seen](const std::string& phase, std::int64_t done,
                                                          std::int64_t total, const Json& info) {
        const bool hashing = phase == "hash";
        if (!*seen || phase != *last) {
            *seen = true;
            *last = phase;
            if (hashing)
                progress.phase(hash_lo, dl_lo);
            else
                progress.phase(dl_lo, dl_hi);
        }
        const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        progress.update(fraction, hashing ? Json() : info);
    };
}

void Api::_prepare_and_launch() {
    bool ok = false;
    try {
        Progress progress = _new_progress();
        const auto status = [this](const std::string& line) { _status(line); };

        _call("setStep", 1);
        _status("Contact du site…");
        const auto manifest = _get_manifest(true);
        const std::string version = installer::forge_version(manifest->json);
        const installer::Setup setup = _installer_setup();

        progress.phase(0, 35);
        const bool installed = installer::is_installed(setup, version);
        _remove_leftovers(setup, installed);
        if (installed) {
            _status("Jeu déjà installé.");
            progress.update(1.0);
        } else {
            installer::install_game(setup, status, install_progress(progress, _clock), version);
        }

        _call("setStep", 2);
        const Json report = updater::report_json(
            updater::sync_modpack(*manifest, _with_settings([](config::Settings& s) { return s.map(); }), _sync_env(),
                                  status, _sync_progress(progress, 35, 45, 95)));
        logger.info("Modpack : %s", dump_json(report));

        _call("setStep", 3);
        progress.phase(95, 98);
        _status("Application des réglages…");
        progress.update(1.0);

        _call("setStep", 4);
        progress.phase(98, 100);
        _status("Lancement du jeu…");
        // Signed out meanwhile: an unexpected failure, as for any missing piece.
        const auto session = _load(_session);
        if (!session) throw std::logic_error("session absente au lancement");
        const config::Settings settings = _with_settings([](config::Settings& s) { return s; });
        installer::GameCommand command = installer::build_command(setup, *session, *_auth, settings, version);
        logger.debug("Commande : %s", installer::command_for_log(command.words));

        // A log that cannot be created is thrown from here as an unexpected
        // failure, before any process exists; the token file goes with
        // `command` when the start fails.
        std::shared_ptr<ChildProcess> proc;
        try {
            proc = start_game(command.words, _paths.minecraft_dir, _paths.game_log_file, secret::restrict_file);
        } catch (const ProgramNotStarted& e) {
            throw InstallError("E-JAVA-02", std::string("Impossible de démarrer Java : ") + e.what());
        }
        const double started = _clock.monotonic();
        _store(_proc, proc);
        progress.update(1.0);
        _call("setStep", 5);
        _status("Jeu lancé. Bonne chance, survivant.");
        ok = true;

        _game_started(proc, std::move(command.token_file), started, settings.keep_open());
    } catch (const CodedError& e) {
        _error(e.code(), e.message(), trace_of(e));
    } catch (const std::exception& e) {
        const std::string trace = trace_of(e);
        logger.log(log::Level::Error, "Lancement échoué", trace);
        const auto [code, message] = uncoded(e, _paths.data_dir);
        _error(code, message, trace);
    }
    _release();
    _call("playDone", ok);
}

void Api::_repair_thread() {
    bool ok = false;
    Json report;  // stays null unless the sync completed
    try {
        Progress progress = _new_progress();
        const auto status = [this](const std::string& line) { _status(line); };

        _call("setStep", 1);
        _status("Contact du site…");
        const auto manifest = _get_manifest(true);
        const std::string version = installer::forge_version(manifest->json);

        progress.phase(0, 45);
        const installer::Setup setup = _installer_setup();
        _remove_leftovers(setup, false);
        const installer::InstallCounts game =
            installer::install_game(setup, status, install_progress(progress, _clock), version, true);

        _call("setStep", 2);
        // Nothing the cache remembers is trusted: every file is hashed again.
        updater::HashCache cache(_paths.hash_cache_file);
        cache.clear();
        report = updater::report_json(
            updater::sync_modpack(*manifest, _with_settings([](config::Settings& s) { return s.map(); }), _sync_env(),
                                  status, _sync_progress(progress, 45, 60, 96), &cache));

        _call("setStep", 3);
        progress.phase(96, 100);
        _status("Réglages appliqués.");
        progress.update(1.0);

        // The game's, Java's and Forge's files count with the modpack's.
        report["verified"] = count_of(report, "verified") + game.verified;
        report["downloaded"] = count_of(report, "downloaded") + game.fetched;
        ok = true;
        _call("setStep", 5);
        _status(format("Installation vérifiée : %lld fichiers intacts, %lld réparés, %lld retirés.",
                       count_of(report, "verified"), count_of(report, "downloaded"), count_of(report, "deleted")));
    } catch (const CodedError& e) {
        _error(e.code(), e.message(), trace_of(e));
    } catch (const std::exception& e) {
        const std::string trace = trace_of(e);
        logger.log(log::Level::Error, "Réparation échouée", trace);
        const auto [code, message] = uncoded(e, _paths.data_dir);
        _error(code, message, trace);
    }
    _release();
    _call("repairDone", with_report(Json{{"ok", ok}}, report));
}

void Api::_shaders_thread() {
    Json result{{"ok", false}};
    try {
        _status("Téléchargement des shaders…");
        const auto manifest = _get_manifest(true);
        const Json report = updater::report_json(
            updater::download_shaderpacks(*manifest, _sync_env(), [this](const std::string& line) { _status(line); }));
        auto failed = report.find("failed");
        const bool complete = failed == report.end() || failed->empty();
        result = with_report(Json{{"ok", complete}}, report);
        _status(complete ? "Shaders prêts : appliqués au prochain lancement du jeu."
                         : "Shaders : téléchargement incomplet, nouvel essai au prochain lancement.");
    } catch (const UpdateError& e) {
        logger.warning("Téléchargement des shaders : %s", std::string(e.what()));
        result = Json{{"ok", false}, {"code", e.code()}, {"error", e.message()}};
        _status("Shaders : site injoignable, nouvel essai au prochain lancement.");
    } catch (const std::exception& e) {
        logger.log(log::Level::Error, "Téléchargement des shaders échoué", trace_of(e));
        const auto [code, message] = uncoded(e, _paths.data_dir);
        result = code == "E-GEN-01" ? Json{{"ok", false}, {"error", installer::failure_name(e)}}
                                    : Json{{"ok", false}, {"code", code}, {"error", message}};
    }
    _release();
    _call("shadersDone", result);
}

// ---- The game's watcher ----------------------------------------------------

void Api::_game_started(std::shared_ptr<ChildProcess> proc, std::shared_ptr<installer::TokenFile> token_file,
                        double started, bool keep_open) {
    _store(_proc, proc);  // already there after a Play; tests start here
    try {
        _game_record->started(proc->pid());
    } catch (const std::exception& e) {
        // The game runs all the same; only a launcher opened later would not know it.
        logger.warning("Jeu lancé non enregistré : %s", std::string(e.what()));
    }
    // Hidden before the watcher exists, so that it sees _hidden as set here.
    const auto window = _load(_window);
    if (!keep_open && window && window->control) {
        _hidden = true;
        window->control->hide();
    }
    _start_watcher(std::move(proc), std::move(token_file), started);
}

void Api::_watch_recorded_game(const std::shared_ptr<Lifeline>& lifeline, std::shared_ptr<GameRecord> record) {
    // Not a child of this launcher: nothing to wait on, so it is looked at
    // now and then. Real time, whatever clock the Api has.
    constexpr auto LOOK_EVERY = std::chrono::seconds(1);
    while (record->running()) {
        std::this_thread::sleep_for(LOOK_EVERY);
        if (!lifeline->with_api([](Api&) {})) return;
    }
    lifeline->with_api([](Api& api) {
        logger.info("Jeu terminé (lancé depuis une ouverture précédente)");
        // Its exit code is not known here.
        api._call("gameExited", nullptr);
    });
}

void Api::_start_watcher(std::shared_ptr<ChildProcess> proc, std::shared_ptr<installer::TokenFile> token_file,
                         double started) {
    std::thread(&Api::_watch_game, _lifeline, std::move(proc), std::move(token_file), started).detach();
}

void Api::_watch_game(const std::shared_ptr<Lifeline>& lifeline, const std::shared_ptr<ChildProcess>& proc,
                      std::shared_ptr<installer::TokenFile> token_file, double started) {
    const int code = proc->wait();
    // The game read its argument file at start; the token goes with the game.
    token_file.reset();
    lifeline->with_api([&](Api& api) {
        api._game_record->ended(proc->pid());
        api._game_ended(code, started);
    });
}

void Api::_game_ended(int code, double started) {
    const double elapsed = _clock.monotonic() - started;
    // The launcher holds no handle on the game log (start_game): nothing to close.
    logger.info("Jeu terminé : code %s après %.0f s", std::to_string(code), elapsed);
    const auto window = _load(_window);
    const bool has_control = window && window->control;

    if (code != 0) {
        // Within the window the game crashed at start; later it stopped with an
        // error, which heavy modpacks often do after the first minute.
        const bool early = elapsed < CRASH_WINDOW_S;
        const std::string crash_code = early ? "E-CRASH-01" : "E-CRASH-02";
        const std::string recorded = early ? format("Le jeu a planté au démarrage (code %d).", code)
                                           : format("Le jeu s'est arrêté avec une erreur (code %d).", code);
        const std::string shown =
            early ? format("Le jeu a planté au démarrage (code %d après %lld s).", code, std::llround(elapsed))
                  : recorded;
        const std::string tail = log::tail(_paths.game_log_file, CRASH_TAIL_LINES);
        const Json diagnosis = _diagnose_crash(code, elapsed);
        Json record{{"code", crash_code},
                    {"message", recorded},
                    {"detail", tail},
                    {"at", format_local_time(_clock.wall(), "%Y-%m-%d %H:%M:%S")},
                    {"diagnosis",
                     {{"kind", diagnosis["kind"]},
                      {"title", diagnosis["title"]},
                      {"culprits", diagnosis["culprits"]},
                      {"matched", diagnosis["matched"]}}}};
        _store(_last_error, std::optional<Json>(std::move(record)));
        if (_hidden && has_control) {
            _hidden = false;
            window->control->show();
        }
        _call("showCrash", crash_code, shown, tail, diagnosis);
        return;
    }
    if (_hidden && has_control) {
        window->control->destroy();  // the launcher ends with its window
        return;
    }
    _call("gameExited", code);
}

}  // namespace novrel::webapp
