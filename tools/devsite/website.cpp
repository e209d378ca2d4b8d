#include "site.h"

namespace devsite {

void mount_website(Site& site) {
    site.server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>NOVREL</title><h1>NOVREL</h1>", "text/html; charset=utf-8");
    });
}

}  // namespace devsite
