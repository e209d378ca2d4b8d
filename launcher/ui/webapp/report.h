// The support report: what the staff needs to help a player, as French text,
// saved as "rapport.txt" and put on the clipboard. Built from pieces handed
// in, so that it is tested without a window or a machine of a given kind.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace novrel::webapp {

namespace fs = std::filesystem;

struct ReportPieces {
    std::string version;  // VERSION
    std::string now;      // local time, "%Y-%m-%d %H:%M:%S"
    std::string os_name, os_release, os_machine, runtime;
    long long ram_mb = 0;            // physical memory, 0 when unknown
    Json settings = Json::object();  // the settings map; its token is never read
    fs::path data_dir;
    std::string forge_version;
    bool installed = false;
    std::optional<Json> last_error;  // {"code", "message", "detail", "at"}
    fs::path log_file;
    fs::path game_log_file;
};

inline constexpr int REPORT_LOG_LINES = 40;
inline constexpr int REPORT_GAME_LOG_LINES = 30;
inline constexpr std::string_view SAS_PROPERTY = "-Dnovrel.sas=";

// Every "-Dnovrel.sas=" followed by anything up to the next blank becomes
// "-Dnovrel.sas=***", so no game token leaves the machine in a report.
std::string mask_game_token(std::string_view text);

// The report's lines joined by "\n", none after the last.
std::string build_report(const ReportPieces& pieces);

// Saves `report` as `report_file` with the platform's line breaks (a failure
// is ignored), then puts it on the clipboard. {"ok": clipboard result,
// "path": the file's path, "text": report}.
Json copy_report(const std::string& report, const fs::path& report_file,
                 const std::function<bool(std::string_view)>& clipboard);

}  // namespace novrel::webapp
