/*
 * Checks site_reachable against a local development site whose injected faults set the statuses it
 * answers, and counts requests to the root path. Each case clears the faults, adds its own, then
 * compares the verdict and the hit count. A handler on the network logger shows that statuses log
 * nothing, while an unresolvable host logs one INFO line.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "log/log.h"
#include "net/http.h"
#include "support/devsite.h"

namespace novrel::net {
namespace {

class Capture : public log::Handler {
public:
    Capture() : Handler(log::Level::Debug) {}
    void emit(const log::Record& r) override {
        std::lock_guard lock(mutex);
        // Keeps only the network logger's records, as level name then message, for the prefix
        // check at the end.
        if (r.logger == "novrel.net") lines.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(SiteReachable, StatusesBelow500MeanReachable) {
    test::DevSite site;
    struct Case {
        const char* name;
        nlohmann::json faults;
        bool want;
        int want_hits;
    };
    const std::vector<Case> cases = {
        {"plain 200", nlohmann::json::array(), true, 1},
        {"HEAD refused, GET answers", {{{"path", "/"}, {"method", "HEAD"}, {"statuses", {405}}}}, true, 2},
        {"HEAD refused, GET fails", {{{"path", "/"}, {"statuses", {405, 503}}}}, false, 2},
        {"404 still means up", {{{"path", "/"}, {"statuses", {404}}}}, true, 1},
        {"502 means down", {{{"path", "/"}, {"statuses", {502}}}}, false, 1},
        {"redirect to the home page",
         {{{"path", "/"}, {"statuses", {301}}, {"headers", {{"Location", "/register"}}}}},
         true,
         1},
    };
    auto capture = std::make_shared<Capture>();
    log::add_handler(capture);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site.clear_faults();
        for (const auto& f : c.faults) site.add_fault(f);
        EXPECT_EQ(site_reachable(site.origin()), c.want);
        // Two hits mean a 405 to HEAD was followed by a second request.
        EXPECT_EQ(site.hits("/"), c.want_hits);
    }
    EXPECT_TRUE(capture->lines.empty());  // statuses are not logged

    EXPECT_FALSE(site_reachable("http://nulle-part.invalid", {3, 5}));
    log::remove_handler(capture);
    ASSERT_EQ(capture->lines.size(), 1u);
    // rfind from position 0 tests that the line starts with the prefix.
    EXPECT_EQ(capture->lines[0].rfind("INFO Site injoignable : ", 0), 0u) << capture->lines[0];
}

}  // namespace
}  // namespace novrel::net
