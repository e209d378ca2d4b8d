/*
 * Tests build_plan, which turns a Manifest, a HashCache and the game paths into a Plan: files to
 * download with their destinations, paths to delete, entry names already correct, the amorce
 * version to record, and the byte total of the downloads. It also takes status and progress
 * callbacks, a shaders flag and an optional set of kinds to look at. The rule table lays out files
 * and an optional version marker in a sandbox, builds a plan, and compares the results as relative
 * paths. Other tests trace the hash progress calls with a cold and a warm cache, and check how the
 * marker file is read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/digest.h"
#include "support/sandbox.h"
#include "updater/sync_plan.h"
#include "updater/sync_plan_internal.h"

namespace novrel::updater {
namespace {

using test::SandboxTest;

// The url is always set. sha1 is the digest of content and is present only when content is given;
// size is present only when nonzero.
Json entry(const std::string& name, const std::optional<std::string>& content = std::nullopt, std::int64_t size = 0) {
    Json e = {{"name", name}, {"url", "https://example.invalid/" + name}};
    if (content) e["sha1"] = sha1_hex(*content);
    if (size) e["size"] = size;
    return e;
}

// One rule row. Its verified set holds entry names, not paths, and marker, when set, is written to
// xaero/.novrel_amorce_version before planning.
struct Case {
    std::string what;
    std::map<std::string, std::string> disk;  // relative to the game directory
    Json manifest;
    bool shaders = false;
    std::optional<std::set<std::string>> only;
    std::string marker;                  // recorded amorces version, "" for none
    std::vector<std::string> downloads;  // destinations relative to the game directory
    std::vector<std::string> deletions;
    std::set<std::string> verified;
    std::string amorce_version;
    std::int64_t bytes = 0;
};

// generic_string gives '/' separators on every platform, so the expected strings hold on Windows
// as well.
std::vector<std::string> rel_all(const std::vector<fs::path>& paths, const fs::path& base) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.lexically_relative(base).generic_string());
    return out;
}

class PlanTest : public SandboxTest {};

TEST_F(PlanTest, Rules) {
    // Destinations depend on the kind: datapacks land in moonlight-global-datapacks, configs in
    // config, and amorces relative to the game folder. In the second row, downloads come out mods
    // first, although the manifest lists datapacks first, and the bytes are 5 + 7 = 12. In the
    // new-version row they are 4 + 2 = 6, taken from the declared sizes of r.zip and new.dat. A
    // matching marker keeps r.zip despite its wrong digest, and amorce_version is then left empty.
    const std::vector<Case> cases = {
        {"surplus jar deleted, other patterns never touched",
         {{"mods/a.jar", "A"}, {"mods/b.jar", "B"}, {"mods/notes.txt", "t"}},
         {{"mods", {entry("a.jar", "A")}}},
         false,
         {},
         "",
         {},
         {"mods/b.jar"},
         {"a.jar"},
         "",
         0},
        {"wrong and missing files planned in table order, sizes summed",
         {{"mods/a.jar", "old"}, {"tacz/g.zip", "G"}},
         {{"tacz", {entry("g.zip", "G")}}, {"datapacks", {entry("d.zip", "D", 7)}}, {"mods", {entry("a.jar", "A", 5)}}},
         false,
         {},
         "",
         {"mods/a.jar", "moonlight-global-datapacks/d.zip"},
         {},
         {"g.zip"},
         "",
         12},
        {"sub-folder mod ignored and its namesake deleted",
         {{"mods/x.jar", "X"}},
         {{"mods", {entry("sub/x.jar", "X")}}},
         false,
         {},
         "",
         {},
         {"mods/x.jar"},
         {},
         "",
         0},
        {"unusable names skipped",
         {},
         {{"mods", {entry("../evil.jar", "E"), entry("", "E"), entry("a\\b.jar", "E")}},
          {"configs", {entry("../../x.cfg", "E")}},
          {"amorces", {entry("/abs", "E")}}},
         false,
         {},
         "",
         {},
         {},
         {},
         "",
         0},
        {"no sha1: present verified, missing downloaded",
         {{"mods/a.jar", "anything"}},
         {{"mods", {entry("a.jar"), entry("b.jar")}}},
         false,
         {},
         "",
         {"mods/b.jar"},
         {},
         {"a.jar"},
         "",
         0},
        {"shaders off: shader folder untouched",
         {{"shaderpacks/old.zip", "o"}},
         {{"mods", Json::array()}, {"shaderpacks", {entry("s.zip", "S")}}},
         false,
         {},
         "",
         {},
         {},
         {},
         "",
         0},
        {"shaders on: shader folder mirrored",
         {{"shaderpacks/old.zip", "o"}},
         {{"mods", Json::array()}, {"shaderpacks", {entry("s.zip", "S")}}},
         true,
         {},
         "",
         {"shaderpacks/s.zip"},
         {"shaderpacks/old.zip"},
         {},
         "",
         0},
        {"only shaderpacks looks at nothing else",
         {{"mods/stale.jar", "s"}, {"shaderpacks/s.zip", "S"}},
         {{"mods", {entry("a.jar", "A")}},
          {"configs", {entry("c.cfg", "C")}},
          {"shaderpacks", {entry("s.zip", "S")}},
          {"amorces", {entry("xaero/w/r.zip")}},
          {"amorces_version", "2"}},
         true,
         std::set<std::string>{"shaderpacks"},
         "",
         {},
         {},
         {"s.zip"},
         "",
         0},
        {"configs checked by digest with sub-folders, never deleted",
         {{"config/a/ok.toml", "OK"}, {"config/bad.toml", "old"}, {"config/mine.toml", "m"}},
         {{"mods", nullptr}, {"configs", {entry("a/ok.toml", "OK"), entry("bad.toml", "NEW")}}},
         false,
         {},
         "",
         {"config/bad.toml"},
         {},
         {"a/ok.toml"},
         "",
         0},
        {"amorces kept while the version is unchanged",
         {{"xaero/w/r.zip", "whatever"}, {"xaero/.novrel_amorce_version", "3\n"}},
         {{"mods", Json::array()},
          {"amorces", {entry("xaero/w/r.zip", "other"), entry("seed.dat")}},
          {"amorces_version", 3}},
         false,
         {},
         "3",
         {"seed.dat"},
         {},
         {},
         "",
         0},
        {"new amorces version redoes xaero, deletes stale archives, keeps others",
         {{"xaero/w/r.zip", "r"}, {"xaero/w/stale.zip", "s"}, {"xaero/w/keep.txt", "k"}, {"other.dat", "o"}},
         {{"mods", Json::array()},
          {"amorces", {entry("xaero/w/r.zip", std::nullopt, 4), entry("other.dat"), entry("new.dat", std::nullopt, 2)}},
          {"amorces_version", "v2"}},
         false,
         {},
         "v1",
         {"xaero/w/r.zip", "new.dat"},
         {"xaero/w/stale.zip"},
         {},
         "v2",
         6},
        {"no amorces version: nothing deleted, nothing recorded",
         {{"xaero/w/stale.zip", "s"}},
         {{"mods", Json::array()}, {"amorces", {entry("xaero/w/r.zip")}}, {"amorces_version", 0}},
         false,
         {},
         "v1",
         {"xaero/w/r.zip"},
         {},
         {},
         "",
         0},
        {"amorce on a config destination is decided by the digest",
         {{"config/x.cfg", "X"}},
         {{"mods", Json::array()},
          {"configs", {entry("x.cfg", "X")}},
          {"amorces", {entry("config/x.cfg")}},
          {"amorces_version", "9"}},
         false,
         {},
         "",
         {},
         {},
         {"x.cfg"},
         "9",
         0},
        {"a folder named like a jar is planned for deletion",
         {{"mods/dir.jar/inner", "i"}},
         {{"mods", Json::array()}},
         false,
         {},
         "",
         {},
         {"mods/dir.jar"},
         {},
         "",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::Sandbox box;
        auto paths = config::Paths::under(box.root());
        // Disk paths are relative to the game folder, so "minecraft/" is added for the sandbox.
        for (const auto& [rel, content] : c.disk) box.write("minecraft/" + rel, content);
        if (!c.marker.empty()) box.write("minecraft/xaero/.novrel_amorce_version", c.marker);
        // A cold cache per case, read from this sandbox's cache file.
        HashCache cache(paths.hash_cache_file);
        // The two empty braces are the status and progress callbacks, which are left unset here.
        Plan plan = build_plan(Manifest(c.manifest), cache, paths, {}, {}, c.shaders, c.only);
        std::vector<fs::path> dests;
        // Only the destinations are compared; the entry half of each pair is ignored.
        for (const auto& [e, d] : plan.downloads) dests.push_back(d);
        EXPECT_EQ(rel_all(dests, paths.minecraft_dir), c.downloads);
        auto deletions = rel_all(plan.deletions, paths.minecraft_dir);
        EXPECT_EQ(deletions, c.deletions);
        EXPECT_EQ(plan.verified, c.verified);
        EXPECT_EQ(plan.amorce_version, c.amorce_version);
        EXPECT_EQ(plan.bytes_to_download, c.bytes);
    }
}

// Each file that exists and is checked adds its size to the total, while gone.jar, being absent,
// adds nothing. With a cold cache, big.jar reports after 1 MiB and again after its last 10 bytes,
// free.jar adds its 5 bytes in one step, and a final call repeats the total to mark the end.
TEST_F(PlanTest, HashProgressCountsEveryCheckedByteThenEnds) {
    auto paths = config::Paths::under(sandbox.root());
    std::string big(1 << 20 | 10, 'b');
    sandbox.write("minecraft/mods/big.jar", big);
    sandbox.write("minecraft/mods/free.jar", "12345");
    const Manifest manifest(Json{{"mods", {entry("big.jar", big), entry("free.jar"), entry("gone.jar", "G")}}});
    std::vector<std::string> statuses;
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    auto progress = [&](const std::string& phase, std::int64_t done, std::int64_t total, const Json& info) {
        EXPECT_EQ(phase, "hash");
        EXPECT_TRUE(info.is_object() && info.empty());
        calls.emplace_back(done, total);
    };
    // 1 << 20 | 10 is 1048586 bytes for big.jar, plus 5 for free.jar, giving 1048591.
    const std::int64_t total = (1 << 20 | 10) + 5;
    {
        HashCache cache(paths.hash_cache_file);
        build_plan(
            manifest, cache, paths, [&](const std::string& s) { statuses.push_back(s); }, progress);
        EXPECT_EQ(statuses, std::vector<std::string>{"Vérification des fichiers du modpack…"});
        EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                             {1 << 20, total}, {(1 << 20) + 10, total}, {total, total}, {total, total}}));
        // Saving lets the warm cache below find big.jar's digest, so its bytes arrive in a single
        // call instead of two.
        cache.save();
    }
    calls.clear();
    HashCache warm(paths.hash_cache_file);
    build_plan(manifest, warm, paths, {}, progress);
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                         {(1 << 20) + 10, total}, {total, total}, {total, total}}));

    // Nothing on disk: one final call.
    calls.clear();
    test::Sandbox empty;
    auto empty_paths = config::Paths::under(empty.root());
    HashCache none(empty_paths.hash_cache_file);
    build_plan(manifest, none, empty_paths, {}, progress);
    // With no files, the total is 0 and only the closing call is made.
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
}

TEST_F(PlanTest, MarkerIsReadTrimmed) {
    auto paths = config::Paths::under(sandbox.root());
    // With no marker file, the version reads as "".
    EXPECT_EQ(amorce_version(paths), "");
    // Surrounding spaces and the CRLF are trimmed, so "  42 \r\n" reads as "42".
    sandbox.write("minecraft/xaero/.novrel_amorce_version", "  42 \r\n");
    EXPECT_EQ(amorce_version(paths), "42");
    EXPECT_EQ(_repere_amorce(paths), paths.minecraft_dir / "xaero" / ".novrel_amorce_version");
}

}  // namespace
}  // namespace novrel::updater
