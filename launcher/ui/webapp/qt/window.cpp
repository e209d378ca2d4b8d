/*
 * Builds the launcher's native window around one web view and runs the Qt event loop for it. The
 * constructor styles the window, serves the launcher page on the default profile and installs a
 * LauncherPage that refuses foreign navigations and new windows. It also registers a Bridge on a
 * web channel before loading page_url. open_window then gives the Api a page sink and a window
 * control bound to the window, and run ties the log, Api, window and optional single instance
 * together before blocking in QApplication::exec.
 */
#include "ui/webapp/qt/window.h"

#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QMenu>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "log/log.h"
#include "ui/webapp/api.h"
#include "ui/webapp/qt/bridge.h"
#include "ui/webapp/qt/page_scheme.h"
#include "ui/webapp/qt/single_instance.h"
#include "ui/webapp/qt/window_link.h"

namespace novrel::webapp {

namespace {

const log::Logger logger("novrel.ui");

// Used for both the window palette and the page background, so the window and the unpainted page
// show the same colour.
const QColor BACKGROUND(0x10, 0x12, 0x14);  // #101214, shown before the page paints

// Keeps the view on the launcher's page. The website's pages open in the
// player's browser through open_url, never here.
class LauncherPage final : public QWebEnginePage {
public:
    LauncherPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

protected:
    // Only the navigation target is checked, whatever its type or frame; a refused URL is logged
    // with at most 200 characters of its display form.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (is_launcher_page(url)) return true;
        logger.warning("Navigation refusée : %s", url.toDisplayString().left(200).toStdString());
        return false;
    }
    // Returning no page makes the engine drop every request for a new window or tab, so nothing
    // opens outside this view.
    QWebEnginePage* createWindow(WebWindowType) override {
        logger.warning("Nouvelle fenêtre refusée");
        return nullptr;
    }
    // Into the launcher's log rather than the terminal a player never sees;
    // the engine's own refusals (a local file, say) show up here too.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                  const QString& source) override {
        // The message and source are cut to 500 and 200 characters so one page message cannot
        // flood the log.
        logger.debug("Console de la page : %s (%s:%d)", message.left(500).toStdString(), source.left(200).toStdString(),
                     line);
    }
};

}  // namespace

LauncherWindow::LauncherWindow(std::shared_ptr<Api> api) {
    // Built from data and size, so SERVER_NAME needs no terminating null.
    setWindowTitle(QString::fromUtf8(config::SERVER_NAME.data(), static_cast<qsizetype>(config::SERVER_NAME.size())) +
                   QStringLiteral(" — Launcher"));
    resize(1200, 760);
    setMinimumSize(960, 600);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, BACKGROUND);
    setPalette(palette);
    // Paints the palette's Window colour behind the view while the page is still loading.
    setAutoFillBackground(true);
    setAcceptDrops(false);

    auto* profile = QWebEngineProfile::defaultProfile();
    // The page is served on the same profile that the LauncherPage below is created with.
    serve_page(profile, config::WEBSITE_URL());
    // Parented to the window, so Qt deletes the page with it.
    auto* page = new LauncherPage(profile, this);
    setPage(page);
    page->setBackgroundColor(BACKGROUND);

    // The channel is owned by the page, and the bridge lives on it.
    auto* channel = new QWebChannel(page);
    bridge_ = new Bridge(std::move(api), page, channel);
    channel->registerObject(QStringLiteral("bridge"), bridge_);
    page->setWebChannel(channel);

    // Loaded last, so the web channel is already attached when the first load starts.
    setUrl(page_url());
}

// Uses the standard menu for the current context, minus the inspect, view-source and save entries.
void LauncherWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    menu->removeAction(pageAction(QWebEnginePage::InspectElement));
    menu->removeAction(pageAction(QWebEnginePage::ViewSource));
    menu->removeAction(pageAction(QWebEnginePage::SavePage));
    // The menu frees itself once it closes after being shown.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A menu that is never popped up never closes, so an empty one is deleted here instead.
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(event->globalPos());
}

// Ignoring each drag step means no drag is accepted, so no drop reaches the page.
void LauncherWindow::dragEnterEvent(QDragEnterEvent* event) { event->ignore(); }
void LauncherWindow::dragMoveEvent(QDragMoveEvent* event) { event->ignore(); }
void LauncherWindow::dropEvent(QDropEvent* event) { event->ignore(); }

std::unique_ptr<LauncherWindow> open_window(const std::shared_ptr<Api>& api) {
    auto window = std::make_unique<LauncherWindow>(api);
    // Both helpers hold the window through QPointer, so scripts and actions queued after the
    // window is gone find null and do nothing.
    api->set_window(std::make_shared<QtPageSink>(window.get()), std::make_shared<QtWindowControl>(window.get()));
    return window;
}

int run(const config::Paths& paths, LauncherInstance* instance) {
    // The log is set up first, so it is ready before Api is built.
    log::setup(paths.log_file);
    auto api = std::make_shared<Api>(paths);
    auto window = open_window(api);
    window->show();
    if (instance) {
        // The handler is still registered even when the instance is not listening.
        if (!instance->listening()) logger.warning("Un second lancement ne pourra pas montrer cette fenêtre");
        // The lambda holds its own reference to the Api, keeping it alive for as long as the
        // handler exists.
        instance->on_request([api] { return api->reveal_window(); });
    }
    logger.info("Fenêtre ouverte");
    // Blocks until the loop ends, for instance through QCoreApplication::exit(0) from the window
    // control's destroy.
    int code = QApplication::exec();
    if (instance) instance->release();
    // Workers may still hold the Api and the window: they are abandoned, not
    // joined, so neither is destroyed here.
    (void)window.release();
    return code;
}

}  // namespace novrel::webapp
