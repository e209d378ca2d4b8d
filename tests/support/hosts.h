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

namespace novrel::test {

// Every host at the development site: the website, its vendor and loader
// mirror under "/vendor", and the game server on its status port.
inline config::Hosts site_hosts(const std::string& origin, int server_port) {
    config::Hosts h = hosts_at(origin);
    const std::string v = origin + "/vendor";
    h.version_manifest_url = v + "/mc/game/version_manifest_v2.json";
    h.java_runtime_index_url = v + "/v1/products/java-runtime/all.json";
    h.assets_url = v + "/assets";
    h.libraries_url = v + "/libraries";
    h.forge_maven_url = v + "/maven";
    h.server_ip = "127.0.0.1";
    h.server_port = server_port;
    return h;
}

}  // namespace novrel::test
