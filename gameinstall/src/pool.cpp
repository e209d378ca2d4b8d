#include "pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/cpu_time.h"
#include "common/digest.h"
#include "common/files.h"
#include "common/path_text.h"
#include "gameinstall/errors.h"

namespace gameinstall::detail {

namespace {

// How often the caller's thread reports while workers run: often enough for
// a progress bar, rare enough that thousands of tiny files do not each wake it.
constexpr std::chrono::milliseconds REPORT_EVERY{40};

// Downloads at once until the process is seen waiting on the network.
constexpr int START_WIDTH = 8;

struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
};

// Tells when downloads should widen: once a window passed with the process
// using less than half a processor, they mostly wait. Small files over a
// link are bound by round trips, and more of them in flight fill it; where
// answers come at once (loopback, a LAN) more threads only contend for the
// processors: a fifth more CPU at 32 than at 8 here, where a whole install
// keeps 1.5 processors busy.
class Waiting {
public:
    // The wall clock and the process's CPU time now; true once waiting.
    bool sample(double wall, double cpu) {
        if (wall_ < 0) {
            wall_ = wall;
            cpu_ = cpu;
            return false;
        }
        if (wall - wall_ < WINDOW_S) return false;
        const bool waiting = (cpu - cpu_) / (wall - wall_) < 0.5;
        wall_ = wall;
        cpu_ = cpu;
        return waiting;
    }

private:
    static constexpr double WINDOW_S = 0.5;
    double wall_ = -1, cpu_ = 0;  // the window's start
};

// Calls task(i) for every i below count on at most `threads` threads, the
// first `start` of them at once and the others when the process is seen
// waiting. The calling thread reports the tally meanwhile.
void run_parallel(size_t count, int threads, Shared& s, Tally& tally, const std::function<void(size_t)>& task,
                  int start = 0) {
    if (count == 0) return;
    std::atomic<size_t> next{0};
    const int most = std::max(1, std::min<int>(threads, static_cast<int>(count)));
    int running = 0;
    auto worker = [&] {
        while (!s.failed.load(std::memory_order_relaxed)) {
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) break;
            try {
                task(i);
            } catch (...) {
                std::lock_guard lk(s.m);
                if (!s.failure) s.failure = std::current_exception();
                s.failed = true;
            }
        }
        std::lock_guard lk(s.m);
        if (--running == 0) s.cv.notify_all();
    };
    std::vector<std::thread> pool;
    auto grow = [&](int to) {
        std::lock_guard lk(s.m);
        for (; static_cast<int>(pool.size()) < to; ++running) pool.emplace_back(worker);
    };
    grow(start > 0 ? std::min(start, most) : most);
    Waiting waiting;
    {
        std::unique_lock lk(s.m);
        while (true) {
            const bool finished = s.cv.wait_for(lk, REPORT_EVERY, [&] { return running == 0; });
            lk.unlock();
            tally.report();  // never under the lock: the callbacks may be slow
            if (!finished && static_cast<int>(pool.size()) < most && next.load() < count &&
                waiting.sample(
                    std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                    novrel::process_cpu_seconds()))
                grow(most);
            lk.lock();
            if (finished) break;
        }
    }
    for (auto& t : pool) t.join();
}

int processor_count() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// Runs one job's work, counting its bytes as they arrive but never past its
// weight, and never twice when an attempt starts over.
void work_counted(const Job& job, Tally& tally) {
    std::int64_t counted = 0, last_at = 0;
    JobReport report;
    report.at = [&](std::int64_t at) {
        if (at > last_at) tally.received(at - last_at);
        last_at = at;
        const std::int64_t now = std::min(at, job.weight);
        if (now > counted) {
            tally.add(now - counted);
            counted = now;
        }
    };
    report.note = [&](const std::string& line) { tally.note(line); };
    job.work(report);
    tally.add(job.weight - counted);
    tally.file_fetched();
}

}  // namespace

void Tally::announce(std::int64_t total) {
    total_ = total;
    callbacks_.max(total);
    report();
}

void Tally::note(std::string status) {
    std::lock_guard lock(notes_mutex_);
    notes_.push_back(std::move(status));
}

void Tally::report() {
    std::vector<std::string> notes;
    {
        std::lock_guard lock(notes_mutex_);
        notes.swap(notes_);
    }
    for (const auto& line : notes) callbacks_.status(line);
    const std::int64_t received = received_.load(std::memory_order_relaxed);
    if (received != reported_received_) {
        reported_received_ = received;
        if (callbacks_.setReceived) callbacks_.setReceived(received);
    }
    // A plan whose sizes were a little off must not show more than its whole.
    const std::int64_t done = std::min(done_.load(std::memory_order_relaxed), total_);
    if (done != reported_done_) {
        reported_done_ = done;
        callbacks_.progress(done);
    }
}

void run_jobs(const std::vector<Job>& jobs, int concurrency, Tally& tally) {
    if (jobs.empty()) return;
    Shared s;
    std::vector<size_t> checked, left;
    for (size_t i = 0; i < jobs.size(); ++i) (jobs[i].check ? checked : left).push_back(i);
    std::mutex left_m;
    run_parallel(checked.size(), processor_count(), s, tally, [&](size_t k) {
        const size_t i = checked[k];
        if (jobs[i].check()) {
            tally.add(jobs[i].weight);
            tally.file_verified();
            return;
        }
        std::lock_guard lk(left_m);
        left.push_back(i);
    });
    if (s.failure) std::rethrow_exception(s.failure);
    std::sort(left.begin(), left.end());
    run_parallel(
        left.size(), concurrency, s, tally, [&](size_t k) { work_counted(jobs[left[k]], tally); }, START_WIDTH);
    if (s.failure) std::rethrow_exception(s.failure);
}

bool file_matches(const std::filesystem::path& path, std::string_view sha1, std::optional<std::int64_t> size) {
    std::error_code ec;
    // file_size alone is not bound to fail for a folder everywhere.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const auto actual = std::filesystem::file_size(path, ec);
    if (ec || (size && static_cast<std::int64_t>(actual) != *size)) return false;
    if (sha1.empty()) return true;
    // One buffer per thread: a verify pass reads thousands of small files.
    thread_local std::vector<char> buf(1 << 18);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    novrel::Digest digest(novrel::DigestKind::Sha1);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        digest.update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
    }
    return !in.bad() && digest.finish_hex() == sha1;
}

bool file_matches(const std::filesystem::path& path, const Download& d) { return file_matches(path, d.sha1, d.size); }

void fetch_file(const Context& ctx, const std::filesystem::path& path, const Download& d, const JobReport* report) {
    if (d.url.empty()) throw DownloadError("no download address for " + novrel::path_text(path));
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    FetchRequest req{d.url, path, std::nullopt, d.size};
    if (!d.sha1.empty()) req.sha1 = d.sha1;
    if (report) {
        req.on_bytes = report->at;
        req.on_status = report->note;
    }
    ctx.fetch(req);
}

bool ensure_file(const Context& ctx, const std::filesystem::path& path, const Download& d) {
    if (file_matches(path, d)) return false;
    fetch_file(ctx, path, d);
    return true;
}

Job file_job(const Context& ctx, std::filesystem::path path, Download d) {
    Job job;
    job.weight = std::max<std::int64_t>(d.size.value_or(1), 1);
    job.dest = path;
    job.disk = d.size.value_or(0);
    auto file = std::make_shared<const std::pair<std::filesystem::path, Download>>(std::move(path), std::move(d));
    job.work = [&ctx, file](const JobReport& report) { fetch_file(ctx, file->first, file->second, &report); };
    job.check = [file] { return file_matches(file->first, file->second); };
    return job;
}

std::string ensure_file_bytes(const Context& ctx, const std::filesystem::path& path, const Download& d) {
    std::error_code ec;
    std::optional<std::string> bytes;
    if (std::filesystem::is_regular_file(path, ec)) bytes = novrel::read_file(path);
    const bool good = bytes && (!d.size || static_cast<std::int64_t>(bytes->size()) == *d.size) &&
                      (d.sha1.empty() || novrel::sha1_hex(*bytes) == d.sha1);
    if (!good) {
        fetch_file(ctx, path, d);
        bytes = novrel::read_file(path);
        if (!bytes) throw DownloadError("cannot read " + novrel::path_text(path));
    }
    return std::move(*bytes);
}

}  // namespace gameinstall::detail
