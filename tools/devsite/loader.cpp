// The loader's Maven host: installers, their ".sha1" files and the libraries
// of the development loader, all built at build time (see loader/).
#include <fstream>
#include <sstream>

#include "site.h"

#ifndef NOVREL_DEVSITE_LOADER_DIR
#error "NOVREL_DEVSITE_LOADER_DIR must name the built loader folder"
#endif

namespace devsite {

namespace {

// Only plain relative paths below the Maven root are served.
bool safe_relative(const std::string& rel) {
    if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string::npos) return false;
    for (const auto& part : fs::path(rel))
        if (part == ".." || part == ".") return false;
    return true;
}

}  // namespace

void mount_loader(Site& site) {
    const fs::path root = fs::path(NOVREL_DEVSITE_LOADER_DIR) / "maven";
    site.server.Get(R"(/vendor/maven/(.+))", [root](const httplib::Request& req, httplib::Response& res) {
        const std::string rel = req.matches[1];
        const fs::path file = root / rel;
        std::error_code ec;
        if (!safe_relative(rel) || !fs::is_regular_file(file, ec)) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const bool text = rel.ends_with(".sha1");
        res.set_content(bytes.str(), text ? "text/plain" : "application/java-archive");
    });
}

}  // namespace devsite
