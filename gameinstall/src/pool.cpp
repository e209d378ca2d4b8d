#include "pool.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/digest.h"
#include "gameinstall/errors.h"

namespace gameinstall::detail {

void run_jobs(const std::vector<Job>& jobs, int concurrency, const Callbacks& callbacks) {
    std::int64_t total = 0;
    for (const auto& j : jobs) total += j.weight;
    callbacks.max(total);
    callbacks.progress(0);
    if (jobs.empty()) return;

    std::mutex m;
    std::condition_variable cv;
    size_t next = 0;
    std::int64_t done = 0;
    std::exception_ptr failure;
    int running = 0;

    auto worker = [&] {
        while (true) {
            size_t i;
            {
                std::lock_guard lk(m);
                if (failure || next == jobs.size()) break;
                i = next++;
            }
            try {
                jobs[i].work();
                std::lock_guard lk(m);
                done += jobs[i].weight;
            } catch (...) {
                std::lock_guard lk(m);
                if (!failure) failure = std::current_exception();
            }
            cv.notify_all();
        }
        std::lock_guard lk(m);
        --running;
        cv.notify_all();
    };

    const int n = std::max(1, std::min<int>(concurrency, static_cast<int>(jobs.size())));
    std::vector<std::thread> threads;
    running = n;
    for (int t = 0; t < n; ++t) threads.emplace_back(worker);

    std::int64_t reported = 0;
    {
        std::unique_lock lk(m);
        while (true) {
            cv.wait(lk, [&] { return done != reported || running == 0; });
            if (done != reported) {
                reported = done;
                lk.unlock();
                callbacks.progress(reported);  // never under the lock: the callback may be slow
                lk.lock();
            }
            if (running == 0 && done == reported) break;
        }
    }
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

bool file_matches(const std::filesystem::path& path, const Download& d) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    if (d.size) {
        auto size = std::filesystem::file_size(path, ec);
        if (ec || static_cast<std::int64_t>(size) != *d.size) return false;
    }
    if (d.sha1.empty()) return true;
    // One buffer per thread: a verify pass reads thousands of small files.
    thread_local std::vector<char> buf(1 << 18);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    novrel::Digest sha1(novrel::DigestKind::Sha1);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        sha1.update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
    }
    return !in.bad() && sha1.finish_hex() == d.sha1;
}

bool ensure_file(const Context& ctx, const std::filesystem::path& path, const Download& d) {
    if (file_matches(path, d)) return false;
    if (d.url.empty()) throw DownloadError("no download address for " + path.string());
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    FetchRequest req{d.url, path, std::nullopt, d.size};
    if (!d.sha1.empty()) req.sha1 = d.sha1;
    ctx.fetch(req);
    return true;
}

}  // namespace gameinstall::detail
