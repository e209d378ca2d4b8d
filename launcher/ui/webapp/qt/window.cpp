#include "ui/webapp/qt/window.h"

#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWebChannel>
#include <QWebEnginePage>

#include "log/log.h"
#include "ui/webapp/api.h"
#include "ui/webapp/qt/bridge.h"
#include "ui/webapp/qt/window_link.h"

namespace novrel::webapp {

namespace {
const QColor BACKGROUND(0x10, 0x12, 0x14);  // #101214, shown before the page paints
}

LauncherWindow::LauncherWindow(std::shared_ptr<Api> api, const std::filesystem::path& html_file) {
    setWindowTitle(QString::fromUtf8(config::SERVER_NAME.data(), static_cast<qsizetype>(config::SERVER_NAME.size())) +
                   QStringLiteral(" — Launcher"));
    resize(1200, 760);
    setMinimumSize(960, 600);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, BACKGROUND);
    setPalette(palette);
    setAutoFillBackground(true);
    page()->setBackgroundColor(BACKGROUND);

    auto* channel = new QWebChannel(page());
    bridge_ = new Bridge(std::move(api), channel);
    channel->registerObject(QStringLiteral("bridge"), bridge_);
    page()->setWebChannel(channel);

    auto absolute = std::filesystem::absolute(html_file);
    setUrl(QUrl::fromLocalFile(QString::fromStdU16String(absolute.u16string())));
}

void LauncherWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    menu->removeAction(pageAction(QWebEnginePage::InspectElement));
    menu->removeAction(pageAction(QWebEnginePage::ViewSource));
    menu->removeAction(pageAction(QWebEnginePage::SavePage));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(event->globalPos());
}

std::unique_ptr<LauncherWindow> open_window(const std::shared_ptr<Api>& api, const std::filesystem::path& html_file) {
    auto window = std::make_unique<LauncherWindow>(api, html_file);
    api->set_window(std::make_shared<QtPageSink>(window.get()), std::make_shared<QtWindowControl>(window.get()));
    return window;
}

int run(const config::Paths& paths, const std::filesystem::path& app_dir) {
    log::setup(paths.log_file);
    auto api = std::make_shared<Api>(paths);
    auto window = open_window(api, HTML_FILE(app_dir));
    window->show();
    int code = QApplication::exec();
    // Workers may still hold the Api and the window: they are abandoned, not
    // joined, so neither is destroyed here.
    (void)window.release();
    return code;
}

}  // namespace novrel::webapp
