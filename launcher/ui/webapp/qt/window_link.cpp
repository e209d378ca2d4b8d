#include "ui/webapp/qt/window_link.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QThread>
#include <future>

#include "log/log.h"
#include "ui/webapp/qt/page_scheme.h"

namespace novrel::webapp {

namespace {

const log::Logger logger("novrel.ui");

template <class F>
bool post_to_gui(F&& f) {
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::QueuedConnection);
    return true;
}

bool on_gui_thread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

void QtPageSink::eval(std::string script) {
    // Page errors are reported back as the evaluation's result instead of
    // disappearing in the page's console.
    QString wrapped = QStringLiteral("(function(){try{\n") + QString::fromStdString(script) +
                      QStringLiteral("\n;return null}catch(e){return String(e)}})()");
    bool posted = post_to_gui([view = view_, wrapped = std::move(wrapped), script = std::move(script)] {
        if (!view) {
            logger.debug("Script non évalué (fenêtre fermée) : %s", script.substr(0, 80));
            return;
        }
        // What the host sends (names, errors, logs) is for the launcher's page only.
        if (!is_launcher_page(view->page()->url())) {
            logger.debug("Script non évalué (page étrangère) : %s", script.substr(0, 80));
            return;
        }
        view->page()->runJavaScript(wrapped, [script](const QVariant& result) {
            if (result.typeId() == QMetaType::QString)
                logger.debug("Script non évalué (%s) : %s", result.toString().toStdString(), script.substr(0, 80));
        });
    });
    if (!posted) logger.debug("Script non évalué (application terminée)");
}

void QtWindowControl::hide() {
    post_to_gui([w = window_] {
        if (w) w->hide();
    });
}

void QtWindowControl::show() {
    post_to_gui([w = window_] {
        if (!w) return;
        w->show();
        w->raise();
        w->activateWindow();
    });
}

void QtWindowControl::destroy() {
    post_to_gui([w = window_] {
        if (w) w->close();
        // Qt ends its loop when the last *visible* window closes; a window
        // hidden while the game ran is not one, so the launcher ends here.
        QCoreApplication::exit(0);
    });
}

std::optional<fs::path> QtWindowControl::open_file_dialog(const std::string& title, const std::string& filter) {
    auto ask = [w = window_, title = QString::fromStdString(title),
                filter = QString::fromStdString(filter)]() -> std::optional<fs::path> {
        QString chosen = QFileDialog::getOpenFileName(w, title, QString(), filter);
        if (chosen.isEmpty()) return std::nullopt;
        return fs::path(chosen.toStdU16String());
    };
    if (on_gui_thread()) return ask();
    auto answer = std::make_shared<std::promise<std::optional<fs::path>>>();
    auto future = answer->get_future();
    if (!post_to_gui([ask, answer] { answer->set_value(ask()); })) return std::nullopt;
    return future.get();
}

}  // namespace novrel::webapp
