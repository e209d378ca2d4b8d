// The data folder of a player whose Windows user name has an accent and a
// space: found through %APPDATA% read wide, and every file the launcher keeps
// there written and read back.
#include <gtest/gtest.h>

#include "common/path_text.h"
#include "config/config.h"
#include "settings/settings.h"
#include "updater/file_stat.h"
#include "updater/game_files.h"
#include "updater/hash_cache.h"
#include "win_support.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

// Each test points APPDATA at this sandbox Roaming folder, whose user name has an accent and a
// space, and then asks config for the data directory.
class DataDir : public wintest::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The path is built only from wide literals, so the accented name never passes through a
        // narrow code page.
        appdata = root / L"Users" / L"Hélène Martin" / L"AppData" / L"Roaming";
        fs::create_directories(appdata);
    }
    fs::path appdata;
};

TEST_F(DataDir, FoundUnderAppDataReadWide) {
    wintest::ScopedEnv env(L"APPDATA", appdata.wstring());
    const fs::path dir = config::default_data_dir();
    // In the form Windows opens at any length.
    EXPECT_EQ(dir.parent_path(), with_long_path_prefix(appdata)) << path_text(dir);
    // path_text must give the same text with and without the long-path prefix, so messages show
    // the plain folder.
    EXPECT_EQ(path_text(dir.parent_path()), path_text(appdata));
    EXPECT_NE(path_text(dir).find("Hélène Martin"), std::string::npos);
}

TEST_F(DataDir, SettingsSavedAndReadBack) {
    wintest::ScopedEnv env(L"APPDATA", appdata.wstring());
    // Paths::under derives every file from the data dir; that folder does not exist yet and is
    // created before the settings are written.
    const auto paths = config::Paths::under(config::default_data_dir());
    fs::create_directories(paths.data_dir);
    // No settings file exists here, so load_settings must return a Json the test can fill.
    Json settings = config::load_settings(paths.settings_file);
    settings["username"] = "Hélène";
    // The token carries non-ASCII bytes after a readable prefix, so the clear-text check below can
    // look for the prefix alone.
    settings["token"] = "jeton-\xF0\x9F\x94\x91";
    settings["ram_mb"] = 6144;
    settings["jvm_args"] = "-Dchemin=C:\\Users\\Hélène Martin";
    config::save_settings(settings, paths.settings_file);

    const std::string text = wintest::read_all(paths.settings_file);
    EXPECT_EQ(text.find("jeton-"), std::string::npos) << "token in clear";
    EXPECT_NE(text.find("\"dpapi:"), std::string::npos) << text;
    // The file holds no clear token but a "dpapi:" string, yet loading gives back equal Json, so
    // the token is protected on save and unprotected on load.
    EXPECT_EQ(config::load_settings(paths.settings_file), settings);
}

TEST_F(DataDir, GameFilesWrittenWithCrLf) {
    wintest::ScopedEnv env(L"APPDATA", appdata.wstring());
    const auto paths = config::Paths::under(config::default_data_dir());
    wintest::write_all(paths.minecraft_dir / "options.txt", "lang:fr_fr\nrenderDistance:8\n");
    // The expected text shows that "12" replaces renderDistance, "120" appends the absent maxFps,
    // and every line ends in CRLF.
    ASSERT_TRUE(updater::apply_options(paths, "12", "120"));
    EXPECT_EQ(wintest::read_all(paths.minecraft_dir / "options.txt"),
              "lang:fr_fr\r\nrenderDistance:12\r\nmaxFps:120\r\n");
}

TEST_F(DataDir, HashCacheSurvivesARestart) {
    wintest::ScopedEnv env(L"APPDATA", appdata.wstring());
    const auto paths = config::Paths::under(config::default_data_dir());
    const fs::path mod = paths.mods_dir / L"modèle à part.jar";
    wintest::write_all(mod, "contenu du mod");
    std::string first;
    {
        // The inner scope drops the first cache after save, so the later HashCache reads only what
        // reached the file.
        updater::HashCache cache(paths.hash_cache_file);
        first = cache.sha1(mod);
        cache.save();
    }
    EXPECT_EQ(first, sha1_hex("contenu du mod"));
    updater::HashCache again(paths.hash_cache_file);
    const auto* entry = again.find(mod);
    ASSERT_NE(entry, nullptr) << wintest::read_all(paths.hash_cache_file);
    const auto st = updater::stat_file(mod);
    EXPECT_EQ(entry->size, st.size);
    EXPECT_EQ(entry->mtime, st.mtime);
    // Served from the cache: new bytes of the same size under the same
    // modification time go unseen.
    const auto when = fs::last_write_time(mod);
    // The new text is the same 14 bytes long, and the old write time is put back, so size and
    // mtime match the cached entry.
    wintest::write_all(mod, "CONTENU DU MOD");
    fs::last_write_time(mod, when);
    EXPECT_EQ(again.sha1(mod), first);
}

// The same file seen from both systems: size and whole seconds agree.
TEST_F(DataDir, WideStatMatchesPosixStat) {
    const auto probe = wintest::env_text(L"NOVREL_STAT_PROBE");
    const auto posix = wintest::env_text(L"NOVREL_STAT_PROBE_POSIX");
    ASSERT_TRUE(probe && posix) << "run through tests/windows/wine-run, which makes the probe file";
    const auto st = updater::stat_file(path_from_text(*probe));
    ASSERT_TRUE(st.exists && st.regular) << *probe;
    // The wrapper script passes the POSIX view as size and whole-second mtime joined by one space.
    EXPECT_EQ(std::to_string(st.size) + " " + std::to_string(st.mtime), *posix);
    // A missing file reports exists as false rather than throwing.
    EXPECT_FALSE(updater::stat_file(path_from_text(*probe + ".absent")).exists);
}

}  // namespace
}  // namespace novrel
