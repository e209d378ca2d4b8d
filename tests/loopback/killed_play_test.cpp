// A launcher killed (SIGKILL) at several moments of a first Play: the next
// Play resumes what arrived, fetches little more than what was missing, and
// leaves no partial download, temporary file or loader work folder behind.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "common/path_text.h"
#include "installer/installer.h"
#include "support/api_access.h"
#include "support/devsite.h"
#include "support/hosts.h"
#include "support/play_page.h"
#include "support/sandbox.h"
#include "support/self_child.h"

namespace novrel::webapp {
namespace {

const std::string PLAYER = "Zoe";
const std::string PASSWORD = "mot de passe";
const char* const SELF = "KilledPlay.TheNextPlayResumesAndLeavesNothingBehind";

int status_port(const test::DevSite& site) {
    return Json::parse(site.admin("GET", "/_admin/status"))["port"].get<int>();
}

long long served(const test::DevSite& site) { return Json::parse(site.admin("GET", "/_admin/served"))["bytes"]; }

// One Play in `data_dir` to its end (the game started and then let go).
void play_once(const fs::path& data_dir, const config::Hosts& hosts, test::DevSite* site) {
    test::PlayPage page;
    Api api(config::Paths::under(data_dir), system_clock(), hosts);
    api.set_window(page.sink(), page.window());
    ASSERT_EQ(api.invoke("set_opt", {"jvm_args", "-Djava.awt.headless=true"})["ok"], true);
    ASSERT_EQ(api.invoke("login", {PLAYER, PASSWORD})["ok"], true);
    ASSERT_EQ(api.invoke("play", nullptr)["ok"], true);
    const auto done = page.wait_for("playDone");
    ASSERT_TRUE(done);
    ASSERT_EQ(done->args, Json::array({true})) << dump_json(page.named("showError").empty()
                                                                ? Json()
                                                                : page.named("showError")[0].args);
    if (!site) return;  // the child: killed before or after this, it does not matter
    for (int i = 0; i < 600 && Json::parse(site->admin("GET", "/_admin/joins"))["connected"] != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    site->admin("POST", "/_admin/joins/close");
    ASSERT_TRUE(page.wait_for("gameExited"));
}

// What a finished installation holds, by path under the game folder.
std::map<std::string, std::uintmax_t> files_under(const fs::path& root) {
    std::map<std::string, std::uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[path_text(e.path().lexically_relative(root))] = e.file_size();
    return out;
}

// Bytes of `reference` that `folder` does not hold yet, counting a partial
// download (".part") as the bytes it already holds.
std::int64_t missing_bytes(const std::map<std::string, std::uintmax_t>& reference, const fs::path& folder) {
    std::int64_t missing = 0;
    for (const auto& [rel, size] : reference) {
        std::error_code ec;
        const fs::path file = folder / path_from_text(rel);
        if (fs::file_size(file, ec) == size && !ec) continue;
        fs::path part = file;
        part += ".part";
        const auto have = fs::file_size(part, ec);
        missing += static_cast<std::int64_t>(size) - (ec ? 0 : static_cast<std::int64_t>(std::min(have, size)));
    }
    return missing;
}

// Names of what must never be left: partial downloads, temporary files, work folders.
std::vector<std::string> litter(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = path_text(e.path().filename());
        if (name.find(".part") != std::string::npos || name.ends_with(".tmp") || name.rfind(".loader-", 0) == 0)
            out.push_back(path_text(e.path().lexically_relative(root)));
    }
    return out;
}

class KilledPlay : public test::SandboxTest {};

// The child's part: a first Play, until the parent kills it.
void first_play_until_killed() {
    const char* origin = std::getenv("NOVREL_KILL_ORIGIN");
    const char* data = std::getenv("NOVREL_KILL_DATA");
    ASSERT_TRUE(origin && data);
    play_once(data, test::site_hosts(origin, std::atoi(std::getenv("NOVREL_KILL_STATUS"))), nullptr);
    std::this_thread::sleep_for(std::chrono::minutes(5));  // the parent ends it
}

TEST_F(KilledPlay, TheNextPlayResumesAndLeavesNothingBehind) {
    if (test::in_child()) return first_play_until_killed();
    test::DevSite site({"--account", PLAYER + ":" + PASSWORD, "--status-port", "0"});
    const config::Hosts hosts = test::site_hosts(site.origin(), status_port(site));

    // A whole first Play, for what a finished one holds and costs.
    const fs::path reference = sandbox.path("reference");
    site.admin("DELETE", "/_admin/served");
    play_once(reference, hosts, &site);
    const long long whole = served(site);
    const auto finished = files_under(reference / "minecraft");
    // Fetched fresh at every installation, whatever the disk holds.
    const std::int64_t always = static_cast<std::int64_t>(
        finished.at("versions/version_manifest_v2.json") + finished.at("runtime/java-runtime-index.json") + 65536);

    struct Moment {
        std::string what;
        double share;  // of the whole Play's bytes, when the kill comes
        std::string waits_for;  // or: a path under the game folder that appears
    };
    // Forge: its libraries are in place, its processors run next.
    const std::vector<Moment> moments = {
        {"the game's files", 0.1, ""},
        {"the Java runtime", 0.6, ""},
        {"Forge", 0, "libraries/net/minecraftforge/forge/1.20.1-47.9.99/forge-1.20.1-47.9.99-universal.jar"},
        {"the modpack", 0, "mods"},
    };
    for (size_t k = 0; k < moments.size(); ++k) {
        const Moment& m = moments[k];
        const fs::path data = sandbox.path("killed-" + std::to_string(k));
        site.admin("DELETE", "/_admin/served");
        const pid_t child = test::start_self(SELF, sandbox.path("child-" + std::to_string(k) + ".out"),
                                             {{"NOVREL_KILL_ORIGIN", site.origin()},
                                              {"NOVREL_KILL_DATA", path_text(data)},
                                              {"NOVREL_KILL_STATUS", std::to_string(hosts.server_port)}});
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        bool reached = false;
        while (!reached && std::chrono::steady_clock::now() < until) {
            std::error_code ec;
            reached = m.waits_for.empty() ? served(site) >= static_cast<long long>(m.share * static_cast<double>(whole))
                                          : fs::exists(data / "minecraft" / m.waits_for, ec);
            if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(reached) << m.what << ": the moment never came";

        const std::int64_t missing = missing_bytes(finished, data / "minecraft");
        site.admin("DELETE", "/_admin/served");
        play_once(data, hosts, &site);
        const long long fetched = served(site);
        std::printf("[ figures ] killed during %s: %lld of %lld bytes missing, the next Play fetched %lld\n",
                    m.what.c_str(), static_cast<long long>(missing), whole, fetched);
        EXPECT_LE(fetched, static_cast<long long>(1.05 * static_cast<double>(missing)) + always) << m.what;
        EXPECT_EQ(litter(data), std::vector<std::string>{}) << m.what;
        EXPECT_TRUE(installer::is_installed(installer::default_setup(data, data / "minecraft", hosts), "1.20.1-47.9.99"))
            << m.what;
    }
}

}  // namespace
}  // namespace novrel::webapp
