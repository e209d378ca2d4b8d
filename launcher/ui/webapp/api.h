// The bridge object: the only thing the page talks to. The page reaches the
// operations of the table in api_table.cpp through invoke(), nothing else;
// the host reaches the page through a PageSink that the window layer sets.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "config/config.h"
#include "settings/settings.h"

namespace novrel {
class ChildProcess;
namespace installer {
struct Setup;
class TokenFile;
}  // namespace installer
namespace auth {
struct Session;
class Client;
}  // namespace auth
namespace updater {
struct Manifest;
struct SyncEnv;
struct LauncherSelf;
}  // namespace updater
}  // namespace novrel

namespace novrel::webapp {

namespace fs = std::filesystem;

// The keys set_opt reads as whole numbers and as true/false (from the table).
inline constexpr auto INT_SETTINGS = config::setting_names<config::Kind::Whole>();
inline constexpr auto BOOL_SETTINGS = config::setting_names<config::Kind::Flag>();
inline constexpr int CRASH_WINDOW_S = 60;
inline constexpr int MANIFEST_TTL_S = 60;

class Lifeline;
class GameRecord;

// Carries one script to the page. Implementations must accept calls from any
// thread and keep the order of the calls made by one thread.
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual void eval(std::string script) = 0;
};

// What the sequences do to the native window. Any thread may call these;
// open_file_dialog blocks its caller until the player answers.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void hide() = 0;
    virtual void show() = 0;
    virtual void destroy() = 0;
    // `filter` is "Description (*.ext)"; nothing when the player cancels.
    virtual std::optional<fs::path> open_file_dialog(const std::string& title, const std::string& filter) = 0;
};

// A call the page may not make: an unknown or private operation name, or
// more arguments than the operation takes. The page sees its promise rejected.
class OperationRejected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Api {
public:
    // `hosts` gives every website address the object uses (tests point it
    // at a development site).
    explicit Api(config::Paths paths, Clock& clock = system_clock(), config::Hosts hosts = config::hosts());
    ~Api();
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // The window layer stores the window here once it exists; until then
    // callbacks to the page are dropped.
    void set_window(std::shared_ptr<PageSink> page, std::shared_ptr<WindowControl> control);

    // A later start of the launcher on this data folder asks for the window:
    // shown and raised, it no longer goes with the game. False when this
    // launcher is ending after its update, so the later start takes over.
    bool reveal_window();

    // Runs operation `op` of the table with `args` (a JSON array, or null for
    // none). A coded error thrown by the operation comes back as {"ok": false,
    // "code", "error"} (plus what the table adds for that operation);
    // OperationRejected and every unhandled failure are thrown.
    Json invoke(const std::string& op, const Json& args);

    // Opens an address in the player's web browser; false when nothing opened.
    using BrowserOpener = std::function<bool(const std::string& url)>;
    void set_browser_opener(BrowserOpener opener);

    // ---- Operations of the page (the table in api_table.cpp lists them) ----
    Json set_opt(const Json& key, const Json& value);
    Json get_server_status();
    Json get_skin();
    Json change_skin();
    Json open_game_dir();
    Json open_register();
    Json open_profile();
    Json open_site();
    Json open_url(const Json& address);
    Json build_report();
    Json copy_report();
    Json get_state();
    Json get_keybinds();
    Json set_keybind(const Json& name, const Json& value);
    Json reset_keybinds();

    // Account (api_account.cpp)
    Json resume_session();
    Json login(const Json& username, const Json& password);
    Json login_discord();
    Json poll_discord();
    Json cancel_discord();
    Json logout();

    // Website (api_site.cpp)
    Json ping_site();
    Json get_news();

    // Mods (api_mods.cpp)
    Json get_mods();

    // Play, repair and the shader download (api_play.cpp)
    Json play();
    Json repair();
    Json enable_shaders();
    // The remedy the crash panel offers, by its name (api_crash.cpp).
    Json crash_action(const Json& name);

    // The launcher's own update (api_update.cpp)
    Json check_update();
    Json apply_update();

private:
    friend struct ApiAccess;  // tests reach the private core through it

    struct Operation {
        using Run = std::function<Json(Api&, const Json& args)>;
        Operation(Run body) : run(std::move(body)) {}
        Run run;
        // Members a coded refusal of this operation carries after "error".
        Json refusal = Json::object();
    };
    static const std::map<std::string, Operation, std::less<>>& _operations();
    // The one place where a coded error becomes the page's refusal.
    static Json _result_of(const std::function<Json()>& body, const Json& refusal = Json::object());

    // The manifest, from the copy while it is younger than MANIFEST_TTL_S
    // unless `fresh`; UpdateError passes to the caller.
    std::shared_ptr<const updater::Manifest> _get_manifest(bool fresh = false);
    // Keeps the fetched document in the data folder (when it changed).
    void _save_manifest(const updater::Manifest& manifest);

    struct Window {
        std::shared_ptr<PageSink> page;
        std::shared_ptr<WindowControl> control;
    };

    // One overall progress bar; each phase maps onto a fixed range of it.
    class Progress {
    public:
        using Emit = std::function<void(double fraction, const Json& info)>;
        explicit Progress(Emit emit) : _emit(std::move(emit)) {}
        void phase(double lo_percent, double hi_percent);
        void update(double fraction, const Json& info = nullptr);
        void counts(long long done, long long total);
        double lo = 0.0;
        double hi = 0.0;

    private:
        Emit _emit;
    };

    // Folder opener, clipboard and installed state of the content and
    // report operations (api_content.cpp, api_report.cpp).
    void _open_path(const fs::path& path);
    bool _clipboard(const std::string& text);
    // The Forge version the manifest chose: the held copy's, else the one
    // saved from the last fetch; the built-in one when none was ever fetched.
    std::string _target_forge() const;
    bool _installed(const std::string& version) const;
    Json _shaderpack_names();
    // True while the game started by the launcher has not ended.
    bool _game_running() const;

    void _js(const std::string& script);
    template <class... A>
    void _call(std::string_view name, const A&... args) {
        _call_list(name, std::vector<Json>{Json(args)...});
    }
    void _call_list(std::string_view name, const std::vector<Json>& args);
    void _status(const std::string& text);
    void _emit_progress(double fraction, const Json& info = nullptr);
    void _error(const std::string& code, const std::string& message, const std::string& detail = "");
    Progress _new_progress();

    // The long sequences and the game's watcher (api_play.cpp). Each worker
    // is started by _start_worker with _busy claimed and ends with its
    // completion callback; see lifeline.h for the threads' rule.
    void _start_worker(void (Api::*body)());
    void _prepare_and_launch();
    void _repair_thread();
    void _shaders_thread();
    // The game has started: recorded in the data folder, the window hidden
    // unless `keep_open`, then watched.
    void _game_started(std::shared_ptr<ChildProcess> proc, std::shared_ptr<installer::TokenFile> token_file,
                       double started, bool keep_open);
    // A game an earlier launcher started, until it ends.
    static void _watch_recorded_game(const std::shared_ptr<Lifeline>& lifeline, std::shared_ptr<GameRecord> record);
    void _start_watcher(std::shared_ptr<ChildProcess> proc, std::shared_ptr<installer::TokenFile> token_file,
                        double started);
    static void _watch_game(const std::shared_ptr<Lifeline>& lifeline, const std::shared_ptr<ChildProcess>& proc,
                            std::shared_ptr<installer::TokenFile> token_file, double started);
    void _game_ended(int code, double started);
    // What stopped the game, for the crash panel; keeps the remedy it offers.
    Json _diagnose_crash(int code, double elapsed);
    // Phase, bytes done, bytes total, info: a sync's progress on one bar.
    using SyncProgressFn = std::function<void(const std::string&, std::int64_t, std::int64_t, const Json&)>;
    static SyncProgressFn _sync_progress(Progress& progress, double hash_lo, double dl_lo, double dl_hi);
    // The installation and the sync, on this object's paths and hosts.
    installer::Setup _installer_setup() const;
    // What a launcher killed midway left and nothing will resume, before a
    // Play or a repair; once `installed`, the game's partial downloads too.
    void _remove_leftovers(const installer::Setup& setup, bool installed);
    updater::SyncEnv _sync_env() const;

    // The single-operation flag: exactly one of two simultaneous claims wins.
    bool _try_claim() { return !_busy.exchange(true); }
    void _release() { _busy.store(false); }

    // Every read and change of the settings map, and the save that follows a
    // change, happen under one lock so the file always holds one whole map.
    template <class F>
    auto _with_settings(F&& f) {
        std::lock_guard lock(_settings_mutex);
        return std::forward<F>(f)(_settings);
    }
    void _save_settings_locked();

    // Signs `session` in: session field, then username and token saved.
    void _sign_in(const auth::Session& session);
    // The saved token in clear, read from the credential store the first time
    // (outside the settings lock); "" when none or unreadable.
    std::string _saved_token();
    bool _open_browser(const std::string& url);

    // Whole-value fields shared between threads are copied in and out under
    // one lock, never changed in place.
    template <class T>
    T _load(const T& field) const {
        std::lock_guard lock(_fields_mutex);
        return field;
    }
    template <class T>
    void _store(T& field, T value) {
        std::lock_guard lock(_fields_mutex);
        field = std::move(value);
    }

    const config::Paths _paths;
    Clock& _clock;
    const config::Hosts _hosts;
    const std::unique_ptr<auth::Client> _auth;  // one shared quick session

    mutable std::mutex _fields_mutex;
    std::shared_ptr<const Window> _window;
    std::shared_ptr<const auth::Session> _session;
    std::shared_ptr<const updater::Manifest> _manifest;
    double _manifest_at = 0.0;
    std::mutex _manifest_file_mutex;
    std::string _manifest_saved;  // the bytes the manifest file holds, under _manifest_file_mutex
    std::optional<Json> _last_error;
    std::optional<Json> _crash_remedy;  // the crash panel's offer, with its file or value
    std::shared_ptr<ChildProcess> _proc;
    const std::shared_ptr<GameRecord> _game_record;
    std::atomic<bool> _hidden{false};
    std::string _discord_code;
    double _discord_since = 0.0;
    std::optional<Json> _update;  // unset until the first check; null: no update
    // Where the launcher runs, for its update; and how the process ends
    // after a successful one (tests record the call instead).
    std::shared_ptr<const updater::LauncherSelf> _self;
    std::function<void()> _exit_process;
    std::shared_ptr<const BrowserOpener> _browser_opener;

    std::mutex _settings_mutex;
    config::Settings _settings;
    // The token as the file keeps it ("stored"), for the clear token and name
    // it protects. Saves write it as it is, so none waits on the credential
    // store under the lock; until `read`, the clear token is not known yet
    // (the map's "token" is empty) and the file's form is kept.
    struct TokenAtRest {
        std::string clear;
        std::string username;
        std::string stored;
        bool read = false;
    };
    TokenAtRest _token_at_rest;  // under _settings_mutex

    std::atomic<bool> _busy{false};
    std::atomic<bool> _ending{false};  // the updated launcher is starting in this one's place
    const std::shared_ptr<Lifeline> _lifeline;
};

}  // namespace novrel::webapp
