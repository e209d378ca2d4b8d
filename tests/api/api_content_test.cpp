// The page's operations that open things, draw the skin and build the
// report, with stand-in programs on PATH in place of the desktop's.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/digest.h"
#include "common/files.h"
#include "config/config.h"
#include "skin/skin.h"
#include "support/api_access.h"
#include "support/sandbox.h"

namespace novrel::webapp {

namespace {

using namespace std::chrono_literals;

// Window whose file dialog always returns no file, as a cancelled dialog does, while keeping every
// filter it was asked with so a test can check which file type was offered.
class FakeWindow final : public WindowControl {
public:
    void hide() override {}
    void show() override {}
    void destroy() override {}
    std::optional<fs::path> open_file_dialog(const std::string&, const std::string& filter) override {
        filters.push_back(filter);
        return std::nullopt;
    }
    std::vector<std::string> filters;
};

class ApiDesktopTest : public test::SandboxTest {
protected:
    // Puts the sandbox bin folder first on PATH so that the Api's calls to xdg-open and xclip
    // reach the recording scripts written here. The previous PATH is kept, or an empty string when
    // none was set, so that the destructor can restore it.
    ApiDesktopTest() {
        fs::create_directories(bin());
        const char* old = std::getenv("PATH");
        old_path_ = old ? old : "";
        ::setenv("PATH", (bin().string() + ":" + old_path_).c_str(), 1);
        // Each program writes its arguments, one a line, then its input.
        for (const char* name : {"xdg-open", "xclip"})
            add(name, "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; cat; } > '" +
                          sandbox.path(std::string(name) + ".rec").string() + ".tmp'; mv '" +
                          sandbox.path(std::string(name) + ".rec").string() + ".tmp' '" +
                          sandbox.path(std::string(name) + ".rec").string() + "'");
    }
    // Restores PATH, including after the tests that pointed it at an empty folder.
    ~ApiDesktopTest() override { ::setenv("PATH", old_path_.c_str(), 1); }

    fs::path bin() const { return sandbox.path("bin"); }
    // Writes a shell script under bin and makes it executable by its owner. Called again with the
    // same name, it replaces the script, as the report test does to make xclip fail.
    void add(const std::string& name, const std::string& script) {
        write_file_atomic(bin() / name, "#!/bin/sh\n" + script + "\n");
        fs::permissions(bin() / name, fs::perms::owner_all);
    }
    // What the stand-in recorded, waiting for a detached one; "" when it never ran.
    std::string recorded(const std::string& name, bool expect_run = true) {
        fs::path rec = sandbox.path(name + ".rec");
        // Waits up to 500 × 10 ms = 5 s for a program expected to run, but only 30 × 10 ms = 0.3 s
        // when checking that none ran, so the negative checks stay quick. Checking for the file's
        // existence is enough, because each script renames its finished .tmp file into place.
        for (int i = 0; i < (expect_run ? 500 : 30) && !fs::exists(rec); ++i) std::this_thread::sleep_for(10ms);
        std::string out = read_file(rec).value_or("");
        // Removing the record lets the next run of the same program be told apart from this one.
        fs::remove(rec);
        return out;
    }

    // Every data path of the Api lies under the sandbox, so minecraft_dir does not exist when a
    // test starts.
    config::Paths paths = config::Paths::under(sandbox.path("NOVREL"));
    Api api{paths};

private:
    std::string old_path_;
};

}  // namespace

// Only https addresses reach xdg-open. Plain http, a file path and a missing argument each get ok
// false. The shell characters in the accepted address arrive as one literal argument, unexpanded.
TEST_F(ApiDesktopTest, OpenUrlOnlyForHttpsOrTheWebsite) {
    EXPECT_EQ(api.invoke("open_url", {"http://example.org"}), Json({{"ok", false}}));
    EXPECT_EQ(api.invoke("open_url", {"/etc/passwd"}), Json({{"ok", false}}));
    EXPECT_EQ(api.invoke("open_url", Json::array()), Json({{"ok", false}}));
    // Checked once, after all three refusals and with the short wait, since a refused call leaves
    // no record.
    EXPECT_EQ(recorded("xdg-open", false), "");
    EXPECT_EQ(api.invoke("open_url", {"https://discord.gg/x?a=1&b=$(id)"}), Json({{"ok", true}}));
    EXPECT_EQ(recorded("xdg-open"), "https://discord.gg/x?a=1&b=$(id)\n");
}

TEST_F(ApiDesktopTest, WebsitePages) {
    const std::string site = config::hosts().website_url;
    // Each page operation opens its own address on the website given by config::hosts().
    for (auto [op, address] : std::vector<std::pair<std::string, std::string>>{
             {"open_register", site + "/register"}, {"open_profile", site + "/profile"}, {"open_site", site}}) {
        EXPECT_EQ(api.invoke(op, nullptr), Json({{"ok", true}})) << op;
        EXPECT_EQ(recorded("xdg-open"), address + "\n") << op;
    }
    // No browser at all: still {"ok": true}.
    ::setenv("PATH", sandbox.path("nowhere").c_str(), 1);
    // With PATH pointing at a folder that holds no programs, opening a website page still answers
    // ok true.
    EXPECT_EQ(api.invoke("open_site", nullptr), Json({{"ok", true}}));
}

TEST_F(ApiDesktopTest, GameFolderIsCreatedThenOpened) {
    // The game folder is created on demand before it is opened.
    ASSERT_FALSE(fs::exists(paths.minecraft_dir));
    EXPECT_EQ(api.invoke("open_game_dir", nullptr), Json({{"ok", true}}));
    EXPECT_TRUE(fs::is_directory(paths.minecraft_dir));
    EXPECT_EQ(recorded("xdg-open"), paths.minecraft_dir.string() + "\n");
    // No folder opener: the page's call fails.
    ::setenv("PATH", sandbox.path("nowhere").c_str(), 1);
    // With no opener on PATH, open_game_dir throws instead of answering ok false, unlike open_site
    // above.
    EXPECT_ANY_THROW(api.invoke("open_game_dir", nullptr));
}

TEST_F(ApiDesktopTest, SkinWithoutPlayer) {
    // Without a session, get_skin returns a base64 PNG of 128 × 256 pixels whose pixels equal
    // render_placeholder(8).
    Json r = api.invoke("get_skin", nullptr);
    auto png = base64_decode(r["png"].get<std::string>());
    ASSERT_TRUE(png);
    skin::Image img = skin::decode_png(*png);
    EXPECT_EQ(img.width, 128);
    EXPECT_EQ(img.height, 256);
    EXPECT_EQ(img.rgba, skin::render_placeholder(8).rgba);

    // Without a session, change_skin is refused with the auth code before any window is needed.
    EXPECT_EQ(api.invoke("change_skin", nullptr),
              Json::parse(R"({"ok": false, "code": "E-AUTH-02", "error": "Non connecté."})"));
    auto window = std::make_shared<FakeWindow>();
    // Only the dialog side of the window is used here, so the sink is null.
    api.set_window(nullptr, window);
    ApiAccess::set_session(api, {"Zoé", "uuid", "website-token"});
    // Cancelled dialog: no upload is tried.
    EXPECT_EQ(api.invoke("change_skin", nullptr), Json::parse(R"({"ok": false, "cancelled": true})"));
    // The dialog was opened exactly once, with a PNG filter.
    EXPECT_EQ(window->filters, std::vector<std::string>{"Skin Minecraft (*.png)"});
}

// The report opens with the version line and carries the JVM arguments, the Forge target with
// installed False, and the last error. It never contains the session's website token.
TEST_F(ApiDesktopTest, ReportIsSavedAndCopied) {
    ApiAccess::set_session(api, {"Zoé", "uuid", "website-token"});
    api.invoke("set_opt", {"jvm_args", "-XX:+UseG1GC"});
    ApiAccess::error(api, "E-CRASH-01", "Le jeu a planté au démarrage (code 1).", "fin du log");
    std::string report = api.invoke("build_report", nullptr).get<std::string>();
    // rfind with position 0 returning 0 is a prefix check.
    EXPECT_EQ(report.rfind("NOVREL Launcher v" + std::string(config::VERSION) + " — rapport du ", 0), 0u);
    EXPECT_NE(report.find(" — JVM : -XX:+UseG1GC"), std::string::npos);
    EXPECT_NE(report.find("\nForge cible : " + std::string(config::FORGE_VERSION) +
                          " — installé : False\n\n"
                          "Dernière erreur [E-CRASH-01] "),
              std::string::npos);
    EXPECT_EQ(report.find("website-token"), std::string::npos);

    Json r = api.invoke("copy_report", nullptr);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["path"], paths.report_file.string());
    EXPECT_EQ(r["text"].get<std::string>().substr(0, 40), report.substr(0, 40));
    // The script records each argument on its own line and then its input, so xclip got
    // "-selection clipboard" as arguments and the whole report text on stdin.
    EXPECT_EQ(recorded("xclip"), "-selection\nclipboard\n" + r["text"].get<std::string>());
    EXPECT_EQ(read_file(paths.report_file), r["text"].get<std::string>());  // LF is this system's break

    // A failing clipboard program turns ok to false, yet the text is still returned to the page.
    add("xclip", "exit 1");
    r = api.invoke("copy_report", nullptr);
    EXPECT_EQ(r["ok"], false);
    EXPECT_FALSE(r["text"].get<std::string>().empty());
}

}  // namespace novrel::webapp
