// When a process started: with its id, what tells the game a launcher
// started from a later process that the system gave the same id.
#pragma once

#include <cstdint>
#include <optional>

namespace novrel {

// Start time of process `pid`, in milliseconds since the Unix epoch; the same
// value at every call for the life of that process. Nothing when no such
// process runs: an ended process that its parent has not reaped yet counts
// as ended.
std::optional<std::int64_t> process_start_ms(long pid);

}  // namespace novrel
