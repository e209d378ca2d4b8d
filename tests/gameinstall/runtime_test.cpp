/*
 * Tests the game installer inside a sandbox, with a fake vendor serving every download. Native
 * archives with an entry that would land outside the destination must be refused before anything
 * is written. A Java runtime described by a manifest must be installed with its files, links and
 * executable bits. RuntimeTest builds the manifest in `files`, and publish() serves it together
 * with a runtime index, so each test edits `files` first and publishes before it installs. The
 * tree helper lists what reached the disk, which is how the tests show that nothing partial or
 * escaping was written.
 */
#include <gtest/gtest.h>

#include "fake_vendor.h"
#include "gameinstall/gameinstall.h"
#include "support/sandbox.h"

namespace {

using novrel::Json;
namespace fs = std::filesystem;

// Lists every file below `root` (links included), relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // With the error_code overload a missing root gives the end iterator, so tree returns an empty
    // list for a folder that does not exist instead of throwing.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(it->path().lexically_relative(root).generic_string());
    // Sorted so results can be compared with literal vectors whatever order the directory yields.
    std::sort(out.begin(), out.end());
    return out;
}

class NativesTest : public novrel::test::SandboxTest {};

TEST_F(NativesTest, EscapingArchivesAreRefusedBeforeAnyWrite) {
    // Each archive puts a harmless "ok.so" before one bad entry, so finding no ok.so afterwards
    // shows every entry is checked before the first write. The excluded case shows that an entry
    // under the skipped "META-INF/" prefix is still checked, and the last case is a link entry
    // (third field true) pointing outside.
    struct Case {
        const char* what;
        std::vector<gitest::ZipEntry> entries;
    } cases[] = {
        {"parent", {{"ok.so", "1"}, {"../evil.so", "x"}}},
        {"nested parent", {{"ok.so", "1"}, {"a/../../evil.so", "x"}}},
        {"absolute", {{"ok.so", "1"}, {"/tmp/evil.so", "x"}}},
        {"backslash", {{"ok.so", "1"}, {"..\\evil.so", "x"}}},
        {"excluded but escaping", {{"ok.so", "1"}, {"META-INF/../../evil", "x"}}},
        {"symlink", {{"ok.so", "1"}, {"link.so", "/etc/passwd", true}}},
    };
    for (const auto& c : cases) {
        const fs::path archive = sandbox.write("n.jar", gitest::make_zip(sandbox.path("tmp.zip"), c.entries));
        const fs::path dest = sandbox.path("game/natives");
        fs::create_directories(dest);
        EXPECT_THROW(gameinstall::extract_natives(archive, dest, {"META-INF/"}), gameinstall::UnsafePathError)
            << c.what;
        // Only the empty natives folder made just above may remain.
        EXPECT_TRUE(tree(sandbox.path("game")) == std::vector<std::string>{"natives"}) << c.what;
        EXPECT_FALSE(fs::exists(sandbox.path("evil.so"))) << c.what;
        // Cleared so the next case starts from an empty game folder.
        fs::remove_all(sandbox.path("game"));
    }
}

// A tiny runtime: folders, a raw file, an executable in the .xz and in the
// "LZMA alone" container, and links.
class RuntimeTest : public novrel::test::SandboxTest {
protected:
    gitest::FakeVendor vendor;
    gameinstall::Context ctx;
    // The manifest's "files" object, keyed by path relative to the runtime's home; SetUp fills it
    // and tests may change it before publish().
    Json files = Json::object();

    // The link target "../../release" is relative to legal/java.base, so it resolves to the
    // release file at the top of the home folder.
    void SetUp() override {
        ctx.game_dir = sandbox.path("game");
        ctx.fetch = vendor.fetcher();
        ctx.hosts.java_runtime_index_url = "https://m.example/all.json";
        ctx.env.os_name = "linux";
        ctx.env.arch = "x86_64";
        files["bin"] = {{"type", "directory"}};
        file("bin/java", "#!/bin/sh\necho java\n", true, "xz");
        file("lib/libjli.so", "JLI", false, "alone");
        file("release", "JAVA_VERSION=\"17\"", false, "");
        files["legal/java.base/LICENSE"] = {{"type", "link"}, {"target", "../../release"}};
    }

    // "raw" is always present; "lzma" is added only for packing "xz" or "alone", so an empty
    // packing gives a file with a raw download only.
    void file(const std::string& rel, const std::string& bytes, bool exec, const std::string& packing) {
        Json dl = {{"raw", vendor.add("https://d.example/raw/" + rel, bytes)}};
        if (packing == "xz") dl["lzma"] = vendor.add("https://d.example/lzma/" + rel, gitest::xz(bytes));
        if (packing == "alone") dl["lzma"] = vendor.add("https://d.example/lzma/" + rel, gitest::lzma_alone(bytes));
        files[rel] = {{"type", "file"}, {"executable", exec}, {"downloads", dl}};
    }

    // Only the "linux" key is published, with one gamma version and an empty delta list, so other
    // platforms and the delta component find nothing.
    void publish() {
        Json m = vendor.add("https://m.example/gamma.json", Json{{"files", files}}.dump());
        Json index = {
            {"linux",
             {{"java-runtime-gamma", {{{"manifest", m}, {"version", {{"name", "17.0.8"}, {"released", "x"}}}}}},
              {"java-runtime-delta", Json::array()}}}};
        vendor.add(ctx.hosts.java_runtime_index_url, index.dump());
    }
};

TEST_F(RuntimeTest, InstallsFilesLinksAndBits) {
    publish();
    EXPECT_FALSE(gameinstall::java_executable("java-runtime-gamma", ctx.game_dir, ctx.env));
    gameinstall::install_runtime("java-runtime-gamma", ctx);
    // Installed layout: runtime/<component>/<platform key>/<component> under the game folder.
    const fs::path home = ctx.game_dir / "runtime/java-runtime-gamma/linux/java-runtime-gamma";
    auto java = gameinstall::java_executable("java-runtime-gamma", ctx.game_dir, ctx.env);
    ASSERT_TRUE(java);
    EXPECT_EQ(*java, home / "bin/java");
    EXPECT_EQ(*novrel::read_file(*java), "#!/bin/sh\necho java\n");
    EXPECT_NE(fs::status(*java).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(*novrel::read_file(home / "lib/libjli.so"), "JLI");
    EXPECT_EQ(fs::status(home / "lib/libjli.so").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(fs::is_symlink(home / "legal/java.base/LICENSE"));
    EXPECT_EQ(*novrel::read_file(home / "legal/java.base/LICENSE"), "JAVA_VERSION=\"17\"");
    EXPECT_EQ(tree(home), (std::vector<std::string>{"bin", "bin/java", "legal", "legal/java.base",
                                                    "legal/java.base/LICENSE", "lib", "lib/libjli.so", "release"}));

    // Clears the log of fetched URLs; the second install then fetches only the index, which shows
    // files already in place are not downloaded again.
    vendor.take_fetched();
    gameinstall::install_runtime("java-runtime-gamma", ctx);
    EXPECT_EQ(vendor.take_fetched(), (std::vector<std::string>{ctx.hosts.java_runtime_index_url}));

    // An empty version list for the component is treated like a missing one.
    EXPECT_THROW(gameinstall::install_runtime("java-runtime-delta", ctx), gameinstall::VersionNotFoundError);
    ctx.env.os_name = "linux";
    ctx.env.arch = "arm64";  // the vendor publishes nothing for Linux on ARM
    EXPECT_THROW(gameinstall::install_runtime("java-runtime-gamma", ctx), gameinstall::VersionNotFoundError);
}

TEST_F(RuntimeTest, EscapingManifestRefusedBeforeAnyWrite) {
    struct Case {
        // Four ways out of the home folder: a link climbing too far, an absolute link target, a
        // folder above the home, and a file whose ".." climbs out. The file carries a well-formed
        // raw entry so only its path can fail.
        const char* path;
        Json entry;
    } cases[] = {
        {"legal/escape", {{"type", "link"}, {"target", "../../../../../outside"}}},
        {"bin/abs", {{"type", "link"}, {"target", "/usr/bin/java"}}},
        {"../outside", {{"type", "directory"}}},
        {"bin/../../x",
         {{"type", "file"}, {"downloads", {{"raw", {{"sha1", novrel::sha1_hex("x")}, {"size", 1}, {"url", "u"}}}}}}},
    };
    for (const auto& c : cases) {
        // Saved and restored so each case adds one bad entry to the otherwise good runtime.
        Json saved = files;
        files[c.path] = c.entry;
        publish();
        EXPECT_THROW(gameinstall::install_runtime("java-runtime-gamma", ctx), gameinstall::UnsafePathError) << c.path;
        // Not even the home folder exists, so the paths are checked before any folder is made.
        EXPECT_FALSE(fs::exists(ctx.game_dir / "runtime/java-runtime-gamma/linux/java-runtime-gamma")) << c.path;
        EXPECT_FALSE(fs::exists(sandbox.path("outside"))) << c.path;
        files = saved;
    }
}

TEST_F(RuntimeTest, CorruptCompressedFileFailsAndIsNotTakenAsInstalled) {
    // The packed form decodes to bytes other than the raw SHA-1 promises.
    files["bin/java"]["downloads"]["lzma"] = vendor.add("https://d.example/lzma/bad", gitest::xz("something else"));
    publish();
    EXPECT_THROW(gameinstall::install_runtime("java-runtime-gamma", ctx), gameinstall::ChecksumError);
    // A failed install must not make java_executable report the runtime as usable.
    EXPECT_FALSE(gameinstall::java_executable("java-runtime-gamma", ctx.game_dir, ctx.env));
    const fs::path bin = ctx.game_dir / "runtime/java-runtime-gamma/linux/java-runtime-gamma/bin";
    // tree is also empty when bin does not exist, so this holds whether or not the folder was
    // made.
    EXPECT_TRUE(tree(bin).empty());  // no partial file left behind
}

}  // namespace
