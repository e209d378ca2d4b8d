// The launcher's native window: one web view showing the page, with the
// bridge registered on its web channel. The view shows nothing but the
// launcher's own page: other navigations, new windows and drops are refused.
#pragma once

#include <QWebEngineView>
#include <memory>

#include "config/config.h"

namespace novrel::webapp {

class Api;
class Bridge;
class LauncherInstance;

class LauncherWindow final : public QWebEngineView {
public:
    explicit LauncherWindow(std::shared_ptr<Api> api);

protected:
    // The standard menu (copy, select all) without the developer entries.
    void contextMenuEvent(QContextMenuEvent* event) override;
    // A dropped file or link would be opened in place of the page.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    Bridge* bridge_;
};

// Creates the window on the page and stores it in `api`; from then on the
// page receives callbacks. The caller shows it.
std::unique_ptr<LauncherWindow> open_window(const std::shared_ptr<Api>& api);

// Sets up the log, builds Api (which loads the settings), opens the window
// and runs the event loop until the window closes or the launcher ends with
// its game. A QApplication must exist, created after prepare_web_engine.
// `instance`, when given, brings later starts' requests to the window and
// leaves the data folder at the end.
int run(const config::Paths& paths, LauncherInstance* instance = nullptr);

}  // namespace novrel::webapp
