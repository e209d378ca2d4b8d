// The pieces of the launcher's update that need no website: version keys,
// system keys, the files beside the executable, the bundle and the clean-up.
#include <gtest/gtest.h>

#include "common/digest.h"
#include "support/sandbox.h"
#include "updater/running_exe.h"
#include "updater/self_update.h"

namespace novrel::updater {
namespace {

// Leading v or V characters are dropped ("Vv1.10"), and each dot-separated part keeps only its
// digits. "0-beta2" keeps "02", read as 2. A part with no digits ("rc", or the gap in "1..2")
// reads as 0, and an empty text gives {0}.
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
        // Keys compare part by part, and a longer key with an equal start is greater. So {1,5,0,1}
        // is newer and {1,5} is not. "1.5.0-beta2" is newer because it reads {1,5,2}, and 10 beats
        // 9 as a number.
        EXPECT_EQ(_version_tuple(c.site) > _version_tuple("1.5.0"), c.newer);
    }
    EXPECT_GT(_version_tuple("v1.10"), _version_tuple("1.9"));
}

// Any Os that is not Windows or Mac maps to "linux". On Windows the stem gains ".new", ".new" with
// ".tmp", or ".old", and the new names stay in the executable's folder.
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

    LauncherSelf windows;
    windows.os_key = "windows";
    windows.executable = exe;
    SwapFiles w = swap_files(windows);
    EXPECT_EQ(w.fresh, new_exe_path(exe));
    EXPECT_EQ(w.tmp, new_tmp_path(exe));
    EXPECT_EQ(w.old, old_exe_path(exe));
    // A Linux program has no extension to replace: the names are added.
    LauncherSelf linux_self;
    linux_self.os_key = "linux";
    linux_self.executable = fs::path("/home/joueur") / "novrel-launcher";
    // With no extension to replace, ".new", ".new.tmp" and ".old" are appended to the full name.
    SwapFiles l = swap_files(linux_self);
    EXPECT_EQ(l.fresh, fs::path("/home/joueur/novrel-launcher.new"));
    EXPECT_EQ(l.tmp, fs::path("/home/joueur/novrel-launcher.new.tmp"));
    EXPECT_EQ(l.old, fs::path("/home/joueur/novrel-launcher.old"));
}

// The 32 test bytes start at 200, so the key is not plain ASCII. Hex in either case and base64
// both decode back to them, and an empty text gives an empty key.
TEST(SelfUpdateKey, HexadecimalOrBase64) {
    std::string raw;
    for (int i = 0; i < 32; ++i) raw.push_back(static_cast<char>(i * 7 + 200));
    EXPECT_EQ(_public_key_bytes(to_hex(raw)), raw);
    std::string upper = to_hex(raw);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(_public_key_bytes(upper), raw);
    EXPECT_EQ(_public_key_bytes(base64_encode(raw)), raw);
    EXPECT_EQ(_public_key_bytes(""), "");
    // Not decodable: kept as it is, so it can match no signature, never "no key".
    EXPECT_FALSE(_public_key_bytes("pas une clé").empty());
}

// The launcher counts as package-owned only when dpkg-query started, did not time out and exited
// 0. RunResult is given as started, timed_out, exit_code, output, error.
TEST(SelfUpdatePackage, DpkgDecidesWhoOwnsTheLauncher) {
    struct Case {
        const char* name;
        RunResult answer;
        bool owned;
    };
    const std::vector<Case> cases{
        {"dpkg knows the file", {true, false, 0, "novrel-launcher: /usr/bin/novrel-launcher\n", ""}, true},
        {"dpkg does not know it", {true, false, 1, "dpkg-query: aucun chemin trouvé\n", ""}, false},
        {"no dpkg on this system", {false, false, -1, "", "introuvable"}, false},
        {"dpkg hangs", {true, true, -1, "", ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        auto run = [&](const std::vector<std::string>& argv) {
            asked = argv;
            return c.answer;
        };
        EXPECT_EQ(installed_by_package("/usr/bin/novrel-launcher", run), c.owned);
        EXPECT_EQ(asked, (std::vector<std::string>{"dpkg-query", "--search", "/usr/bin/novrel-launcher"}));
    }
    // An empty path is never package-owned, even with a runner that would report success.
    EXPECT_FALSE(installed_by_package({}, [](const std::vector<std::string>&) {
        RunResult owned;
        owned.started = true;
        owned.exit_code = 0;
        return owned;
    }));
}

class SelfUpdateFiles : public test::SandboxTest {};

// The variable is used only when it names an existing .app folder. Otherwise the search goes up
// from the executable to the enclosing .app, and yields nullopt if there is none. fs::equivalent
// compares folders by identity, whatever the path spelling.
TEST_F(SelfUpdateFiles, BundleFromTheVariableOrTheFoldersAbove) {
    fs::path app = sandbox.path("Applications/Novrel.app");
    fs::path exe = sandbox.write("Applications/Novrel.app/Contents/MacOS/novrel", "x");
    // This file makes Autre.app a real bundle for the "variable wins" case.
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

// The ".old" program beside the executable is removed only in a packaged run, and the executable
// itself is always left.
TEST_F(SelfUpdateFiles, CleanUpAtStart) {
    struct Case {
        const char* name;
        std::string os;
        bool packaged;
        const char *exe, *old;
        bool removed;
    };
    for (const Case& c :
         std::vector<Case>{{"packaged Windows", "windows", true, "app/NOVREL.exe", "app/NOVREL.old.exe", true},
                           {"development run", "windows", false, "app/NOVREL.exe", "app/NOVREL.old.exe", false},
                           {"packaged Linux", "linux", true, "app/novrel-launcher", "app/novrel-launcher.old", true}}) {
        SCOPED_TRACE(c.name);
        LauncherSelf self;
        self.os_key = c.os;
        self.packaged = c.packaged;
        self.executable = sandbox.write(c.exe, "MZ");
        sandbox.write(c.old, "MZ ancien");
        nettoyer_ancien_exe(self);
        EXPECT_EQ(fs::exists(sandbox.path(c.old)), !c.removed);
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
    // On macOS it is the bundle's ".old.app" sibling that goes, removed with everything inside it.
    mac.os_key = "macos";
    mac.app_bundle = sandbox.path("Novrel.app");
    sandbox.write("Novrel.old.app/Contents/MacOS/novrel", "ancien");
    nettoyer_ancien_exe(mac);
    EXPECT_FALSE(fs::exists(sandbox.path("Novrel.old.app")));
}

}  // namespace
}  // namespace novrel::updater
