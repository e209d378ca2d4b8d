// The game's command line on the real loader and game version files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "common/files.h"
#include "installer/command.h"
#include "support/sandbox.h"

namespace novrel::installer {
namespace {

// The loader's version id; it names the fixture's folder and file under versions and is passed as
// --version.
const std::string FORGE_ID = "1.20.1-forge-47.4.13";

// Splits at every colon, so "a:b" gives {"a", "b"}, an empty string gives one empty entry, and a
// trailing colon gives an empty last entry.
std::vector<std::string> split_classpath(const std::string& cp) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = cp.find(':', start)) != std::string::npos; start = at + 1)
        out.push_back(cp.substr(start, at - start));
    out.push_back(cp.substr(start));
    return out;
}

class LaunchCommand : public test::SandboxTest {
protected:
    // Copies the vendor and loader version descriptions to versions/<id>/<id>.json under the
    // sandbox game folder; each test starts from these two files.
    void SetUp() override {
        // The fixture folder comes from a build-time definition, so the tests read the real
        // descriptions rather than hand-written ones.
        const fs::path fixtures = NOVREL_VENDOR_FIXTURES_DIR;
        install_json(fixtures / "1.20.1.json", "1.20.1");
        install_json(fixtures / "forge-1.20.1-47.4.13-version.json", FORGE_ID);
    }
    void install_json(const fs::path& from, const std::string& id) {
        auto bytes = read_file(from);
        // A fatal assertion here returns only from install_json; gtest still records the failure
        // and the test fails.
        ASSERT_TRUE(bytes) << "missing fixture " << from;
        sandbox.write("data/minecraft/versions/" + id + "/" + id + ".json", *bytes);
    }
    // Fixes linux and x86_64, so the library rules pick the 52 Linux game libraries counted below;
    // token_dir is where the token argument files are written.
    installer::Setup setup() const {
        installer::Setup s;
        s.minecraft_dir = sandbox.path("data/minecraft");
        s.token_dir = sandbox.path("data");
        s.env.os_name = "linux";
        s.env.arch = "x86_64";
        s.server_ip = "play.novrel.example";
        s.server_port = 25565;
        return s;
    }
    // The token is captured by value in a callback; an empty token yields no token file.
    GameCommand build(const Json& settings, const std::string& token = "") const {
        return build_command(
            setup(), Player{"Alice", "0f4e2a6c-1b3d-4e5f-8a9b-0c1d2e3f4a5b"}, [token] { return token; },
            config::Settings(settings));
    }
    // The caller's JVM words: from the initial heap to the main class.
    static std::vector<std::string> own_jvm_words(const std::vector<std::string>& words) {
        // Starts at the first word beginning with -Xms and stops just before the main class, so
        // the token file word that precedes the main class is included.
        auto from = std::find_if(words.begin(), words.end(), [](const auto& w) { return w.rfind("-Xms", 0) == 0; });
        auto to = std::find(words.begin(), words.end(), "cpw.mods.bootstraplauncher.BootstrapLauncher");
        return {from, to};
    }
};

TEST_F(LaunchCommand, WholeWordListOnTheRealLoaderVersion) {
    // jvm_args mixes a tab and spaces to show that any run of whitespace separates arguments.
    const Json settings = {{"ram_mb", 6144},       {"jvm_args", "-XX:+UseG1GC\t  -Dfoo=bar"},
                           {"res_w", 1600},        {"res_h", 900},
                           {"auto_connect", true}, {"fullscreen", true}};
    // A non-empty token makes a token file whose @path appears among the JVM words.
    const GameCommand cmd = build(settings, "jeton-secret");
    ASSERT_TRUE(cmd.token_file);

    // Expected words use the sandbox's absolute paths; natives sit under the loader's version
    // folder.
    const std::string M = sandbox.path("data/minecraft").string();
    const std::string L = M + "/libraries";
    const std::string N = M + "/versions/" + FORGE_ID + "/natives";
    // Order checked: natives and launcher properties, the classpath, the loader's JVM arguments
    // with the library directory filled in, memory, user arguments, the token file and the main
    // class. Game arguments follow, with the dashless UUID and access token 0, then window,
    // quick-play and loader arguments, with --fullscreen last.
    const std::vector<std::string> expected = {
        "java",
        "-Djava.library.path=" + N,
        "-Djna.tmpdir=" + N,
        "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + N,
        "-Dio.netty.native.workdir=" + N,
        "-Dminecraft.launcher.brand=NOVRELLauncher",
        "-Dminecraft.launcher.version=1.5.0",
        "-cp",
        "<classpath>",
        "-Djava.net.preferIPv6Addresses=system",
        "-DignoreList=bootstraplauncher,securejarhandler,asm-commons,asm-util,asm-analysis,asm-tree,asm,"
        "JarJarFileSystems,client-extra,fmlcore,javafmllanguage,lowcodelanguage,mclanguage,forge-,"
        "1.20.1-forge-47.4.13.jar",
        "-DmergeModules=jna-5.10.0.jar,jna-platform-5.10.0.jar",
        "-DlibraryDirectory=" + L,
        "-p",
        L + "/cpw/mods/bootstraplauncher/1.1.2/bootstraplauncher-1.1.2.jar:" + L +
            "/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar:" + L +
            "/org/ow2/asm/asm-commons/9.8/asm-commons-9.8.jar:" + L + "/org/ow2/asm/asm-util/9.8/asm-util-9.8.jar:" +
            L + "/org/ow2/asm/asm-analysis/9.8/asm-analysis-9.8.jar:" + L +
            "/org/ow2/asm/asm-tree/9.8/asm-tree-9.8.jar:" + L + "/org/ow2/asm/asm/9.8/asm-9.8.jar:" + L +
            "/net/minecraftforge/JarJarFileSystems/0.3.19/JarJarFileSystems-0.3.19.jar",
        "--add-modules",
        "ALL-MODULE-PATH",
        "--add-opens",
        "java.base/java.util.jar=cpw.mods.securejarhandler",
        "--add-opens",
        "java.base/java.lang.invoke=cpw.mods.securejarhandler",
        "--add-exports",
        "java.base/sun.security.util=cpw.mods.securejarhandler",
        "--add-exports",
        "jdk.naming.dns/com.sun.jndi.dns=java.naming",
        "-Xms1024M",
        "-Xmx6144M",
        "-XX:+UseG1GC",
        "-Dfoo=bar",
        "@" + cmd.token_file->path().string(),
        "cpw.mods.bootstraplauncher.BootstrapLauncher",
        "--username",
        "Alice",
        "--version",
        FORGE_ID,
        "--gameDir",
        M,
        "--assetsDir",
        M + "/assets",
        "--assetIndex",
        "5",
        "--uuid",
        "0f4e2a6c1b3d4e5f8a9b0c1d2e3f4a5b",
        "--accessToken",
        "0",
        "--clientId",
        "0",
        "--xuid",
        "0",
        "--userType",
        "legacy",
        "--versionType",
        "release",
        "--width",
        "1600",
        "--height",
        "900",
        "--quickPlayMultiplayer",
        "play.novrel.example:25565",
        "--launchTarget",
        "forgeclient",
        "--fml.forgeVersion",
        "47.4.13",
        "--fml.mcVersion",
        "1.20.1",
        "--fml.forgeGroup",
        "net.minecraftforge",
        "--fml.mcpVersion",
        "20230612.114412",
        "--fullscreen",
    };
    // Checks the length first, so the indexed comparison below never reads past either list.
    ASSERT_EQ(cmd.words.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The classpath is skipped here and checked entry by entry below.
        if (expected[i] == "<classpath>") continue;
        EXPECT_EQ(cmd.words[i], expected[i]) << "word " << i;
    }

    // 29 loader libraries, then the 52 of the game on Linux, then the jar
    // named after the loader's id (its ignore list drops it by that name).
    const auto cp = split_classpath(cmd.words[8]);
    ASSERT_EQ(cp.size(), 29u + 52u + 1u);
    EXPECT_EQ(cp.front(), L + "/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar");
    EXPECT_EQ(cp[28], L + "/net/minecraftforge/fmlearlydisplay/1.20.1-47.4.13/fmlearlydisplay-1.20.1-47.4.13.jar");
    // Index 29 is the first game library, right after the loader's entries at 0 to 28.
    EXPECT_EQ(cp[29], L + "/com/github/oshi/oshi-core/6.2.2/oshi-core-6.2.2.jar");
    EXPECT_EQ(cp.back(), M + "/versions/" + FORGE_ID + "/" + FORGE_ID + ".jar");
    // Building the command creates the natives folder it points to.
    EXPECT_TRUE(fs::is_directory(N));
}

TEST_F(LaunchCommand, MemoryExtraArgumentsAndToken) {
    struct Case {
        Json settings;
        std::string token;
        std::vector<std::string> jvm;  // "@" stands for the token file
    };
    // Cases: the maximum heap defaults to 4096 when ram_mb is absent; 1024 is raised to 2048 and
    // 65536 is capped at 32768. A numeric string is accepted, extra arguments are trimmed and
    // split, an empty string adds nothing, and ${...} placeholders are passed through untouched.
    // The minimum heap stays 1024.
    const std::vector<Case> cases = {
        {Json::object(), "", {"-Xms1024M", "-Xmx4096M"}},
        {{{"ram_mb", 1024}}, "", {"-Xms1024M", "-Xmx2048M"}},
        {{{"ram_mb", 65536}}, "", {"-Xms1024M", "-Xmx32768M"}},
        {{{"ram_mb", 6144}}, "t", {"-Xms1024M", "-Xmx6144M", "@"}},
        {{{"ram_mb", "8192"}}, "", {"-Xms1024M", "-Xmx8192M"}},
        {{{"jvm_args", "  -Da=1\t  -Db=2  "}}, "t", {"-Xms1024M", "-Xmx4096M", "-Da=1", "-Db=2", "@"}},
        {{{"jvm_args", ""}}, "", {"-Xms1024M", "-Xmx4096M"}},
        {{{"jvm_args", "-Dx=${auth_access_token}"}}, "", {"-Xms1024M", "-Xmx4096M", "-Dx=${auth_access_token}"}},
    };
    for (const auto& c : cases) {
        const GameCommand cmd = build(c.settings, c.token);
        std::vector<std::string> jvm = own_jvm_words(cmd.words);
        for (auto& w : jvm) {
            // Swaps the token file's randomly named argument for "@" so the expectations stay
            // fixed.
            if (cmd.token_file && w == cmd.token_file->argument()) w = "@";
        }
        EXPECT_EQ(jvm, c.jvm) << c.settings.dump();
        // A token file exists exactly when the token is non-empty.
        EXPECT_EQ(static_cast<bool>(cmd.token_file), !c.token.empty());
    }
}

TEST_F(LaunchCommand, WindowAndConnectionSettings) {
    struct Case {
        Json settings;
        std::vector<std::string> tail;  // words after "--versionType release"
    };
    // The loader arguments always follow the window and connection words.
    const std::vector<std::string> forge = {
        "--launchTarget", "forgeclient",      "--fml.forgeVersion", "47.4.13",          "--fml.mcVersion",
        "1.20.1",         "--fml.forgeGroup", "net.minecraftforge", "--fml.mcpVersion", "20230612.114412"};
    auto with = [&](std::vector<std::string> head, std::vector<std::string> end = {}) {
        head.insert(head.end(), forge.begin(), forge.end());
        head.insert(head.end(), end.begin(), end.end());
        return head;
    };
    // Cases: defaults are 1280x720 with auto-connect on; res_h may be the string "480"; fullscreen
    // false adds nothing; fullscreen true keeps width and height and adds --fullscreen after the
    // loader arguments.
    const std::vector<Case> cases = {
        {Json::object(),
         with({"--width", "1280", "--height", "720", "--quickPlayMultiplayer", "play.novrel.example:25565"})},
        {{{"auto_connect", false}, {"res_w", 640}, {"res_h", "480"}}, with({"--width", "640", "--height", "480"})},
        {{{"fullscreen", false}},
         with({"--width", "1280", "--height", "720", "--quickPlayMultiplayer", "play.novrel.example:25565"})},
        {{{"fullscreen", true}, {"auto_connect", false}},
         with({"--width", "1280", "--height", "720"}, {"--fullscreen"})},
    };
    for (const auto& c : cases) {
        const auto words = build(c.settings).words;
        auto at = std::find(words.begin(), words.end(), "--versionType");
        ASSERT_NE(at, words.end());
        // at + 2 skips --versionType and its value.
        EXPECT_EQ(std::vector<std::string>(at + 2, words.end()), c.tail) << c.settings.dump();
    }
}

// Non-numeric strings, null and arrays throw invalid_argument, although a numeric string was
// accepted above.
TEST_F(LaunchCommand, NumberSettingsThatAreNotWholeNumbersFail) {
    for (const Json& bad : {Json{{"ram_mb", "beaucoup"}}, Json{{"res_w", nullptr}}, Json{{"res_h", "12px"}},
                            Json{{"ram_mb", Json::array()}}})
        EXPECT_THROW(build(bad), std::invalid_argument) << bad.dump();
}

TEST_F(LaunchCommand, MissingVersionFileReachesTheCaller) {
    fs::remove_all(sandbox.path("data/minecraft/versions/" + FORGE_ID));
    // Any exception type passes; the test only requires that the failure reaches the caller
    // instead of a command being built.
    EXPECT_THROW(build(Json::object()), std::exception);
}

TEST_F(LaunchCommand, TokenOnlyInAPrivateArgumentFileRemovedWithTheCommand) {
    // Quotes, a backslash, a space and # exercise the quoting in the argument file.
    const std::string token = "tok\"en\\with space#1";
    fs::path file;
    {
        const GameCommand cmd = build(Json::object(), token);
        ASSERT_TRUE(cmd.token_file);
        file = cmd.token_file->path();
        // Searching every word for "tok" also catches the token inside a longer word.
        for (const auto& w : cmd.words) EXPECT_EQ(w.find("tok"), std::string::npos) << w;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The 0777 mask drops the file-type bits, leaving read and write for the owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The whole argument is wrapped in double quotes, and each quote or backslash in it is
        // preceded by a backslash.
        EXPECT_EQ(*read_file(file), "\"-Dnovrel.sas=tok\\\"en\\\\with space#1\"\n");
        EXPECT_EQ(file.parent_path(), sandbox.path("data"));

        // command_for_log joins the words with spaces and replaces whatever follows -Dnovrel.sas=
        // with ***.
        const std::string logged = command_for_log({"java", "-Dnovrel.sas=" + token, "-Xmx1M", "Main"});
        EXPECT_EQ(logged, "java -Dnovrel.sas=*** -Xmx1M Main");
    }
    // The GameCommand was destroyed at the end of the block, and its argument file went with it.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(LaunchCommand, LeftoverArgumentFilesAreRemovedAtTheNextLaunch) {
    // A stale argument file with the same name form is removed by the next build, while
    // settings.json in the same folder stays.
    sandbox.write("data/jeton-jeu-0011223344556677.args", "\"-Dnovrel.sas=old\"\n");
    sandbox.write("data/settings.json", "{}");
    const GameCommand cmd = build(Json::object(), "new");
    EXPECT_FALSE(fs::exists(sandbox.path("data/jeton-jeu-0011223344556677.args")));
    EXPECT_TRUE(fs::exists(sandbox.path("data/settings.json")));
    EXPECT_TRUE(fs::exists(cmd.token_file->path()));
}

}  // namespace
}  // namespace novrel::installer
