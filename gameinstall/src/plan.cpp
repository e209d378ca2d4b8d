/*
 * A Plan holds an ordered list of shared steps and runs them one by one: each step's jobs go
 * through run_jobs, then its after action, with progress reported through a Tally built on the
 * context's callbacks. The Plan keeps a pointer to its Context, so the Context must outlive it.
 * Counts of verified and fetched files are stored only once every step has finished.
 */
#include "gameinstall/plan.h"

#include <system_error>

#include "plan_step.h"

namespace gameinstall {

Plan::Plan(const Context& ctx) : ctx_(&ctx) {}
Plan::~Plan() = default;
Plan::Plan(Plan&&) noexcept = default;
Plan& Plan::operator=(Plan&&) noexcept = default;

std::int64_t Plan::bytes() const {
    std::int64_t total = 0;
    // The total is the sum of job weights, the same figure announced to the progress bar.
    for (const auto& step : steps_)
        for (const auto& job : step->jobs) total += job.weight;
    return total;
}

std::int64_t Plan::bytes_missing() const {
    std::int64_t missing = 0;
    std::error_code ec;
    for (const auto& step : steps_)
        for (const auto& job : step->jobs) {
            if (job.dest.empty()) continue;
            const auto size = fs::file_size(job.dest, ec);
            // A job is counted whole when its file is absent or has any other size: a 1000-byte
            // job with 400 bytes on disk adds 1000.
            if (ec || static_cast<std::int64_t>(size) != job.disk) missing += job.disk;
        }
    return missing;
}

Plan& Plan::then(Plan other) {
    // other's steps are moved to the end, after this plan's own.
    for (auto& step : other.steps_) steps_.push_back(std::move(step));
    return *this;
}

// Makes a step with no jobs, so only the action runs at that point in the order.
Plan& Plan::then(std::function<void()> action) {
    auto step = std::make_shared<detail::Step>();
    step->after = std::move(action);
    steps_.push_back(std::move(step));
    return *this;
}

void Plan::add(std::shared_ptr<detail::Step> step) { steps_.push_back(std::move(step)); }

void Plan::run() {
    detail::Tally tally(ctx_->callbacks);
    tally.announce(bytes());
    for (const auto& step : steps_) {
        if (!step->status.empty()) tally.status(step->status);
        // A step's concurrency of 0 falls back to the context's setting.
        detail::run_jobs(step->jobs, step->concurrency > 0 ? step->concurrency : ctx_->concurrency, tally);
        if (step->after) step->after();
        tally.report();
    }
    // A step that throws stops the run before this, leaving the counts unset and no completion
    // status sent.
    counts_ = Counts{tally.verified(), tally.fetched()};
    ctx_->callbacks.status("Installation complete");
}

}  // namespace gameinstall
