#include "ui/webapp/api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "auth/auth.h"
#include "common/errors.h"
#include "common/files.h"
#include "log/log.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "ui/webapp/game_record.h"
#include "ui/webapp/lifeline.h"
#include "updater/manifest.h"
#include "updater/self_update.h"

namespace novrel::webapp {

namespace {
const log::Logger logger("novrel.ui");
}

Api::Api(config::Paths paths, Clock& clock, config::Hosts hosts)
    : _paths(std::move(paths)),
      _clock(clock),
      _hosts(std::move(hosts)),
      _auth(std::make_unique<auth::Client>(_hosts.website_url, _clock)),
      _game_record(std::make_shared<GameRecord>(_paths.running_game_file)),
      _self(std::make_shared<updater::LauncherSelf>(updater::current_self(_hosts))),
      _exit_process([] {
          std::fflush(nullptr);
          std::_Exit(0);
      }),
      // The credential store is not asked here: this runs on the main thread
      // before the window exists, and the store may hang.
      _settings(config::load_settings_protected(_paths.settings_file)),
      _lifeline(std::make_shared<Lifeline>(*this)) {
    _token_at_rest = {"", _settings.username(), _settings.token(), false};
    _settings.put("token", "");
    // The manifest kept from an earlier run names the Forge version shown
    // until the website answers; it is stale, so the next read fetches.
    if (auto bytes = read_file(_paths.manifest_file)) {
        try {
            _manifest = std::make_shared<const updater::Manifest>(updater::parse_manifest(*bytes));
            _manifest_saved = std::move(*bytes);
        } catch (const std::exception& e) {
            logger.debug("Manifeste conservé illisible : %s", std::string(e.what()));
        }
    }
    // The game an earlier launcher started may still run: no second game, no
    // repair under it, and the page is told when it ends.
    if (auto pid = _game_record->running()) {
        logger.info("Jeu toujours lancé depuis une ouverture précédente (processus %s)", std::to_string(*pid));
        std::thread(&Api::_watch_recorded_game, _lifeline, _game_record).detach();
    }
}

// Waits for a running worker; a game watcher no longer reaches this object.
Api::~Api() { _lifeline->shut(); }

void Api::set_window(std::shared_ptr<PageSink> page, std::shared_ptr<WindowControl> control) {
    _store(_window,
           std::shared_ptr<const Window>(std::make_shared<Window>(Window{std::move(page), std::move(control)})));
}

bool Api::reveal_window() {
    if (_ending) return false;
    // Shown by the player: the launcher stays when the game ends.
    _hidden = false;
    const auto window = _load(_window);
    if (window && window->control) window->control->show();
    logger.info("Fenêtre montrée à la demande d'un nouveau lancement");
    return true;
}

Json Api::invoke(const std::string& op, const Json& args) {
    // Private members never reach the page, whatever the table holds.
    const auto& table = _operations();
    auto it = op.empty() || op.front() == '_' ? table.end() : table.find(op);
    if (it == table.end()) throw OperationRejected("opération inconnue : " + op);
    if (!args.is_null() && !args.is_array()) throw OperationRejected("arguments invalides pour " + op);
    return _result_of([&] { return it->second.run(*this, args); }, it->second.refusal);
}

Json Api::_result_of(const std::function<Json()>& body, const Json& refusal) {
    try {
        return body();
    } catch (const CodedError& e) {
        Json answer{{"ok", false}, {"code", e.code()}, {"error", e.message()}};
        for (auto it = refusal.begin(); it != refusal.end(); ++it) answer[it.key()] = it.value();
        return answer;
    }
}

void Api::_js(const std::string& script) {
    auto window = _load(_window);
    if (!window || !window->page) return;
    try {
        window->page->eval(script);
    } catch (const std::exception& e) {
        logger.debug("Script non évalué (%s) : %s", e.what(), script.substr(0, 80));
    }
}

void Api::_call_list(std::string_view name, const std::vector<Json>& args) {
    std::string script(name);
    script += '(';
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) script += ',';
        script += dump_json(args[i]);
    }
    script += ')';
    _js(script);
}

void Api::_status(const std::string& text) {
    logger.info("[état] %s", text);
    _call("setStatus", text);
}

void Api::_emit_progress(double fraction, const Json& info) {
    double rounded = std::round(fraction * 10000.0) / 10000.0;
    bool has_info = info.is_object() && !info.empty();
    _call("setProgress", rounded, has_info ? info : Json::object());
}

void Api::_error(const std::string& code, const std::string& message, const std::string& detail) {
    Json record{{"code", code},
                {"message", message},
                {"detail", detail},
                {"at", format_local_time(_clock.wall(), "%Y-%m-%d %H:%M:%S")}};
    _store(_last_error, std::optional<Json>(std::move(record)));
    logger.log(log::Level::Error, code + " — " + message, detail);
    _call("setStep", 0);
    _call("showError", code, message, detail);
}

Api::Progress Api::_new_progress() {
    return Progress([this](double fraction, const Json& info) { _emit_progress(fraction, info); });
}

void Api::Progress::phase(double lo_percent, double hi_percent) {
    lo = lo_percent / 100.0;
    hi = hi_percent / 100.0;
    _emit(lo, nullptr);
}

void Api::Progress::update(double fraction, const Json& info) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    _emit(lo + (hi - lo) * fraction, info);
}

void Api::Progress::counts(long long done, long long total) {
    update(total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total));
}

void Api::_save_settings_locked() {
    const TokenAtRest& t = _token_at_rest;
    // A token that no protect() vouched for is not kept: protecting it here
    // would wait on the credential store under the lock.
    const bool vouched = _settings.token() == t.clear && _settings.username() == t.username;
    config::save_settings(_settings.map(), _paths.settings_file, vouched ? t.stored : std::string());
}

}  // namespace novrel::webapp
