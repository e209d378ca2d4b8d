/*
 * Keeps the launched game's process id and start time in one JSON file, guarded by one mutex.
 * started writes the record. running checks it against the live process and deletes it when stale.
 * ended deletes it only when it names the same pid.
 */
#include "ui/webapp/game_record.h"

#include <system_error>

#include "common/files.h"
#include "common/json.h"
#include "log/log.h"
#include "platform/process_start.h"

namespace novrel::webapp {

namespace {
const log::Logger logger("novrel.ui");
constexpr size_t MAX_RECORD_BYTES = 4096;
}  // namespace

void GameRecord::started(long pid) {
    const auto start = process_start_ms(pid);
    // With no start time for pid nothing is written, and any earlier record stays.
    if (!start) return;
    std::lock_guard lock(mutex_);
    fs::create_directories(file_.parent_path());
    write_file_atomic(file_, dump_json(Json{{"pid", pid}, {"started_ms", *start}}) + "\n");
}

std::optional<long> GameRecord::running() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (!fs::exists(file_, ec)) return std::nullopt;
    const auto entry = read_locked();
    // A pid alone may have been reused by a later process; only an equal start time proves it is
    // the same game. An unreadable record falls through and is removed.
    if (entry && process_start_ms(entry->pid) == entry->started_ms) return entry->pid;
    forget_locked();
    return std::nullopt;
}

void GameRecord::ended(long pid) {
    std::lock_guard lock(mutex_);
    const auto entry = read_locked();
    // A record naming another pid belongs to a later game and is left alone.
    if (entry && entry->pid == pid) forget_locked();
}

std::optional<GameRecord::Entry> GameRecord::read_locked() const {
    const auto text = read_file(file_);
    if (!text || text->size() > MAX_RECORD_BYTES) return std::nullopt;
    const Json json = parse_json_limited(*text, false);
    if (!json.is_object()) return std::nullopt;
    const auto pid = json.find("pid");
    const auto started = json.find("started_ms");
    if (pid == json.end() || !pid->is_number_integer() || started == json.end() || !started->is_number_integer())
        return std::nullopt;
    return Entry{pid->get<long>(), started->get<std::int64_t>()};
}

void GameRecord::forget_locked() {
    std::error_code ec;
    // remove gives false with no error for a file already gone, so only a real failure is logged.
    if (!fs::remove(file_, ec) && ec) logger.debug("Fiche du jeu non retirée : %s", ec.message());
}

}  // namespace novrel::webapp
