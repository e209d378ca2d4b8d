// The page's own address space: index.html, its scripts, styles and images
// are compiled into the executable and served under "novrel://app/" only.
// One origin for the whole page makes "is this our page?" a plain comparison.
#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <string>

class QWebEngineProfile;

namespace novrel::webapp {

inline constexpr char HTML_FILE[] = "index.html";

// Must run before the QApplication exists: the web engine reads its schemes once.
void register_page_scheme();

// novrel://app/index.html
QUrl page_url();

// True for an address of the launcher's page and its files, nothing else.
bool is_launcher_page(const QUrl& url);

// The origin of `website_url` ("https://host[:port]"), or empty when it is
// not an http(s) address: what the page may show images from.
std::string website_origin(const std::string& website_url);

// Serves the page's files from the resources. index.html gets the website's
// origin written into its Content-Security-Policy, so the policy follows the
// build's website (or a test build's override) without inline script.
class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    PageSchemeHandler(const std::string& website_url, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    QByteArray origin_;
};

// Installs the handler on `profile` once; later calls keep the first.
void serve_page(QWebEngineProfile* profile, const std::string& website_url);

}  // namespace novrel::webapp
