// The real launcher window on its page, for the window tests: opened on an
// Api of a sandbox data folder, with helpers that run script in the page.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <QWebEnginePage>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/log.h"
#include "support/sandbox.h"
#include "ui/webapp/api.h"
#include "ui/webapp/qt/window.h"

namespace novrel::webapp::uitest {

inline constexpr int TIMEOUT_MS = 20000;

// Remembers on which thread each log message was written.
class ThreadLog final : public log::Handler {
public:
    ThreadLog() : log::Handler(log::Level::Debug) {}
    void emit(const log::Record& r) override {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(r.message, std::this_thread::get_id());
    }
    std::optional<std::thread::id> thread_of(const std::string& message) const {
        std::lock_guard lock(mutex_);
        for (const auto& [m, id] : seen_)
            if (m == message) return id;
        return std::nullopt;
    }
    bool any_starting_with(const std::string& prefix) const { return count_starting_with(prefix) > 0; }
    int count_starting_with(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& [m, id] : seen_)
            if (m.rfind(prefix, 0) == 0) ++n;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::thread::id>> seen_;
};

class WindowTest : public test::SandboxTest {
protected:
    WindowTest() { log::add_handler(threads); }
    ~WindowTest() override { log::remove_handler(threads); }

    void open() {
        window = open_window(api);
        window->show();
        // The channel may open before the deferred scripts that define the callbacks have run.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return js("window.apiReady === true && document.readyState === 'complete'").toBool(); }, TIMEOUT_MS))
            << "page or bridge not ready";
    }

    // Signs in through the form, as a player types it.
    void submit(const QString& name, const QString& password) {
        js(QStringLiteral("document.getElementById('login-name').value = '%1';"
                          " document.getElementById('login-password').value = '%2';"
                          " document.getElementById('login-submit').click(); true")
               .arg(name, password));
    }

    // Runs `script` in the page and waits for its value.
    QVariant js(const QString& script) {
        struct Result {
            bool done = false;
            QVariant value;
        };
        auto result = std::make_shared<Result>();
        window->page()->runJavaScript(script, [result](const QVariant& v) {
            result->value = v;
            result->done = true;
        });
        if (!QTest::qWaitFor([&] { return result->done; }, TIMEOUT_MS))
            ADD_FAILURE() << "no answer to " << script.toStdString();
        return result->value;
    }

    // Awaits `expression` (a promise) in the page: its JSON result, or
    // "rejected: " and the reason.
    std::string settle(const QString& expression) {
        const QString key = QStringLiteral("__settled%1").arg(++calls_);
        js(QStringLiteral("window.%1 = undefined; (async () => { try { window.%1 = JSON.stringify(await %2); }"
                          " catch (e) { window.%1 = 'rejected: ' + e.message; } })(); true")
               .arg(key, expression));
        QVariant out;
        bool settled = QTest::qWaitFor(
            [&] {
                out = js(QStringLiteral("window.%1").arg(key));
                return out.isValid() && !out.isNull();
            },
            TIMEOUT_MS);
        if (!settled) ADD_FAILURE() << "promise never settled: " << expression.toStdString();
        return out.toString().toStdString();
    }

    std::shared_ptr<ThreadLog> threads = std::make_shared<ThreadLog>();
    config::Paths paths = config::Paths::under(sandbox.path("data"));
    std::shared_ptr<Api> api = std::make_shared<Api>(paths);
    std::unique_ptr<LauncherWindow> window;

private:
    int calls_ = 0;
};

}  // namespace novrel::webapp::uitest
