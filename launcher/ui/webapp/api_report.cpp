// The support report: built, saved as "rapport.txt" and copied.
#include "common/clock.h"
#include "config/config.h"
#include "log/log.h"
#include "platform/desktop.h"
#include "platform/os_info.h"
#include "ui/webapp/api.h"
#include "ui/webapp/report.h"

namespace novrel::webapp {

// Gathers the report's pieces and hands them to webapp::build_report. The Forge version is read
// before the installed check because that check is made against it. The last error is the crash
// record that _game_ended stores, and it stays empty when no crash was recorded.
Json Api::build_report() {
    ReportPieces p;
    p.version = std::string(config::VERSION);
    p.now = format_local_time(_clock.wall(), "%Y-%m-%d %H:%M:%S");
    p.os_name = os_name();
    p.os_release = os_release();
    p.os_machine = os_machine();
    p.runtime = runtime_name();
    p.ram_mb = config::total_ram_mb();
    p.settings = _with_settings([](const config::Settings& s) { return s.map(); });
    p.settings.erase("token");  // never needed, never carried
    p.data_dir = _paths.data_dir;
    p.forge_version = _target_forge();
    p.installed = _installed(p.forge_version);
    p.last_error = _load(_last_error);
    p.log_file = _paths.log_file;
    p.game_log_file = _paths.game_log_file;
    return webapp::build_report(p);
}

// Returns copy_text's result, bounded by CLIPBOARD_TIMEOUT_S, so a clipboard that does not answer
// ends the wait.
bool Api::_clipboard(const std::string& text) { return desktop::copy_text(text, desktop::CLIPBOARD_TIMEOUT_S); }

Json Api::copy_report() {
    // The built report is read as a JSON string. Saving it to report_file and copying it are left
    // to webapp::copy_report, which copies through _clipboard.
    std::string report = build_report().get<std::string>();
    return webapp::copy_report(report, _paths.report_file,
                               [this](std::string_view t) { return _clipboard(std::string(t)); });
}

}  // namespace novrel::webapp
