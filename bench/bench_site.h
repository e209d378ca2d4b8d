// The development site as a child process for the download benchmarks,
// serving DATA/modpack, stopped and cleaned however the run ends.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace novrel::bench {

namespace fs = std::filesystem;

inline fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

inline fs::path default_devsite() { return self_dir() / ".." / "tools" / "devsite" / "novrel-devsite"; }

class BenchSite {
public:
    // Starts `devsite` on a free port with `data` as its data folder and
    // `extra` arguments; `root` (holding `data`) is removed when the site stops.
    BenchSite(const fs::path& devsite, fs::path root, const fs::path& data, std::vector<std::string> extra = {})
        : root_(std::move(root)) {
        std::vector<std::string> argv{devsite.string(), "--port", "0", "--data", data.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        child_ = start_process(argv, root_, root_ / "site.log");
        for (int i = 0; i < 600 && origin_.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::ifstream log(root_ / "site.log");
            std::string word;
            if (log >> word && word == "listening" && log >> word >> origin_) break;
            origin_.clear();
        }
        if (origin_.empty()) std::fprintf(stderr, "the development site did not start\n");
    }
    ~BenchSite() {
        child_->kill();
        child_->wait();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    BenchSite(const BenchSite&) = delete;
    BenchSite& operator=(const BenchSite&) = delete;

    bool started() const { return !origin_.empty(); }
    const std::string& origin() const { return origin_; }

private:
    fs::path root_;
    std::unique_ptr<ChildProcess> child_;
    std::string origin_;
};

inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace novrel::bench
