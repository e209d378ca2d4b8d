// The game a launcher started, kept in the data folder: a launcher opened
// again while that game still runs (the earlier one closed, or killed) knows
// it and does not start a second game or replace files the game holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

namespace novrel::webapp {

namespace fs = std::filesystem;

// "running_game.json" of the data folder: {"pid", "started_ms"}, the
// process's start time telling the game from a later process that the
// system gave the same id.
class GameRecord {
public:
    explicit GameRecord(fs::path file) : file_(std::move(file)) {}

    // Records the game just started as process `pid`. Throws
    // std::system_error when the file cannot be written; a process that has
    // already ended is not recorded.
    void started(long pid);
    // The recorded game's process id while that game runs. A record whose
    // game has ended, or that cannot be read, is forgotten (its file goes).
    std::optional<long> running();
    // Game `pid` has ended: its record goes, a later game's stays.
    void ended(long pid);

private:
    struct Entry {
        long pid = 0;
        std::int64_t started_ms = 0;
    };
    std::optional<Entry> read_locked() const;
    void forget_locked();

    std::mutex mutex_;
    const fs::path file_;
};

}  // namespace novrel::webapp
