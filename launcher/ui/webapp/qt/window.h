// The launcher's native window: one web view showing the page, with the
// bridge registered on its web channel.
#pragma once

#include <QWebEngineView>
#include <filesystem>
#include <memory>

#include "config/config.h"

namespace novrel::webapp {

class Api;
class Bridge;

class LauncherWindow final : public QWebEngineView {
public:
    LauncherWindow(std::shared_ptr<Api> api, const std::filesystem::path& html_file);

protected:
    // The standard menu (copy, select all) without the developer entries.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Bridge* bridge_;
};

// Creates the window on `html_file` and stores it in `api`; from then on the
// page receives callbacks. The caller shows it.
std::unique_ptr<LauncherWindow> open_window(const std::shared_ptr<Api>& api, const std::filesystem::path& html_file);

// Sets up the log, builds Api (which loads the settings), opens the window
// and runs the event loop until the window closes. A QApplication must exist.
int run(const config::Paths& paths, const std::filesystem::path& app_dir);

}  // namespace novrel::webapp
