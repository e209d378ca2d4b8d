// An installation worked out before its first download: its steps, their
// files with the published sizes, and the work that runs between them. The
// whole is known in bytes before any byte arrives, so that one count goes
// from 0 to bytes() across every step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gameinstall/context.h"

namespace gameinstall {

namespace detail {
struct Step;
}

class Plan {
public:
    // A plan refers to the context it was made with, which must outlive it.
    explicit Plan(const Context& ctx);
    ~Plan();
    Plan(Plan&&) noexcept;
    Plan& operator=(Plan&&) noexcept;

    // The published sizes of every file of the plan.
    std::int64_t bytes() const;
    // What the files still missing on the disk (absent, or of another size;
    // no digest is read) will take there: a cheap look before any work.
    std::int64_t bytes_missing() const;

    // Appends the steps of `other`, made with the same context.
    Plan& then(Plan other);
    // Appends work that runs in order between the steps, with no bytes.
    Plan& then(std::function<void()> action);

    // Runs every step in order: setMax(bytes()) once, then the count, and
    // the status "Installation complete" at the end.
    void run();

    struct Counts {
        std::int64_t verified = 0;  // files found good
        std::int64_t fetched = 0;   // files fetched or made again
    };
    // What the last run() did.
    Counts counts() const { return counts_; }

    // For the makers of steps (plan_version, plan_runtime, plan_loader).
    void add(std::shared_ptr<detail::Step> step);

private:
    const Context* ctx_;
    std::vector<std::shared_ptr<detail::Step>> steps_;
    Counts counts_;
};

}  // namespace gameinstall
