// The build's hosts with the website moved to a test server.
#pragma once

#include <string>

#include "config/config.h"

namespace novrel::test {

inline config::Hosts hosts_at(const std::string& origin) {
    config::Hosts h = config::hosts();
    h.website_url = origin;
    h.api_url = origin + "/api";
    return h;
}

}  // namespace novrel::test
