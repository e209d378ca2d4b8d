/*
 * Tests three updater pieces. _safe_rel turns a listed name into a relative path or refuses it.
 * HashCache keeps SHA-1 digests keyed by path, with size and modification time, in a JSON file,
 * and reuses a digest while both still match. A cache save also waits on Durability for files that
 * have landed but are not yet flushed. The cache's dirty flag decides whether save writes, and
 * damaged files load as an empty cache. Concurrent saves must leave one whole file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "common/digest.h"
#include "common/files.h"
#include "support/sandbox.h"
#include "updater/durability.h"
#include "updater/hash_cache.h"
#include "updater/manifest.h"
#include "updater/manifest_internal.h"

namespace novrel::updater {
namespace {

using test::SandboxTest;

// Accepted names come back with . segments and repeated slashes dropped. A name is refused if it
// could climb out, is absolute, names a drive or share, uses a backslash, holds a control byte, or
// ends a segment in a dot or space.
TEST(SafeRel, RefusesEverythingThatCouldLeaveItsFolder) {
    struct Case {
        std::string name;
        std::optional<std::string> rel;
    };
    // Reserved device names are refused whatever their case, extension or trailing space, and in
    // any segment. Names that only begin with one, such as console.jar, com10.jar or nul_mod.jar,
    // pass.
    const std::vector<Case> cases = {
        {"a.jar", "a.jar"},
        {"./sub/./b.cfg", "sub/b.cfg"},
        {"sub//c", "sub/c"},
        {"ok..name.jar", "ok..name.jar"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"../up", std::nullopt},
        {"a/../../up", std::nullopt},
        {"a/..", std::nullopt},
        {"...", std::nullopt},  // Windows folds it into ".."
        {"a/.. /b", std::nullopt},
        {"C:/Windows/x", std::nullopt},
        {"./C:/x", std::nullopt},  // drive after a dropped "."
        {"c:x", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"//server/share/x", std::nullopt},
        {"a\\..\\b", std::nullopt},
        {"a\\b", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"a\nb", std::nullopt},
        {"a\x7f", std::nullopt},
        // Names Windows cannot create, refused on every system.
        {"CON", std::nullopt},
        {"nul.txt", std::nullopt},
        {"config/Aux.cfg", std::nullopt},
        {"prn.tar.gz", std::nullopt},
        {"com1", std::nullopt},
        {"LPT9.jar", std::nullopt},
        {"com\xc2\xb9.txt", std::nullopt},
        {"nul .txt", std::nullopt},
        {"conout$", std::nullopt},
        {"a.", std::nullopt},
        {"a ", std::nullopt},
        {"sub./x", std::nullopt},
        {"sub /x", std::nullopt},
        {"console.jar", "console.jar"},
        {"com10.jar", "com10.jar"},
        {"nul_mod.jar", "nul_mod.jar"},
        {"auxiliary/a.cfg", "auxiliary/a.cfg"},
        {" a.jar", " a.jar"},
    };
    for (const auto& c : cases) {
        auto got = _safe_rel(c.name);
        if (!c.rel) {
            EXPECT_FALSE(got) << c.name;
        } else {
            ASSERT_TRUE(got) << c.name;
            // generic_string uses forward slashes on every system, so the expected paths compare
            // the same everywhere.
            EXPECT_EQ(got->generic_string(), *c.rel);
        }
    }
}

class HashCacheTest : public SandboxTest {
protected:
    fs::path cache_file() const { return sandbox.path("data/hash_cache.json"); }
};

TEST_F(HashCacheTest, FileFormatIsOneLineWithSpacedSeparatorsAndAsciiEscapes) {
    auto a = sandbox.write("mods/é😀.jar", "abc");
    auto b = sandbox.write("mods/b.jar", "");
    fs::last_write_time(a, fs::file_time_type::clock::now());
    HashCache cache(cache_file());
    EXPECT_EQ(cache.sha1(a), sha1_hex("abc"));
    EXPECT_EQ(cache.sha1(b), sha1_hex(""));
    cache.save();
    const auto* ea = cache.find(a);
    ASSERT_TRUE(ea);
    std::string key_a = HashCache::key_of(a);
    // Only the trailing é😀.jar of key_of's result is swapped for its escaped form, which holds
    // while the sandbox folder part is plain ASCII.
    std::string escaped_a = key_a.substr(0, key_a.size() - std::string("é😀.jar").size()) + "\\u00e9\\ud83d\\ude00.jar";
    std::string expected = "{\"" + escaped_a + "\": {\"size\": 3, \"mtime\": " + std::to_string(ea->mtime) +
                           ", \"sha1\": \"" + sha1_hex("abc") + "\"}, \"" + HashCache::key_of(b) +
                           "\": {\"size\": 0, \"mtime\": " + std::to_string(cache.find(b)->mtime) + ", \"sha1\": \"" +
                           sha1_hex("") + "\"}}";
    EXPECT_EQ(sandbox.read("data/hash_cache.json"), expected);
    // A successful save clears the dirty flag.
    EXPECT_FALSE(cache.dirty());

    // The file reads back to the same map.
    HashCache again(cache_file());
    // The cache loaded from the file gives back exactly the file's text.
    EXPECT_EQ(again.text(), expected);
}

TEST_F(HashCacheTest, HitsAreNotReadAndCountTheWholeSizeOnce) {
    auto f = sandbox.write("mods/a.jar", std::string(3 << 20, 'x') + "tail");
    {
        HashCache cache(cache_file());
        std::vector<std::int64_t> counts;
        cache.sha1(f, [&](std::int64_t n) { counts.push_back(n); });
        // A file of 3 MiB plus 4 bytes is read in 1 MiB chunks: progress gets 1048576 three times,
        // then the 4-byte tail.
        EXPECT_EQ(counts, (std::vector<std::int64_t>{1 << 20, 1 << 20, 1 << 20, 4}));
        cache.save();
    }
    HashCache cache(cache_file());
    // Same size and second: the stored digest wins, so the file is not read.
    auto mtime = fs::last_write_time(f);
    sandbox.write("mods/a.jar", std::string(3 << 20, 'y') + "tail");
    fs::last_write_time(f, mtime);
    std::vector<std::int64_t> counts;
    EXPECT_EQ(cache.sha1(f, [&](std::int64_t n) { counts.push_back(n); }),
              sha1_hex(std::string(3 << 20, 'x') + "tail"));
    // Different bytes with the same size and a restored modification time return the stored digest
    // without reading. Progress gets one call with the whole size, 3145732, and the cache stays
    // clean.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{(3 << 20) + 4}));
    EXPECT_FALSE(cache.dirty());

    // A new modification time makes it read again, with the same digest for the same bytes.
    sandbox.write("mods/a.jar", std::string(3 << 20, 'x') + "tail");
    // Five seconds later the entry no longer matches, so the file is read again. The new entry
    // marks the cache dirty even though the digest is unchanged.
    fs::last_write_time(f, mtime + std::chrono::seconds(5));
    EXPECT_EQ(cache.sha1(f), sha1_hex(std::string(3 << 20, 'x') + "tail"));
    EXPECT_TRUE(cache.dirty());
}

TEST_F(HashCacheTest, DirtyFlagDecidesWhetherSaveWrites) {
    auto f = sandbox.write("a.jar", "a");
    HashCache cache(cache_file());
    // Forgetting an absent entry leaves the cache clean, so this save writes nothing at all.
    cache.forget(f);  // no entry: nothing changes
    cache.save();
    EXPECT_FALSE(fs::exists(cache_file()));

    // clear marks the cache dirty, so even an empty cache is saved, as {}.
    cache.clear();
    cache.save();
    EXPECT_EQ(sandbox.read("data/hash_cache.json"), "{}");

    cache.sha1(f);
    cache.save();
    HashCache loaded(cache_file());
    // Forgetting a loaded entry marks the cache dirty, and the save writes the now-empty map.
    loaded.forget(f);
    EXPECT_TRUE(loaded.dirty());
    loaded.save();
    EXPECT_EQ(sandbox.read("data/hash_cache.json"), "{}");
}

TEST_F(HashCacheTest, DamagedFilesGiveAnEmptyCache) {
    const std::string deep = "{\"x\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    // These bodies all load as an empty, clean cache: empty, not JSON, not an object, an entry of
    // the wrong shape, leading bytes that are not UTF-8, and nesting 100,000 deep.
    for (std::string body :
         {"", "not json", "[1, 2]", "{\"x\": 1, \"y\": {\"size\": \"3\"}}", "\xff\xfe{}", deep.c_str()}) {
        sandbox.write("data/hash_cache.json", body);
        HashCache cache(cache_file());
        EXPECT_EQ(cache.size(), 0u) << body;
        EXPECT_FALSE(cache.dirty());
    }
}

TEST_F(HashCacheTest, MissingFileErrorsReachTheCaller) {
    HashCache cache(cache_file());
    // A missing path and a folder both throw filesystem_error from sha1, and no entry is added.
    EXPECT_THROW(cache.sha1(sandbox.path("nope.jar")), fs::filesystem_error);
    fs::create_directories(sandbox.path("dir.jar"));
    EXPECT_THROW(cache.sha1(sandbox.path("dir.jar")), fs::filesystem_error);
    EXPECT_EQ(cache.size(), 0u);
}

TEST_F(HashCacheTest, FailedSaveKeepsTheDirtyFlag) {
    // A regular file named data keeps the cache folder from being created. The save logs the
    // failure instead of throwing, and leaves the cache dirty so a later save writes again.
    sandbox.write("data", "a file where the folder should be");
    auto f = sandbox.write("a.jar", "a");
    HashCache cache(cache_file());
    cache.sha1(f);
    cache.save();  // logged, not thrown
    EXPECT_TRUE(cache.dirty());
}

TEST_F(HashCacheTest, ConcurrentSavesAlwaysLeaveOneWholeFile) {
    auto a = sandbox.write("a.jar", "a");
    auto b = sandbox.write("b.jar", "b");
    // Each thread repeatedly clears, hashes its own file and saves. The final file must load with
    // exactly one entry, and the data folder must hold nothing else.
    auto run = [&](const fs::path& f) {
        for (int i = 0; i < 50; ++i) {
            HashCache cache(cache_file());
            cache.clear();
            cache.sha1(f);
            cache.save();
        }
    };
    std::thread t1(run, a), t2(run, b);
    t1.join();
    t2.join();
    HashCache last(cache_file());
    EXPECT_EQ(last.size(), 1u);
    for (const auto& e : fs::directory_iterator(sandbox.path("data")))
        EXPECT_EQ(e.path().filename(), "hash_cache.json");  // no temporary file left
}

// A listing's cache may read a file a sync has just landed: it vouches for it
// only once the file's flush has ended, and never when that flush failed.
TEST_F(HashCacheTest, SavesWaitForTheFlushOfLandedFilesTheyHold) {
    using namespace std::chrono_literals;
    // The gate holds every flush callback until set_value, so a save that waits on a flush can be
    // seen blocking.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    const fs::path landed = sandbox.path("mods/new.jar"), lost = sandbox.path("mods/lost.jar");
    auto other = sandbox.write("mods/other.jar", "o");
    sandbox.write("mods/new.jar.part", "new");
    sandbox.write("mods/lost.jar.part", "lost");
    // The flush callback blocks on the gate and throws a system_error with EIO for lost.jar only.
    Durability durable([&](const fs::path& p) {
        open.wait();
        if (p == lost) throw std::system_error(EIO, std::generic_category(), "fsync");
    });
    durable.land(sandbox.path("mods/new.jar.part"), landed);

    // A save holding only other files does not wait.
    HashCache unrelated(sandbox.path("data/other.json"));
    unrelated.sha1(other);
    // This cache holds only other.jar, which was never landed, so its save finishes while the gate
    // is still shut.
    auto quick = std::async(std::launch::async, [&] { unrelated.save(); });
    ASSERT_EQ(quick.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(fs::exists(sandbox.path("data/other.json")));

    HashCache cache(cache_file());
    cache.sha1(landed);
    auto saving = std::async(std::launch::async, [&] { cache.save(); });
    // Holding new.jar, the save is still blocked after 200 ms and has written nothing. Opening the
    // gate lets it finish with new.jar's entry.
    EXPECT_EQ(saving.wait_for(200ms), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(cache_file()));
    gate.set_value();
    ASSERT_EQ(saving.wait_for(10s), std::future_status::ready);
    EXPECT_NE(HashCache(cache_file()).find(landed), nullptr);

    // lost.jar lands after the gate is open, so its flush fails at once, and wait returns that
    // single failure.
    durable.land(sandbox.path("mods/lost.jar.part"), lost);
    cache.sha1(lost);
    auto failures = durable.wait();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, lost);
    // The save leaves out the entry whose flush failed and keeps the one whose flush succeeded.
    cache.save();
    HashCache saved(cache_file());
    EXPECT_EQ(saved.find(lost), nullptr);
    EXPECT_NE(saved.find(landed), nullptr);
}

}  // namespace
}  // namespace novrel::updater
