// The one object registered on the web channel. The page sends (call id,
// operation, JSON arguments); the answer comes back as JSON text through
// `settled`, and the page's shim resolves or rejects its promise with it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QWebEnginePage;

namespace novrel::webapp {

class Api;

class Bridge final : public QObject {
    Q_OBJECT
public:
    // Answers only while `page` shows the launcher's own page.
    Bridge(std::shared_ptr<Api> api, QWebEnginePage* page, QObject* parent);

public Q_SLOTS:
    // Runs the operation on a thread of its own, so a slow operation never
    // blocks the window or the other calls. A call from any other page is
    // dropped unanswered.
    void call(int id, const QString& op, const QString& args);

Q_SIGNALS:
    void settled(int id, bool ok, const QString& payload);

private:
    std::shared_ptr<Api> api_;
    const QPointer<QWebEnginePage> page_;
};

}  // namespace novrel::webapp
