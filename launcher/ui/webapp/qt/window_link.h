// How Api reaches the window from any thread: every script and every window
// action is queued to the GUI thread.
#pragma once

#include <QPointer>
#include <QWebEngineView>

#include "ui/webapp/api.h"

namespace novrel::webapp {

class QtPageSink final : public PageSink {
public:
    explicit QtPageSink(QWebEngineView* view) : view_(view) {}
    // Queued events from one thread are delivered in the order posted, so
    // callbacks keep the order in which one thread issued them.
    void eval(std::string script) override;

private:
    const QPointer<QWebEngineView> view_;
};

class QtWindowControl final : public WindowControl {
public:
    explicit QtWindowControl(QWidget* window) : window_(window) {}
    void hide() override;
    void show() override;
    // Closes the window and ends the event loop with code 0, the window
    // shown or hidden.
    void destroy() override;
    std::optional<fs::path> open_file_dialog(const std::string& title, const std::string& filter) override;

private:
    const QPointer<QWidget> window_;
};

}  // namespace novrel::webapp
