// What the page learns from the website besides the account: whether it
// answers at all, and its news.
#include "log/log.h"
#include "net/http.h"
#include "ui/webapp/api.h"

namespace novrel::webapp {

namespace {

const log::Logger logger("novrel.ui");

// The news list is small; a bigger answer is a broken site.
constexpr std::size_t MAX_NEWS_BODY = 4u << 20;

}  // namespace

Json Api::ping_site() { return Json{{"ok", net::site_reachable(_hosts.website_url)}}; }

Json Api::get_news() {
    const Json nothing{{"ok", false}, {"news", Json::array()}};
    net::Request r;
    r.url = _hosts.api_url + "/launcher/news";
    r.timeout = {3, 10};
    r.max_body = MAX_NEWS_BODY;
    net::Response res;
    try {
        res = net::quick_session(_clock).request(r);
    } catch (const net::HttpError& e) {
        logger.debug("Actualités indisponibles : %s", std::string(e.what()));
        return nothing;
    }
    if (res.status != 200) {
        logger.debug("Actualités indisponibles : HTTP %d", static_cast<int>(res.status));
        return nothing;
    }
    Json body;
    try {
        body = res.json();
    } catch (const Json::exception&) {
        logger.debug("Actualités illisibles");
        return nothing;
    }
    // Valid JSON of another shape is the website breaking its contract: the
    // page sees the call fail rather than an empty list.
    if (!body.is_object()) throw std::runtime_error("réponse des actualités : objet JSON attendu");
    auto news = body.find("news");
    return Json{{"ok", true}, {"news", news == body.end() ? Json::array() : *news}};
}

}  // namespace novrel::webapp
