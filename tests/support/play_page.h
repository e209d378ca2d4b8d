// A page and a window that record, in one ordered list, every callback the
// long sequences send and every hide, show and destroy of the window; and a
// process standing for the game whose end the test decides.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/process.h"
#include "ui/webapp/api.h"

namespace novrel::test {

// One callback as the page received it: its name and JSON arguments, or a
// window action ("window.hide", "window.show", "window.destroy") without.
struct PageEvent {
    std::string name;
    Json args = Json::array();
};

class PlayPage {
public:
    void add(PageEvent event) {
        // Notified under the lock: a test that saw the last event may destroy
        // the page at once, and the sending worker must be done with it.
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    std::vector<PageEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Events named `name`, in order.
    std::vector<PageEvent> named(const std::string& name) const {
        std::vector<PageEvent> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Waits (hang guard only) until an event named `name` arrived; its
    // first occurrence.
    std::optional<PageEvent> wait_for(const std::string& name, std::chrono::seconds guard = std::chrono::seconds(240)) {
        std::unique_lock lock(mutex_);
        std::optional<PageEvent> found;
        changed_.wait_for(lock, guard, [&] {
            for (auto& e : events_)
                if (e.name == name) {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }

    std::shared_ptr<webapp::PageSink> sink() { return std::make_shared<Sink>(*this); }
    std::shared_ptr<webapp::WindowControl> window() { return std::make_shared<Window>(*this); }

private:
    // "name(arg,arg)" back into name and arguments: the script is the
    // callback name, then a JSON list without its brackets.
    struct Sink final : webapp::PageSink {
        explicit Sink(PlayPage& p) : page(p) {}
        void eval(std::string script) override {
            auto open = script.find('(');
            PageEvent e{script.substr(0, open)};
            e.args = Json::parse("[" + script.substr(open + 1, script.size() - open - 2) + "]");
            page.add(std::move(e));
        }
        PlayPage& page;
    };
    struct Window final : webapp::WindowControl {
        explicit Window(PlayPage& p) : page(p) {}
        void hide() override { page.add({"window.hide"}); }
        void show() override { page.add({"window.show"}); }
        void destroy() override { page.add({"window.destroy"}); }
        std::optional<std::filesystem::path> open_file_dialog(const std::string&, const std::string&) override {
            return std::nullopt;
        }
        PlayPage& page;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PageEvent> events_;
};

// A game whose exit code the test sets with end(); running until then.
class FakeGame final : public ChildProcess {
public:
    long pid() const override { return 0; }
    int wait() override {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return code_.has_value(); });
        return *code_;
    }
    std::optional<int> poll() override {
        std::lock_guard lock(mutex_);
        return code_;
    }
    void kill() override { end(137); }
    void end(int code) {
        {
            std::lock_guard lock(mutex_);
            code_ = code;
        }
        ended_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<int> code_;
};

// Waits, as a hang guard only, until `done` holds.
template <class F>
bool eventually(F done, std::chrono::seconds guard = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Invokes `op` on the bridge and waits for its completion callback `done`;
// the events it sent, that callback last.
inline std::vector<PageEvent> run_to_end(webapp::Api& api, PlayPage& page, const char* op, const char* done) {
    const size_t before = page.events().size();
    EXPECT_EQ(api.invoke(op, nullptr), Json({{"ok", true}})) << op;
    std::vector<PageEvent> all;
    const bool ended = eventually(
        [&] {
            all = page.events();
            for (size_t i = before; i < all.size(); ++i)
                if (all[i].name == done) return true;
            return false;
        },
        std::chrono::seconds(280));
    EXPECT_TRUE(ended) << op << " never ended";
    return std::vector<PageEvent>(all.begin() + static_cast<long>(before), all.end());
}

}  // namespace novrel::test
