// Every sleep and clock read goes through a Clock so that tests can check
// retry schedules and time windows without waiting for them.
#pragma once

#include <mutex>
#include <vector>

namespace novrel {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the Unix epoch.
    virtual double wall() = 0;
    // Seconds on a clock that never goes backwards.
    virtual double monotonic() = 0;
    virtual void sleep(double seconds) = 0;
};

class SystemClock final : public Clock {
public:
    double wall() override;
    double monotonic() override;
    void sleep(double seconds) override;
};

// The real clock. Stateless, so sharing one instance is harmless.
Clock& system_clock();

// A clock that only moves when told to; sleep() advances it at once and
// records the pause, so schedules can be asserted exactly.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start_wall = 1'700'000'000.0) : wall_(start_wall) {}
    double wall() override;
    double monotonic() override;
    void sleep(double seconds) override;
    void advance(double seconds);
    std::vector<double> sleeps() const;

private:
    mutable std::mutex mutex_;
    double wall_;
    double mono_ = 1000.0;
    std::vector<double> sleeps_;
};

}  // namespace novrel

#include <string>

namespace novrel {

// Local time of `wall` (seconds since the epoch) through strftime.
std::string format_local_time(double wall, const char* fmt = "%Y-%m-%d %H:%M:%S");

}  // namespace novrel
