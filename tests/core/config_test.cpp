/*
 * Checks two helpers that take their inputs as arguments: where the data folder goes on each
 * system, given an environment lookup and a home folder, and which graphics level a machine's RAM
 * picks by default.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/path_text.h"
#include "config/config.h"
#include "config/config_internal.h"

namespace novrel::config {
namespace {

TEST(DataDir, PerOperatingSystem) {
    struct Case {
        Os os;
        std::map<std::string, std::string> env;
        fs::path expected;
    };
    const fs::path home = "/home/zoé";
    // On Windows, APPDATA is used when it is set and not empty, with non-ASCII text taken through
    // path_from_text; otherwise the home folder is used. Mac ignores APPDATA.
    const std::vector<Case> cases = {
        {Os::Windows, {{"APPDATA", "C:/Users/Zoé/AppData/Roaming"}}, "C:/Users/Zoé/AppData/Roaming/.novrel-launcher"},
        {Os::Windows,
         {{"APPDATA", "C:/Users/Hélène \xF0\x9D\x84\x9E/AppData/Roaming"}},
         path_from_text("C:/Users/Hélène \xF0\x9D\x84\x9E/AppData/Roaming") / ".novrel-launcher"},
        {Os::Windows, {}, home / ".novrel-launcher"},
        {Os::Windows, {{"APPDATA", ""}}, home / ".novrel-launcher"},
        {Os::Mac, {{"APPDATA", "/ignored"}}, home / "Library" / "Application Support" / ".novrel-launcher"},
        {Os::Other, {}, home / ".local" / "share" / ".novrel-launcher"},
    };
    for (const auto& c : cases) {
        auto getenv = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(_default_data_dir(c.os, getenv, home), c.expected) << static_cast<int>(c.os);
    }
}

TEST(DefaultGraphics, ByMemory) {
    // Under 8192 MB gives perf and 8192 or more gives balanced, but 0 also gives balanced while 1
    // gives perf, so zero is handled apart from small amounts.
    const std::vector<std::pair<long long, std::string>> cases = {
        {8191, "perf"}, {8192, "balanced"}, {0, "balanced"}, {1, "perf"}, {65536, "balanced"},
    };
    for (const auto& [ram, level] : cases) EXPECT_EQ(default_graphics(ram), level) << ram;
}

}  // namespace
}  // namespace novrel::config
