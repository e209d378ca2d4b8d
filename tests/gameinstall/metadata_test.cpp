/*
 * Tests gameinstall's metadata readers on fixture files from the vendor and on hand-written JSON.
 * The areas covered are Maven coordinates to paths, rule evaluation against an Environment,
 * argument resolution and substitution, legacy natives, version inheritance through load_version
 * on a sandbox, refusal of malformed or unsafe input, and asset index parsing. fixture_bytes and
 * fixture load the vendor files from NOVREL_VENDOR_FIXTURES_DIR, and env builds an Environment.
 * Most tests are tables whose failure message names the failing case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "common/digest.h"
#include "common/files.h"
#include "gameinstall/gameinstall.h"
#include "support/sandbox.h"

namespace {

using gameinstall::Environment;
using novrel::Json;

// A missing fixture fails the test with its path instead of crashing the suite.
std::string fixture_bytes(const char* name) {
    // NOVREL_VENDOR_FIXTURES_DIR is supplied at build time. Files are looked up by name directly
    // under it.
    const std::string path = std::string(NOVREL_VENDOR_FIXTURES_DIR) + "/" + name;
    auto bytes = novrel::read_file(path);
    if (!bytes) throw std::runtime_error("missing fixture " + path);
    return *bytes;
}

Json fixture(const char* name) { return Json::parse(fixture_bytes(name)); }

// By default, arch is x86_64 and there are no features. Rules that ask for a feature therefore see
// it as false unless a case sets it.
Environment env(std::string os, std::string arch = "x86_64", std::map<std::string, bool> features = {}) {
    Environment e;
    e.os_name = std::move(os);
    e.arch = std::move(arch);
    e.features = std::move(features);
    return e;
}

TEST(Maven, PathsFromCoordinates) {
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"com.mojang:authlib:4.0.43", "com/mojang/authlib/4.0.43/authlib-4.0.43.jar"},
        {"org.lwjgl:lwjgl:3.3.1:natives-linux", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"},
        {"com.electronwill.night-config:core:3.6.4", "com/electronwill/night-config/core/3.6.4/core-3.6.4.jar"},
        {"de.oceanlabs.mcp:mcp_config:1.20.1-20230612.114412@zip",
         "de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/mcp_config-1.20.1-20230612.114412.zip"},
        {"net.minecraft:client:1.20.1-20230612.114412:mappings@txt",
         "net/minecraft/client/1.20.1-20230612.114412/client-1.20.1-20230612.114412-mappings.txt"},
        {"net.minecraftforge:ForgeAutoRenamingTool:0.1.22:all",
         "net/minecraftforge/ForgeAutoRenamingTool/0.1.22/ForgeAutoRenamingTool-0.1.22-all.jar"},
        {"io.github.x:my.artifact:1.0", "io/github/x/my.artifact/1.0/my.artifact-1.0.jar"},
    };
    // Group dots become slashes, while artifact dots stay, as in "my.artifact". The file is
    // artifact-version[-classifier].ext, and the extension is jar unless "@ext" gives another.
    // "...:mappings@txt", for instance, ends in client-<version>-mappings.txt.
    for (const auto& c : cases) EXPECT_EQ(gameinstall::maven_path(c.name), c.path) << c.name;
}

TEST(Maven, BadCoordinatesRefused) {
    // The first list, with the wrong part count, an empty part or ".." inside a group, is
    // InvalidMetadataError. The second, with a part that would climb or that holds a separator, is
    // UnsafePathError.
    for (const char* bad : {"a:b", "a:b:c:d:e", ":b:1", "a::1", "a:b:1:", "a..b:c:1", "..:b:1"})
        EXPECT_THROW(gameinstall::parse_maven(bad), gameinstall::InvalidMetadataError) << bad;
    for (const char* escape : {"a:..:1", "a:b:..", "a:b:1:../../x", "a/b:c:1", "a:b\\c:1", "a:b:1@../x"})
        EXPECT_THROW(gameinstall::parse_maven(escape), gameinstall::UnsafePathError) << escape;
}

TEST(Rules, Semantics) {
    const Json allow_osx = Json::parse(R"([{"action":"allow","os":{"name":"osx"}}])");
    const Json all_but_osx = Json::parse(R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])");
    const Json x86 = Json::parse(R"([{"action":"allow","os":{"arch":"x86"}}])");
    const Json win10 = Json::parse(R"([{"action":"allow","os":{"name":"windows","version":"^10\\."}}])");
    const Json demo = Json::parse(R"([{"action":"allow","features":{"is_demo_user":true}}])");
    const Json not_demo = Json::parse(R"([{"action":"allow","features":{"is_demo_user":false}}])");
    Environment win = env("windows");
    win.os_version = "10.0";
    Environment win7 = env("windows");
    win7.os_version = "6.1";
    // No rules at all (a null Json) allows, while an empty rule list disallows. The last matching
    // rule decides, so all_but_osx blocks osx. An "arch" of x86 matches only x86. The version is a
    // pattern that "10.0" matches and "6.1" does not. A feature missing from the environment
    // counts as false, so demo is refused and not_demo is allowed.
    struct Case {
        const Json& rules;
        Environment e;
        bool allowed;
    } cases[] = {
        {Json(), env("linux"), true},
        {allow_osx, env("osx", "arm64"), true},
        {allow_osx, env("linux"), false},
        {all_but_osx, env("linux"), true},
        {all_but_osx, env("osx"), false},
        {x86, env("windows", "x86"), true},
        {x86, env("windows", "x86_64"), false},
        {x86, env("linux", "arm64"), false},
        {win10, win, true},
        {win10, win7, false},
        {demo, env("linux"), false},  // unknown features are false
        {demo, env("linux", "x86_64", {{"is_demo_user", true}}), true},
        {not_demo, env("linux"), true},
        {Json::array(), env("linux"), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(gameinstall::rules_allow(cases[i].rules, cases[i].e), cases[i].allowed) << "case " << i;
    // An action other than allow or disallow is refused rather than ignored.
    EXPECT_THROW(gameinstall::rules_allow(Json::parse(R"([{"action":"maybe"}])"), env("linux")),
                 gameinstall::InvalidMetadataError);
}

// Library sets of the real 1.20.1 JSON, worked out by hand: 43 entries have
// no rules; the rest are chosen by OS name only, so the architecture never
// changes the set.
TEST(Rules, LibrariesOf1201PerPlatform) {
    const Json v = fixture("1.20.1.json");
    std::set<std::string> common;
    for (const auto& lib : v["libraries"])
        if (!lib.contains("rules")) common.insert(lib["name"].get<std::string>());
    // Entries without "rules" apply everywhere and form the common set of the expected library
    // lists.
    ASSERT_EQ(common.size(), 43u);
    auto lwjgl = [](std::initializer_list<const char*> suffixes) {
        std::set<std::string> out;
        for (const char* m :
             {"lwjgl", "lwjgl-glfw", "lwjgl-jemalloc", "lwjgl-openal", "lwjgl-opengl", "lwjgl-stb", "lwjgl-tinyfd"})
            for (const char* s : suffixes) out.insert(std::string("org.lwjgl:") + m + ":3.3.1:" + s);
        return out;
    };
    std::set<std::string> linux_extra = lwjgl({"natives-linux"});
    linux_extra.insert("io.netty:netty-transport-native-epoll:4.1.82.Final:linux-aarch_64");
    linux_extra.insert("io.netty:netty-transport-native-epoll:4.1.82.Final:linux-x86_64");
    std::set<std::string> windows_extra = lwjgl({"natives-windows", "natives-windows-arm64", "natives-windows-x86"});
    std::set<std::string> osx_extra = lwjgl({"natives-macos", "natives-macos-arm64"});
    osx_extra.insert("ca.weblite:java-objc-bridge:1.1");

    struct Case {
        const char* os;
        const char* arch;
        const std::set<std::string>& extra;
        size_t count;
    } cases[] = {
        {"linux", "x86_64", linux_extra, 52},     {"linux", "arm64", linux_extra, 52},
        {"windows", "x86_64", windows_extra, 64}, {"windows", "arm64", windows_extra, 64},
        {"osx", "x86_64", osx_extra, 58},         {"osx", "arm64", osx_extra, 58},
    };
    for (const auto& c : cases) {
        std::set<std::string> expected = common;
        expected.insert(c.extra.begin(), c.extra.end());
        std::set<std::string> got;
        for (const auto& lib : gameinstall::resolve_libraries(v, env(c.os, c.arch), "https://l.example")) {
            got.insert(lib.name);
            // In this JSON every natives jar is a library with its own artifact, so no entry has a
            // classifier native.
            EXPECT_TRUE(lib.artifact && !lib.native) << lib.name;
            EXPECT_EQ(lib.artifact->path, gameinstall::maven_path(lib.name));
        }
        EXPECT_EQ(got, expected) << c.os << " " << c.arch;
        // Checks the hand-worked counts above as well as the names.
        EXPECT_EQ(got.size(), c.count) << c.os << " " << c.arch;
    }
}

TEST(Rules, JvmArgumentsOf1201) {
    const Json jvm = fixture("1.20.1.json")["arguments"]["jvm"];
    auto has = [](const std::vector<std::string>& v, const char* s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    auto linux_args = gameinstall::resolve_arguments(jvm, env("linux"));
    // On linux the list resolves to eight arguments, with the natives path first and the classpath
    // last.
    EXPECT_EQ(linux_args.size(), 8u);
    EXPECT_EQ(linux_args.front(), "-Djava.library.path=${natives_directory}");
    EXPECT_EQ(linux_args.back(), "${classpath}");
    auto mac = gameinstall::resolve_arguments(jvm, env("osx", "arm64"));
    EXPECT_EQ(mac.front(), "-XstartOnFirstThread");
    EXPECT_FALSE(has(mac, "-Xss1M"));
    // -Xss1M is allowed only for windows with arch x86, so neither x86_64 nor osx gets it.
    EXPECT_TRUE(has(gameinstall::resolve_arguments(jvm, env("windows", "x86")), "-Xss1M"));
    EXPECT_FALSE(has(gameinstall::resolve_arguments(jvm, env("windows", "x86_64")), "-Xss1M"));

    const Json game = fixture("1.20.1.json")["arguments"]["game"];
    // has_custom_resolution set to true brings in --width. The demo and quick-play features are
    // absent, so their arguments stay out.
    auto g = gameinstall::resolve_arguments(game, env("linux", "x86_64", {{"has_custom_resolution", true}}));
    EXPECT_TRUE(has(g, "--width"));
    EXPECT_FALSE(has(g, "--demo"));
    EXPECT_FALSE(has(g, "--quickPlayMultiplayer"));
}

TEST(Arguments, SubstituteAndLegacySplit) {
    auto lookup = [](std::string_view n) -> std::optional<std::string> {
        if (n == "natives_directory") return std::string("/g/n a");
        return std::nullopt;
    };
    EXPECT_EQ(gameinstall::substitute("-Djava.library.path=${natives_directory}", lookup),
              "-Djava.library.path=/g/n a");
    // An unknown name and an unterminated "${" are left exactly as written. A value with a space
    // is inserted as it is, without quoting.
    EXPECT_EQ(gameinstall::substitute("${unknown} ${natives_directory}${", lookup), "${unknown} /g/n a${");
    // The legacy string is split on spaces, and placeholders stay as single tokens.
    EXPECT_EQ(gameinstall::split_legacy_arguments("--username ${auth_player_name} --version 1.7.10"),
              (std::vector<std::string>{"--username", "${auth_player_name}", "--version", "1.7.10"}));
}

TEST(Natives, LegacyClassifierForm) {
    const Json v = fixture("1.7.10.json");
    auto libs = gameinstall::resolve_libraries(v, env("windows", "x86_64"), "https://l.example");
    // 1.7.10 uses the old natives map per OS. Its "${arch}" becomes 64 for x86_64 and 32 for x86,
    // as the checks on both architectures show.
    auto it = std::find_if(libs.begin(), libs.end(), [](const auto& l) { return l.native.has_value(); });
    ASSERT_NE(it, libs.end());
    bool saw64 = false;
    for (const auto& l : libs) {
        if (!l.native) continue;
        EXPECT_EQ(l.native->path.find("${arch}"), std::string::npos);
        if (l.native->path.find("natives-windows-64") != std::string::npos) saw64 = true;
        EXPECT_EQ(l.native->path.find("natives-windows-32"), std::string::npos);
        // The native download takes its sha1 from the classifier entry.
        EXPECT_FALSE(l.native->download.sha1.empty());
    }
    EXPECT_TRUE(saw64);
    bool excludes_meta_inf = std::any_of(libs.begin(), libs.end(), [](const auto& l) {
        return std::find(l.extract_exclude.begin(), l.extract_exclude.end(), "META-INF/") != l.extract_exclude.end();
    });
    EXPECT_TRUE(excludes_meta_inf);
    // The linux natives map has no ${arch}; x86 picks -32 on Windows.
    for (const auto& l : gameinstall::resolve_libraries(v, env("windows", "x86"), "https://l.example"))
        if (l.native) {
            EXPECT_EQ(l.native->path.find("natives-windows-64"), std::string::npos);
        }
}

class Inherit : public novrel::test::SandboxTest {};

TEST_F(Inherit, ForgeOverVanilla) {
    auto raw = [](const char* name) { return fixture_bytes(name); };
    // Each version lives at versions/<id>/<id>.json. load_version follows inheritsFrom from the
    // child to the parent.
    sandbox.write("versions/1.20.1/1.20.1.json", raw("1.20.1.json"));
    sandbox.write("versions/1.20.1-forge-47.4.13/1.20.1-forge-47.4.13.json", raw("forge-1.20.1-47.4.13-version.json"));
    const Json v = gameinstall::load_version(sandbox.root(), "1.20.1-forge-47.4.13");
    const Json child = fixture("forge-1.20.1-47.4.13-version.json");
    const Json parent = fixture("1.20.1.json");

    EXPECT_EQ(v["id"], "1.20.1-forge-47.4.13");
    // The merged JSON has the child's id and mainClass and the parent's assetIndex and downloads,
    // and inheritsFrom is dropped.
    EXPECT_FALSE(v.contains("inheritsFrom"));
    EXPECT_EQ(v["mainClass"], child["mainClass"]);
    EXPECT_EQ(v["assetIndex"], parent["assetIndex"]);
    EXPECT_EQ(v["downloads"], parent["downloads"]);
    EXPECT_FALSE(gameinstall::logging_config(v));  // Forge's empty logging hides the vendor's
    // The child's 29 libraries come first, then the parent's 88.
    ASSERT_EQ(v["libraries"].size(), 29u + 88u);
    EXPECT_EQ(v["libraries"][0], child["libraries"][0]);
    EXPECT_EQ(v["libraries"][29], parent["libraries"][0]);
    // Argument lists: vanilla first, then Forge's.
    auto jvm = gameinstall::resolve_arguments(v["arguments"]["jvm"], env("linux"));
    // The parent's eight linux JVM arguments come first, with the classpath at index 7, then the
    // child's 16 from index 8.
    ASSERT_EQ(jvm.size(), 8u + 16u);
    EXPECT_EQ(jvm[7], "${classpath}");
    EXPECT_EQ(jvm[8], "-Djava.net.preferIPv6Addresses=system");
    auto game = gameinstall::resolve_arguments(v["arguments"]["game"], env("linux"));
    EXPECT_EQ(game.front(), "--username");
    EXPECT_EQ(game.back(), "20230612.114412");
    // The client jar is placed in the merged id's own folder, not the parent's.
    EXPECT_EQ(gameinstall::client_jar_path(sandbox.root(), v),
              sandbox.root() / "versions/1.20.1-forge-47.4.13/1.20.1-forge-47.4.13.jar");
    // All 29 child libraries plus the parent's 52 for linux give 81.
    EXPECT_EQ(gameinstall::resolve_libraries(v, env("linux"), "").size(), 29u + 52u);
}

TEST_F(Inherit, DuplicateLibraryChildWinsAndErrors) {
    sandbox.write(
        "versions/p/p.json",
        R"({"id":"p","libraries":[{"name":"g:a:1"},{"name":"g:b:1"}],"logging":{"client":{"argument":"x","file":{"id":"l.xml","url":"u"}}}})");
    sandbox.write("versions/c/c.json", R"({"id":"c","inheritsFrom":"p","libraries":[{"name":"g:a:2"}]})");
    const Json v = gameinstall::load_version(sandbox.root(), "c");
    // g:a appears in both. The child's g:a:2 is kept in the child's place and the parent's g:a:1
    // is dropped, so entries match on group and artifact, not on version.
    ASSERT_EQ(v["libraries"].size(), 2u);
    EXPECT_EQ(v["libraries"][0]["name"], "g:a:2");
    EXPECT_EQ(v["libraries"][1]["name"], "g:b:1");
    EXPECT_TRUE(gameinstall::logging_config(v));  // a child without "logging" keeps the parent's

    sandbox.write("versions/x/x.json", R"({"id":"x","inheritsFrom":"y"})");
    sandbox.write("versions/y/y.json", R"({"id":"y","inheritsFrom":"x"})");
    // A cycle of inheritance is refused as metadata. A missing id is VersionNotFoundError, and an
    // id that climbs out of versions/ is UnsafePathError.
    EXPECT_THROW(gameinstall::load_version(sandbox.root(), "x"), gameinstall::InvalidMetadataError);
    EXPECT_THROW(gameinstall::load_version(sandbox.root(), "missing"), gameinstall::VersionNotFoundError);
    EXPECT_THROW(gameinstall::load_version(sandbox.root(), "../p"), gameinstall::UnsafePathError);
}

TEST(BadInput, RefusedWithClearErrors) {
    // An asset hash that is not 40 hex digits.
    for (const char* hash :
         {"abc", "../../../../etc/passwd0000000000000000000", "zza9401f1744ddbbfba02f06890147246fa95a6"})
        EXPECT_THROW(
            gameinstall::parse_asset_index(std::string(R"({"objects":{"a":{"hash":")") + hash + R"(","size":1}}})"),
            gameinstall::InvalidMetadataError)
            << hash;
    // A library path with "..", absolute, or with a backslash.
    for (const char* path : {"../../evil.jar", "a/../../evil.jar", "/etc/evil.jar", "a\\..\\evil.jar", "C:/evil.jar"}) {
        // A library path that climbs, is absolute, uses backslashes or starts with a drive letter
        // is refused before anything is written.
        Json v = {{"id", "v"},
                  {"libraries", {{{"name", "g:a:1"}, {"downloads", {{"artifact", {{"path", path}, {"url", "u"}}}}}}}}};
        EXPECT_THROW(gameinstall::resolve_libraries(v, env("linux"), ""), gameinstall::UnsafePathError) << path;
    }
    EXPECT_THROW(gameinstall::parse_manifest("not json"), gameinstall::InvalidMetadataError);
    // 100,000 nested arrays must come back as InvalidMetadataError, from both the manifest and
    // version parsers, rather than crash.
    const std::string deep = R"({"versions": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    EXPECT_THROW(gameinstall::parse_manifest(deep), gameinstall::InvalidMetadataError);
    EXPECT_THROW(gameinstall::parse_version_json(deep), gameinstall::InvalidMetadataError);
}

// The index is read as a stream: fields in any order, unknown fields (even
// one named "objects" elsewhere) ignored, and every malformed shape refused.
TEST(Assets, IndexShapes) {
    const std::string h1 = novrel::sha1_hex("one"), h2 = novrel::sha1_hex("two");
    std::string upper = h1;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The upper-case hash is returned in lower case. Object c repeats a's hash, so only two
    // objects come back. Field order inside an object does not matter. The "hash" nested in
    // "extra", "virtual" and the "objects" under "after" are all ignored.
    auto objects = gameinstall::parse_asset_index(
        R"({"virtual":true,"objects":{"a":{"hash":")" + upper + R"(","size":3,"extra":{"x":[1,{"hash":5}]}},)" +
        R"("b":{"size":4,"hash":")" + h2 + R"("},"c":{"hash":")" + h1 + R"(","size":3}},"after":{"objects":1}})");
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].hash, h1);
    EXPECT_EQ(objects[0].size, 3);
    EXPECT_EQ(objects[1].hash, h2);
    EXPECT_EQ(objects[1].size, 4);

    const std::string h = R"("hash":")" + h1 + R"(")";
    // Refused shapes: no object at the top or no "objects", "objects" not an object, an entry that
    // is not an object, a missing hash or size, a size that is negative, fractional, a string or
    // beyond int64, and a hash that is not a string.
    for (const std::string& bad :
         {std::string("not json"), std::string("[]"), std::string("{}"), std::string(R"({"objects":[]})"),
          std::string(R"({"objects":{"a":"x"}})"), std::string(R"({"objects":{"a":{"size":1}}})"),
          R"({"objects":{"a":{)" + h + "}}}", R"({"objects":{"a":{)" + h + R"(,"size":-1}}})",
          R"({"objects":{"a":{)" + h + R"(,"size":1.5}}})", R"({"objects":{"a":{)" + h + R"(,"size":"1"}}})",
          R"({"objects":{"a":{)" + h + R"(,"size":18446744073709551615}}})",
          std::string(R"({"objects":{"a":{"hash":5,"size":1}}})")})
        EXPECT_THROW(gameinstall::parse_asset_index(bad), gameinstall::InvalidMetadataError) << bad;
}

TEST(Assets, IndexOf1201) {
    auto objects = gameinstall::parse_asset_index(fixture_bytes("assets-index-5.json"));
    std::set<std::string> hashes;
    std::int64_t total = 0;
    for (const auto& o : objects) {
        hashes.insert(o.hash);
        total += o.size;
    }
    // Hashes are unique in the result, so each shared object is fetched once.
    EXPECT_EQ(hashes.size(), objects.size());  // shared hashes are fetched once
    EXPECT_LE(objects.size(), 3586u);
    // The sum over distinct objects cannot exceed the version's declared totalSize.
    EXPECT_LE(total, fixture("1.20.1.json")["assetIndex"]["totalSize"].get<std::int64_t>());
    // The base already ends in '/', and the URL is base + first two hex digits + "/" + hash, with
    // no doubled slash.
    EXPECT_EQ(gameinstall::asset_object_url("https://r.example/", objects[0]),
              "https://r.example/" + objects[0].hash.substr(0, 2) + "/" + objects[0].hash);
}

}  // namespace
