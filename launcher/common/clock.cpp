/*
 * Implements the real clock over std::chrono, a manual test clock and local-time formatting. The
 * manual clock guards its times and recorded pauses with one mutex.
 */
#include "common/clock.h"

#include <chrono>
#include <thread>

namespace novrel {

double SystemClock::wall() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep(double seconds) {
    // Zero or negative pauses return at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

Clock& system_clock() {
    // Built once on first use; function-local statics are initialised thread-safely.
    static SystemClock clock;
    return clock;
}

double ManualClock::wall() {
    std::lock_guard lock(mutex_);
    return wall_;
}

double ManualClock::monotonic() {
    std::lock_guard lock(mutex_);
    return mono_;
}

void ManualClock::sleep(double seconds) {
    std::lock_guard lock(mutex_);
    // Every requested pause is recorded, even zero or negative, but only a positive one moves
    // time.
    sleeps_.push_back(seconds);
    if (seconds > 0) {
        wall_ += seconds;
        mono_ += seconds;
    }
}

void ManualClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    wall_ += seconds;
    mono_ += seconds;
}

std::vector<double> ManualClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace novrel

#include <ctime>

namespace novrel {

std::string format_local_time(double wall, const char* fmt) {
    std::time_t t = static_cast<std::time_t>(wall);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[128];
    // strftime returns 0 when the result does not fit in 128 bytes, which gives an empty string.
    size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

}  // namespace novrel
