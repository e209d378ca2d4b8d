// The one loop behind every "try again" of the launcher. Each caller keeps its
// own numbers (how many attempts, which failures count, how long to pause);
// pauses go through the injected Clock so tests check schedules at once.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include "common/clock.h"

namespace novrel {

// Calls `attempt(n)` for n = 1, 2, ... and returns what the first attempt
// that does not throw returns, after at most `attempts` calls. When an
// attempt throws a std::exception, `failed(n, error)` is told (it logs, and
// may throw another error instead) and answers the pause in seconds before
// the next attempt (0: at once), or nothing to give up. The error of the
// last attempt, or of one given up on, reaches the caller unchanged.
template <class Attempt, class Failed>
decltype(auto) retry(Clock& clock, int attempts, Attempt&& attempt, Failed&& failed) {
    for (int n = 1;; ++n) {
        try {
            return attempt(n);
        } catch (const std::exception& e) {
            const std::optional<double> pause = failed(n, e);
            if (!pause || n >= attempts) throw;
            if (*pause > 0) clock.sleep(*pause);
        }
    }
}

}  // namespace novrel
