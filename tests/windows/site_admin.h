// The development site that tests/windows/wine-run started for a suite, and
// its admin routes, reached from Windows code.
#pragma once

#include <stdexcept>
#include <string>

#include "common/json.h"
#include "net/http.h"
#include "win_support.h"

namespace novrel::wintest {

inline std::string site_origin() {
    auto origin = env_text(L"NOVREL_SITE_ORIGIN");
    if (!origin) throw std::runtime_error("run through tests/windows/wine-run --with-devsite");
    return *origin;
}

// An admin call; its JSON answer (null when the answer has no body).
inline Json site_admin(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    net::Session session;
    net::Request r;
    r.method = method;
    r.url = site_origin() + path;
    if (method == "POST") r.json = body;
    const net::Response res = session.request(r);
    if (res.status / 100 != 2) throw std::runtime_error(path + ": HTTP " + std::to_string(res.status));
    return res.body.empty() ? Json() : res.json();
}

}  // namespace novrel::wintest
