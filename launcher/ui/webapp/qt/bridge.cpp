#include "ui/webapp/qt/bridge.h"

#include <QCoreApplication>
#include <QWebEnginePage>
#include <thread>

#include "log/log.h"
#include "ui/webapp/api.h"
#include "ui/webapp/qt/page_scheme.h"

namespace novrel::webapp {

namespace {

const log::Logger logger("novrel.ui");

struct Outcome {
    bool ok = false;
    std::string payload;  // result JSON, or the reason of the rejection
};

Outcome run_operation(Api& api, const std::string& op, const std::string& args) {
    try {
        Json parsed = args.empty() ? Json() : Json::parse(args);
        return {true, dump_json(api.invoke(op, parsed))};
    } catch (const OperationRejected& e) {
        logger.warning("Appel refusé : %s", e.what());
        return {false, e.what()};
    } catch (const std::exception& e) {
        logger.log(log::Level::Error, "Opération " + op + " échouée", e.what());
        return {false, e.what()};
    } catch (...) {
        logger.error("Opération %s échouée", op);
        return {false, "erreur inattendue"};
    }
}

}  // namespace

Bridge::Bridge(std::shared_ptr<Api> api, QWebEnginePage* page, QObject* parent)
    : QObject(parent), api_(std::move(api)), page_(page) {}

void Bridge::call(int id, const QString& op, const QString& args) {
    // The channel reaches whatever document the view holds; the page's
    // address is checked at each call, on the GUI thread where it changes.
    if (!page_ || !is_launcher_page(page_->url())) {
        logger.warning("Appel d'une page étrangère refusé : %s (%s)", op.left(64).toStdString(),
                       page_ ? page_->url().toDisplayString().left(200).toStdString() : std::string("sans page"));
        return;
    }
    // The answer is delivered on the GUI thread, and only if the bridge
    // still exists by then.
    auto deliver = [self = QPointer<Bridge>(this), id](const Outcome& out) {
        auto* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [self, id, ok = out.ok, payload = QString::fromStdString(out.payload)] {
                if (self) Q_EMIT self->settled(id, ok, payload);
            },
            Qt::QueuedConnection);
    };
    try {
        std::thread([api = api_, deliver, op = op.toStdString(), args = args.toStdString()] {
            deliver(run_operation(*api, op, args));
        }).detach();
    } catch (const std::system_error& e) {
        logger.error("Appel %s : fil non démarré (%s)", op.toStdString(), e.what());
        deliver({false, e.what()});
    }
}

}  // namespace novrel::webapp
