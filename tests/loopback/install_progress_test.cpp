// The installation's one bar through the launcher's own fetcher against a
// development site whose link is limited, as a player's is: it moves by the
// bytes, steadily, from the start of the installation to its end. And a
// transfer that stalls is cut and tried again, saying so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "gameinstall/gameinstall.h"
#include "installer/installer.h"
#include "installer/installer_internal.h"
#include "net/http.h"
#include "support/devsite.h"
#include "support/sandbox.h"

namespace novrel::installer {
namespace {

using Clock = std::chrono::steady_clock;

struct Report {
    Clock::time_point at;
    std::int64_t done, total, received;
};

class InstallProgress : public test::SandboxTest {
protected:
    gameinstall::Context context(const test::DevSite& site, std::vector<Report>& reports,
                                 std::vector<std::string>& statuses, double stall_s = net::DOWNLOAD_STALL_S) {
        gameinstall::Context ctx;
        ctx.game_dir = sandbox.path("minecraft");
        ctx.fetch = _fetcher(std::make_shared<net::Session>(), stall_s);
        const std::string v = site.origin() + "/vendor";
        ctx.hosts.version_manifest_url = v + "/mc/game/version_manifest_v2.json";
        ctx.hosts.java_runtime_index_url = v + "/v1/products/java-runtime/all.json";
        ctx.hosts.assets_url = v + "/assets";
        ctx.hosts.libraries_url = v + "/libraries";
        ctx.callbacks = _callbacks([&](const std::string& s) { statuses.push_back(s); },
                                   [&](std::int64_t done, std::int64_t total, std::int64_t received) {
                                       reports.push_back({Clock::now(), done, total, received});
                                   });
        return ctx;
    }
};

// At the small sizes of the development site by default; with
// NOVREL_REAL_SIZES=1 at the vendor's real sizes (about 700 MB) and 20 MB/s.
TEST_F(InstallProgress, OneBarMovesByTheBytesWhileTheyArrive) {
    const bool real = std::getenv("NOVREL_REAL_SIZES") != nullptr;
    std::vector<std::string> args = {"--rate-limit", real ? "20000000" : "40000000"};
    if (real) args.push_back("--real-sizes");
    test::DevSite site(args);
    std::vector<Report> reports;
    std::vector<std::string> statuses;
    const gameinstall::Context ctx = context(site, reports, statuses);

    gameinstall::Plan plan = gameinstall::plan_version("1.20.1", ctx);
    plan.then(gameinstall::plan_runtime("java-runtime-gamma", ctx));
    const auto start = Clock::now();
    plan.run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    ASSERT_FALSE(reports.empty());
    const std::int64_t total = reports.front().total;
    EXPECT_EQ(total, plan.bytes());
    double longest = 0;
    int moves = 0;
    for (size_t i = 1; i < reports.size(); ++i) {
        const Report &a = reports[i - 1], &b = reports[i];
        EXPECT_EQ(b.total, total) << "one maximum for the whole installation";
        EXPECT_GE(b.done, a.done) << "the bar went back";
        if (b.done == a.done) continue;
        ++moves;
        // Only while bytes arrive: unpacking moves nothing and waits on no link.
        if (b.received > a.received) longest = std::max(longest, std::chrono::duration<double>(b.at - a.at).count());
    }
    EXPECT_EQ(reports.back().done, total);
    std::printf("[ figures ] %.0f MB in %.1f s; the bar moved %d times, its longest pause %.2f s\n",
                static_cast<double>(total) / 1e6, seconds, moves, longest);
    EXPECT_LE(longest, 2.0) << "the bar stood still while bytes arrived";
    EXPECT_GE(moves, static_cast<int>(seconds)) << "fewer than one move a second";
    for (const auto& s : statuses) {
        EXPECT_EQ(s.find(" for "), std::string::npos) << s;
        EXPECT_EQ(s.find(" of "), std::string::npos) << s;
    }
}

// A file whose transfer stops halfway is cut after the stall limit (short
// here), tried again from what arrived, and the player is told.
TEST_F(InstallProgress, AStalledTransferIsCutAndTriedAgain) {
    test::DevSite site;
    std::vector<Report> reports;
    std::vector<std::string> statuses;
    const gameinstall::Context ctx = context(site, reports, statuses, 0.5);
    site.add_fault({{"path", "/vendor/mc/*"}, {"stall_after", 100}, {"stall_ms", 5000}, {"times", 1}});
    site.add_fault({{"path", "/vendor/libraries/*"}, {"stall_after", 100}, {"stall_ms", 5000}, {"times", 1}});
    gameinstall::install_version("1.20.1", ctx);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), net::SLOW_CONNECTION), statuses.end());
    EXPECT_EQ(statuses.back(), "Installation terminée.");
}

}  // namespace
}  // namespace novrel::installer
