// The rule that keeps background threads off a destroyed Api. A worker
// (Play, repair, shaders) is counted from the moment its operation starts it
// until its completion callback has been sent, and the Api's destructor waits
// for the count to reach zero: a sequence always ends, its network calls
// having time-outs. The game watcher waits as long as the game runs, so it is
// not waited for: once the game has ended it reaches the Api only through
// with_api, which the destructor shuts; after that the watcher only reaps the
// process and removes the token file, which it holds itself.
#pragma once

#include <condition_variable>
#include <mutex>

namespace novrel::webapp {

class Api;

class Lifeline {
public:
    explicit Lifeline(Api& api) : api_(&api) {}

    void worker_started() {
        std::lock_guard lock(mutex_);
        ++workers_;
    }
    // The worker's last touch of the Api is behind it.
    void worker_ended() {
        std::lock_guard lock(mutex_);
        --workers_;
        changed_.notify_all();
    }

    // Runs f(api) unless the Api is being destroyed; the destructor waits for
    // a running f. False when f did not run.
    template <class F>
    bool with_api(F&& f) {
        Api* api = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!api_) return false;
            api = api_;
            ++users_;
        }
        struct Leave {
            Lifeline& self;
            ~Leave() {
                std::lock_guard lock(self.mutex_);
                --self.users_;
                self.changed_.notify_all();
            }
        } leave{*this};
        f(*api);
        return true;
    }

    // From the Api's destructor: no new with_api, then waits for every
    // counted worker and every running with_api.
    void shut() {
        std::unique_lock lock(mutex_);
        api_ = nullptr;
        changed_.wait(lock, [&] { return workers_ == 0 && users_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Api* api_;
    int workers_ = 0;
    int users_ = 0;
};

}  // namespace novrel::webapp
