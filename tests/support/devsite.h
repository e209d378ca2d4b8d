// The development site as a child process, for loopback tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace novrel::test {

// Starts NOVREL_DEVSITE_BIN with "--port 0", a private "--data" folder
// (unless `args` gives one) and `args`; reads the origin from its first line;
// kills it on destruction. Throws when it does not start.
class DevSite {
public:
    explicit DevSite(std::vector<std::string> args = {});
    ~DevSite();
    DevSite(const DevSite&) = delete;
    DevSite& operator=(const DevSite&) = delete;

    const std::string& origin() const { return origin_; }  // "http(s)://127.0.0.1:PORT"
    std::string api() const { return origin_ + "/api"; }
    int port() const { return port_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    // With "--tls" among the arguments: the authority to trust (set it as
    // NOVREL_TEST_CA_FILE for the launcher's sessions); empty otherwise.
    const std::filesystem::path& ca_file() const { return ca_file_; }

    // Fault injection through the admin endpoint (see tools/devsite/faults.h
    // for the fields): {"path": "/api/x", "statuses": [503, 503], ...}.
    void add_fault(const nlohmann::json& fault) const;
    void clear_faults() const;
    // How many requests reached `path` (any method) since start or last clear.
    int hits(const std::string& path) const;

    // Plain HTTP to the site's admin endpoint, for helpers of other areas.
    std::string admin(const std::string& method, const std::string& path, const std::string& body = {}) const;

private:
    long pid_ = -1;
    int port_ = 0;
    std::string origin_;
    std::filesystem::path data_dir_;
    std::filesystem::path ca_file_;
    bool own_data_ = false;
};

}  // namespace novrel::test
