#include "ui/webapp/qt/page_scheme.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "log/log.h"

namespace novrel::webapp {

namespace {

const log::Logger logger("novrel.ui");

constexpr char SCHEME[] = "novrel";
constexpr char HOST[] = "app";
// Where CMake puts the page folder in the resources.
const QString RESOURCE_ROOT = QStringLiteral(":/novrel/web");
// Qt's own client of the web channel, shipped in Qt's resources; served as
// one of our files so the page needs no script from another origin.
const QString CHANNEL_SCRIPT = QStringLiteral(":/qtwebchannel/qwebchannel.js");
// Stands in index.html where the website's origin goes.
const QByteArray WEBSITE_MARK = QByteArrayLiteral("{{website}}");

QByteArray content_type(const QString& path) {
    static const std::pair<const char*, const char*> TYPES[] = {
        {".html", "text/html;charset=utf-8"},
        {".js", "text/javascript;charset=utf-8"},
        {".css", "text/css;charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"},
    };
    for (const auto& [suffix, type] : TYPES)
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return type;
    return "application/octet-stream";
}

// The resource behind a request path, or empty when none may be served.
QString resource_for(const QString& path) {
    if (path == QStringLiteral("/qwebchannel.js")) return CHANNEL_SCRIPT;
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith('/') || clean.contains(QStringLiteral("..")) || clean == QStringLiteral("/")) return {};
    return RESOURCE_ROOT + clean;
}

}  // namespace

void register_page_scheme() {
    QWebEngineUrlScheme scheme(SCHEME);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure: the page is a secure context, like an https page of the site.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl page_url() {
    return QUrl(QStringLiteral("%1://%2/%3").arg(QLatin1String(SCHEME), QLatin1String(HOST), QLatin1String(HTML_FILE)));
}

bool is_launcher_page(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String(SCHEME) && url.host() == QLatin1String(HOST) &&
           url.port() == -1 && url.userInfo().isEmpty();
}

std::string website_origin(const std::string& website_url) {
    const QUrl url(QString::fromStdString(website_url), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) return {};
    QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty()) return {};
    if (host.contains(':')) host = '[' + host + ']';
    QString origin = scheme + QStringLiteral("://") + host;
    if (url.port() != -1) origin += ':' + QString::number(url.port());
    // Written into an attribute of the page: only the characters an origin has.
    for (QChar c : origin)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && !QStringLiteral(":/.-[]").contains(c)) return {};
    return origin.toStdString();
}

PageSchemeHandler::PageSchemeHandler(const std::string& website_url, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), origin_(QByteArray::fromStdString(website_origin(website_url))) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET" || !is_launcher_page(url)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString resource = resource_for(url.path());
    QFile file(resource);
    if (resource.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        logger.warning("Fichier de la page introuvable : %s", url.path().toStdString());
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray body = file.readAll();
    if (url.path() == QLatin1Char('/') + QLatin1String(HTML_FILE)) body.replace(WEBSITE_MARK, origin_);
    // The job owns the buffer; the engine reads it after this returns.
    auto* buffer = new QBuffer(job);
    buffer->setData(body);
    job->reply(content_type(resource), buffer);
}

void serve_page(QWebEngineProfile* profile, const std::string& website_url) {
    if (profile->urlSchemeHandler(SCHEME)) return;
    profile->installUrlSchemeHandler(SCHEME, new PageSchemeHandler(website_url, profile));
}

}  // namespace novrel::webapp
