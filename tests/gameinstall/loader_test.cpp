// The loader's install profile: token replacement, manifests, and profiles
// that must be refused.
#include <gtest/gtest.h>

#include "../../gameinstall/src/loader_profile.h"
#include "fake_vendor.h"
#include "gameinstall/errors.h"
#include "support/sandbox.h"

namespace {

using namespace gameinstall::detail;
using novrel::Json;

TEST(LoaderTokens, ReplacementTable) {
    // The value of SHA has quotes itself. This shows that a substituted value is not parsed a
    // second time.
    const std::map<std::string, std::string> vars = {{"ROOT", "/g"}, {"SHA", "'abc'"}};
    const std::vector<std::pair<std::string, std::string>> ok = {
        {"{ROOT}/libraries/x.jar", "/g/libraries/x.jar"},
        {"--side", "--side"},
        {"'{ROOT}'", "{ROOT}"},
        {"a\\{b\\}", "a{b}"},
        {"{SHA}", "'abc'"},  // values are not read again
        {"", ""},
    };
    // {NAME} is replaced from vars. Single-quoted text is kept literally, with the quotes dropped.
    // A backslash escapes the next character. Text without tokens, and the empty string, come back
    // unchanged.
    for (const auto& [in, out] : ok) EXPECT_EQ(replace_tokens(in, vars), out) << in;
    // An unknown name, an unclosed brace, an unclosed quote and a trailing backslash are each
    // refused.
    for (const char* bad : {"{MISSING}", "{ROOT", "'open", "end\\"})
        EXPECT_THROW(replace_tokens(bad, vars), gameinstall::InvalidMetadataError) << bad;
}

TEST(LoaderTokens, ManifestMainClass) {
    EXPECT_EQ(manifest_main_class("Manifest-Version: 1.0\r\nMain-Class: a.b.C\r\n\r\n"), "a.b.C");
    // The header name is matched without regard to case and leading spaces of the value are
    // dropped. A following line that starts with a space continues the value, so "Consol" +
    // "eTool" join.
    EXPECT_EQ(manifest_main_class("main-class:  net.minecraftforge.binarypatcher.Consol\n eTool\n"),
              "net.minecraftforge.binarypatcher.ConsoleTool");
    // Without a Main-Class header the result is nullopt.
    EXPECT_EQ(manifest_main_class("Manifest-Version: 1.0\n"), std::nullopt);
}

class LoaderProfile : public novrel::test::SandboxTest {
protected:
    // The minimal accepted profile uses spec 1 and matching version and minecraft ids. "json"
    // names the version entry inside the jar. Data value A starts with '/', which names a file
    // inside the jar.
    Json profile = {{"spec", 1},
                    {"version", "1.20.1-forge-1.0"},
                    {"minecraft", "1.20.1"},
                    {"json", "/version.json"},
                    {"data", {{"A", {{"client", "/data/a.txt"}}}}}};
    std::string version = R"({"id": "1.20.1-forge-1.0", "inheritsFrom": "1.20.1"})";

    // The jar is rebuilt from profile and version as they stand at call time, so a test edits
    // profile first and then calls jar(). extra entries are added after the three standard ones.
    fs::path jar(const std::vector<gitest::ZipEntry>& extra = {}) {
        std::vector<gitest::ZipEntry> entries = {
            {"install_profile.json", profile.dump()}, {"version.json", version}, {"data/a.txt", "A"}};
        entries.insert(entries.end(), extra.begin(), extra.end());
        return sandbox.write("installer.jar", gitest::make_zip(sandbox.path("scratch.zip"), entries));
    }
};

TEST_F(LoaderProfile, ReadsDataOfAllKinds) {
    // B is a quoted literal, C a bracketed Maven coordinate, and S has only a server value.
    profile["data"]["B"] = {{"client", "'quoted'"}, {"server", "'other'"}};
    profile["data"]["C"] = {{"client", "[g:a:1:extra@zip]"}};
    profile["data"]["S"] = {{"server", "/data/server.txt"}};  // no client value: not extracted
    JarReader reader(jar());
    auto p = read_install_profile(reader, "1.20.1", "1.20.1-forge-1.0");
    ProcessorEnv env;
    env.lib_dir = sandbox.path("libraries");
    auto vars = resolve_data(p, reader, env, sandbox.path("work/data"));
    // A jar path is extracted under the given data folder, keeping its own path. "/data/a.txt"
    // becomes work/data/data/a.txt.
    EXPECT_EQ(vars["A"], sandbox.path("work/data/data/a.txt").string());
    EXPECT_EQ(sandbox.read("work/data/data/a.txt"), "A");
    EXPECT_EQ(vars["B"], "quoted");
    // A bracketed coordinate becomes its Maven path under lib_dir. The classifier "extra" and the
    // "@zip" extension give a-1-extra.zip.
    EXPECT_EQ(vars["C"], sandbox.path("libraries/g/a/1/a-1-extra.zip").string());
    EXPECT_FALSE(vars.count("S"));
}

TEST_F(LoaderProfile, RefusesWhatItCannotTrust) {
    {
        // Only spec 1 is read. profile is reset afterwards because the next blocks rebuild the jar
        // from it.
        profile["spec"] = 2;
        JarReader reader(jar());
        EXPECT_THROW(read_install_profile(reader, "1.20.1", "1.20.1-forge-1.0"), gameinstall::InvalidMetadataError);
        profile["spec"] = 1;
    }
    {
        JarReader reader(jar());
        // The profile's version id and its minecraft version must both match what the caller asks
        // for.
        EXPECT_THROW(read_install_profile(reader, "1.20.1", "1.20.1-forge-2.0"), gameinstall::InvalidMetadataError);
        EXPECT_THROW(read_install_profile(reader, "1.19.4", "1.20.1-forge-1.0"), gameinstall::InvalidMetadataError);
    }
    {
        // The jar path climbs out of the extraction folder. resolve_data must throw
        // UnsafePathError, and no escaped.txt may appear at the two places checked.
        profile["data"]["A"]["client"] = "/data/../../../escaped.txt";
        JarReader reader(jar({{"data/../../../escaped.txt", "X"}}));
        auto p = read_install_profile(reader, "1.20.1", "1.20.1-forge-1.0");
        ProcessorEnv env;
        env.lib_dir = sandbox.path("libraries");
        EXPECT_THROW(resolve_data(p, reader, env, sandbox.path("a/b/c/data")), gameinstall::UnsafePathError);
        EXPECT_FALSE(fs::exists(sandbox.path("escaped.txt")));
        EXPECT_FALSE(fs::exists(sandbox.path("a/escaped.txt")));
    }
}

}  // namespace
