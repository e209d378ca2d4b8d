// The pieces of the launcher's update that need no website: version keys,
// system keys, the files beside the executable, the bundle and the clean-up.
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "updater/self_update.h"

namespace novrel::updater {
namespace {

TEST(SelfUpdateVersion, Keys) {
    struct Case {
        const char* text;
        std::vector<long long> key;
    };
    for (const Case& c : std::vector<Case>{{"1.5.0", {1, 5, 0}},
                                           {"v1.5.1", {1, 5, 1}},
                                           {"Vv1.10", {1, 10}},
                                           {"1.5.0-beta2", {1, 5, 2}},
                                           {"1.rc.3", {1, 0, 3}},
                                           {"", {0}},
                                           {"1..2", {1, 0, 2}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(_version_tuple(c.text), c.key);
    }
}

TEST(SelfUpdateVersion, NewerThanTheLauncher) {
    struct Case {
        const char* site;
        bool newer;
    };
    for (const Case& c : std::vector<Case>{{"1.5.0", false},
                                           {"1.5.0.1", true},
                                           {"v1.5.1", true},
                                           {"1.5", false},
                                           {"1.5.0-beta2", true},
                                           {"1.4.99", false},
                                           {"", false}}) {
        SCOPED_TRACE(c.site);
        EXPECT_EQ(_version_tuple(c.site) > _version_tuple("1.5.0"), c.newer);
    }
    EXPECT_GT(_version_tuple("v1.10"), _version_tuple("1.9"));
}

TEST(SelfUpdateNames, SystemKeysAndFilesBesideTheExecutable) {
    EXPECT_EQ(_os_cle(Os::Windows), "windows");
    EXPECT_EQ(_os_cle(Os::Mac), "macos");
    EXPECT_EQ(_os_cle(Os::Other), "linux");
    const fs::path exe = fs::path("C:") / "Jeux" / "NOVREL.exe";
    EXPECT_EQ(new_exe_path(exe).filename(), "NOVREL.new.exe");
    EXPECT_EQ(new_tmp_path(exe).filename(), "NOVREL.new.tmp");
    EXPECT_EQ(old_exe_path(exe).filename(), "NOVREL.old.exe");
    EXPECT_EQ(old_exe_path(exe).parent_path(), exe.parent_path());
    EXPECT_EQ(old_app_path(fs::path("/Applications/Novrel.app")), fs::path("/Applications/Novrel.old.app"));
}

class SelfUpdateFiles : public test::SandboxTest {};

TEST_F(SelfUpdateFiles, BundleFromTheVariableOrTheFoldersAbove) {
    fs::path app = sandbox.path("Applications/Novrel.app");
    fs::path exe = sandbox.write("Applications/Novrel.app/Contents/MacOS/novrel", "x");
    fs::path other = sandbox.write("Autre.app/Contents/MacOS/novrel", "x");
    fs::path loose = sandbox.write("bin/novrel", "x");
    struct Case {
        const char* name;
        std::optional<std::string> env;
        fs::path exe;
        std::optional<fs::path> found;
    };
    const std::vector<Case> cases{
        {"from the executable", std::nullopt, exe, app},
        {"variable wins", sandbox.path("Autre.app").string(), exe, sandbox.path("Autre.app")},
        {"variable not a bundle", sandbox.path("bin").string(), exe, app},
        {"variable names no folder", sandbox.path("Rien.app").string(), exe, app},
        {"no bundle at all", std::nullopt, loose, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = _app_courante(c.env, c.exe);
        ASSERT_EQ(got.has_value(), c.found.has_value());
        if (got) {
            EXPECT_TRUE(fs::equivalent(*got, *c.found));
        }
    }
    (void)other;
}

TEST_F(SelfUpdateFiles, CleanUpAtStart) {
    struct Case {
        const char* name;
        std::string os;
        bool packaged;
        bool removed;
    };
    for (const Case& c : std::vector<Case>{{"packaged Windows", "windows", true, true},
                                           {"development run", "windows", false, false},
                                           {"packaged elsewhere", "linux", true, true}}) {
        SCOPED_TRACE(c.name);
        LauncherSelf self;
        self.os_key = c.os;
        self.packaged = c.packaged;
        self.executable = sandbox.write("app/NOVREL.exe", "MZ");
        sandbox.write("app/NOVREL.old.exe", "MZ ancien");
        nettoyer_ancien_exe(self);
        EXPECT_EQ(fs::exists(sandbox.path("app/NOVREL.old.exe")), !c.removed);
        EXPECT_TRUE(fs::exists(self.executable));
    }
    // A folder in the old program's place cannot be removed: ignored, no throw.
    LauncherSelf self;
    self.os_key = "windows";
    self.packaged = true;
    self.executable = sandbox.path("app/NOVREL.exe");
    fs::remove(sandbox.path("app/NOVREL.old.exe"));
    sandbox.write("app/NOVREL.old.exe/dedans", "x");
    EXPECT_NO_THROW(nettoyer_ancien_exe(self));

    // macOS: the previous bundle goes, whatever it holds.
    LauncherSelf mac;
    mac.os_key = "macos";
    mac.app_bundle = sandbox.path("Novrel.app");
    sandbox.write("Novrel.old.app/Contents/MacOS/novrel", "ancien");
    nettoyer_ancien_exe(mac);
    EXPECT_FALSE(fs::exists(sandbox.path("Novrel.old.app")));
}

}  // namespace
}  // namespace novrel::updater
