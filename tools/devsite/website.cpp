// The community website's contract: pages, news, launcher version; the
// accounts live in accounts.cpp.
#include <nlohmann/json.hpp>

#include "accounts.h"
#include "common/files.h"
#include "novrel/build_settings.h"
#include "site.h"

namespace devsite {

namespace {

using nlohmann::json;

void html(httplib::Response& res, const std::string& title, const std::string& body) {
    res.set_content("<!doctype html><meta charset=utf-8><title>" + title + "</title><h1>" + title + "</h1>" + body,
                    "text/html; charset=utf-8");
}

// A JSON file of the data folder, or `fallback` when absent or unreadable.
json data_json(const Site& site, const char* name, json fallback) {
    auto text = novrel::read_file(site.options.data_dir / name);
    if (!text) return fallback;
    json j = json::parse(*text, nullptr, false);
    return j.is_discarded() ? fallback : j;
}

}  // namespace

void mount_website(Site& site) {
    auto& srv = site.server;
    // HEAD "/" is served by this handler too (the reachability probe).
    srv.Get("/", [](const httplib::Request&, httplib::Response& res) {
        html(res, "NOVREL", "<p>Site de développement de NOVREL.</p>");
    });
    srv.Get("/register", [](const httplib::Request&, httplib::Response& res) {
        html(res, "Créer un compte", "<p>Les comptes du site de développement sont donnés par --account.</p>");
    });
    srv.Get("/profile", [](const httplib::Request&, httplib::Response& res) { html(res, "Profil", ""); });
    srv.Get(R"(/download/(windows|macos|linux))", [](const httplib::Request& req, httplib::Response& res) {
        html(res, "Télécharger le launcher (" + req.matches[1].str() + ")", "");
    });

    // news.json in the data folder replaces the sample news.
    srv.Get("/api/launcher/news", [&site](const httplib::Request&, httplib::Response& res) {
        json sample = {{"news",
                        {{{"title", "Bienvenue sur NOVREL"},
                          {"date", "2026-01-10"},
                          {"body", "Le serveur de développement est ouvert."}},
                         {{"title", "Nouveau modpack"},
                          {"date", "2026-01-05"},
                          {"body", "Shaders et cartes pré-explorées sont arrivés."}}}}};
        res.set_content(data_json(site, "news.json", sample).dump(), "application/json");
    });

    // launcher_version.json in the data folder ({"linux": {...}, ...})
    // announces a release; by default the running build is the latest.
    srv.Get("/api/launcher/version", [&site](const httplib::Request& req, httplib::Response& res) {
        std::string os = req.get_param_value("os");
        if (os != "windows" && os != "macos" && os != "linux") {
            res.status = 400;
            res.set_content(json{{"error", "Système inconnu."}}.dump(), "application/json");
            return;
        }
        json all = data_json(site, "launcher_version.json", json::object());
        json v = all.is_object() && all.contains(os) ? all[os]
                                                     : json{{"version", NOVREL_BS_VERSION},
                                                            {"sha256", std::string(64, '0')},
                                                            {"url", site.origin + "/download/" + os},
                                                            {"notes", ""}};
        res.set_content(v.dump(), "application/json");
    });

    mount_accounts(site);
}

}  // namespace devsite
