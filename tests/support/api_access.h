// Test access to the private core of Api, and a page sink that records.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "installer/command.h"
#include "log/log.h"
#include "platform/process.h"
#include "support/capture_log.h"
#include "ui/webapp/api.h"
#include "updater/manifest.h"
#include "updater/self_update.h"

namespace novrel::webapp {

// Static entry points that forward to Api's underscore-named internals, so tests can drive single
// steps without a page round trip.
struct ApiAccess {
    using Progress = Api::Progress;

    template <class... A>
    static void call(Api& api, std::string_view name, const A&... args) {
        // Arguments are forwarded by const reference, in order, to the named internal call.
        api._call(name, args...);
    }
    static void status(Api& api, const std::string& text) { api._status(text); }
    static void emit_progress(Api& api, double f, const Json& info = nullptr) { api._emit_progress(f, info); }
    static void error(Api& api, const std::string& code, const std::string& message, const std::string& detail) {
        api._error(code, message, detail);
    }
    static Progress progress(Api& api) { return api._new_progress(); }
    static bool try_claim(Api& api) { return api._try_claim(); }
    static void release(Api& api) { api._release(); }
    static Json settings(Api& api) {
        // Reads the settings through `_with_settings` and returns their `map()` form.
        return api._with_settings([](const config::Settings& s) { return s.map(); });
    }
    // Empty when no error has been recorded in `_last_error`.
    static std::optional<Json> last_error(Api& api) { return api._load(api._last_error); }
    static Json diagnose_crash(Api& api, int code, double elapsed) { return api._diagnose_crash(code, elapsed); }
    static void set_manifest(Api& api, Json document) {
        // The manifest is built from `document` and stored as a pointer to const, the type that
        // `_store` keeps in `_manifest`.
        api._store(api._manifest,
                   std::shared_ptr<const updater::Manifest>(std::make_shared<updater::Manifest>(std::move(document))));
    }
    static std::shared_ptr<const auth::Session> session(Api& api) { return api._load(api._session); }
    // Static: no Api instance is needed. The default refusal is an empty JSON object.
    static Json result_of(const std::function<Json()>& body, const Json& refusal = Json::object()) {
        return Api::_result_of(body, refusal);
    }
    static void set_session(Api& api, auth::Session s) {
        api._store(api._session, std::shared_ptr<const auth::Session>(std::make_shared<auth::Session>(std::move(s))));
    }
    static bool clipboard(Api& api, const std::string& text) { return api._clipboard(text); }
    static void set_proc(Api& api, std::shared_ptr<ChildProcess> proc) { api._store(api._proc, std::move(proc)); }
    static std::shared_ptr<ChildProcess> proc(Api& api) { return api._load(api._proc); }
    // Written directly, not through `_store`, unlike the session, manifest and process fields.
    static void set_hidden(Api& api, bool hidden) { api._hidden = hidden; }
    static bool hidden(Api& api) { return api._hidden; }
    // Watches `proc` as a Play would, `started` on the Api's monotonic clock.
    static void start_watcher(Api& api, std::shared_ptr<ChildProcess> proc,
                              std::shared_ptr<installer::TokenFile> token_file, double started) {
        api._start_watcher(std::move(proc), std::move(token_file), started);
    }
    // What a Play does once the game has started: recorded, the window
    // hidden unless `keep_open`, then watched (from now on the Api's clock).
    static void game_started(Api& api, std::shared_ptr<ChildProcess> proc, bool keep_open) {
        // Passes no token file; the start time is read from the Api's clock at the moment of the
        // call.
        api._game_started(std::move(proc), nullptr, api._clock.monotonic(), keep_open);
    }
    // As after a successful update: the new launcher is starting.
    static void set_ending(Api& api, bool ending) { api._ending = ending; }
    static void set_self(Api& api, updater::LauncherSelf self) {
        // Replaces `_self` outright with a const copy of `self`.
        api._self = std::make_shared<const updater::LauncherSelf>(std::move(self));
    }
    // Whatever is set here runs where the Api would otherwise end the process.
    static void set_exit(Api& api, std::function<void()> exit) { api._exit_process = std::move(exit); }
    static bool busy(Api& api) { return api._busy; }
    // The three bounds are passed straight to Api's static `_sync_progress` to build the callback
    // for `progress`.
    static Api::SyncProgressFn sync_progress(Progress& progress, double hash_lo, double dl_lo, double dl_hi) {
        return Api::_sync_progress(progress, hash_lo, dl_lo, dl_hi);
    }
};

}  // namespace novrel::webapp

namespace novrel::test {

// Keeps every script passed to `eval`, in arrival order, for later inspection.
class RecordingSink final : public webapp::PageSink {
public:
    void eval(std::string script) override {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(script));
    }
    // Returns a copy taken under the lock, so a test can read while other threads still call
    // `eval`.
    std::vector<std::string> scripts() const {
        std::lock_guard lock(mutex_);
        return scripts_;
    }

private:
    // Mutable so the const `scripts()` can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> scripts_;
};

using LogCapture = CaptureLog;

}  // namespace novrel::test
