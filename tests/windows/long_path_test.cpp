// A data folder whose files lie beyond the 260 characters Windows opens
// without the long-path prefix: the data folder takes the prefix where it is
// formed, the sync lands and removes files there, and the text of every path
// (messages, the game's command) keeps the ordinary form.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/digest.h"
#include "common/path_text.h"
#include "config/config.h"
#include "gameinstall/command.h"
#include "site_admin.h"
#include "updater/manifest.h"
#include "updater/sync_run.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

class LongPath : public wintest::SandboxTest {};

TEST_F(LongPath, PrefixedPathsAndTheirOrdinaryText) {
    struct Case {
        std::wstring path, prefixed;
        std::string text;
    };
    const std::vector<Case> cases = {
        {L"C:\\Users\\Hélène\\.novrel", L"\\\\?\\C:\\Users\\Hélène\\.novrel", "C:\\Users\\Hélène\\.novrel"},
        {L"C:/Users/./a/../b", L"\\\\?\\C:\\Users\\b", "C:\\Users\\b"},
        {L"\\\\serveur\\partage\\profil", L"\\\\?\\UNC\\serveur\\partage\\profil", "\\\\serveur\\partage\\profil"},
        {L"\\\\?\\C:\\déjà", L"\\\\?\\C:\\déjà", "C:\\déjà"},
        {L"relatif\\dossier", L"relatif\\dossier", "relatif\\dossier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(path_text(c.path));
        const fs::path prefixed = with_long_path_prefix(c.path);
        EXPECT_EQ(prefixed.native(), c.prefixed);
        EXPECT_EQ(path_text(prefixed), c.text);
        // MinGW's std::filesystem::absolute would take it for a relative path.
        if (c.prefixed.starts_with(L"\\\\?\\")) {
            EXPECT_EQ(absolute_path(prefixed), prefixed);
        }
    }
    const wintest::ScopedEnv appdata(L"APPDATA", (root / L"Roaming").native());
    EXPECT_EQ(config::default_data_dir().native().rfind(L"\\\\?\\", 0), 0u);
}

// The user folder padded so that the mods folder stays just within what
// MinGW's directory listing opens (see docs/windows.md) and the files in it
// and the configs below it pass 260 characters.
TEST_F(LongPath, SyncAndGameCommandBeyondMaxPath) {
    const std::string origin = wintest::site_origin();
    auto roaming = [&](size_t pad) {
        return root / L"Users" / (L"Marie-Hélène " + std::wstring(pad, L'x')) / L"AppData" / L"Roaming";
    };
    size_t pad = 0;
    {
        const wintest::ScopedEnv appdata(L"APPDATA", roaming(0).native());
        pad = 245 - std::min<size_t>(245, path_text(config::Paths::under(config::default_data_dir()).mods_dir).size());
    }
    const wintest::ScopedEnv appdata(L"APPDATA", roaming(pad).native());
    const config::Paths paths = config::Paths::under(config::default_data_dir());
    ASSERT_EQ(paths.data_dir.native().rfind(L"\\\\?\\", 0), 0u);

    const updater::Manifest manifest = updater::fetch_manifest(origin + "/api");
    const updater::SyncEnv env{paths, origin};
    const Json settings = {{"shaders", false}, {"graphics", "balanced"}, {"render_distance", "12"}};
    updater::sync_modpack(manifest, settings, env);
    size_t longest = 0;
    for (const updater::FileEntry& e : manifest.list(updater::Kind::Mods)) {
        const fs::path file = paths.mods_dir / e.rel;
        longest = std::max(longest, path_text(file).size());
        EXPECT_EQ(file_digest_hex(DigestKind::Sha1, file).value_or("absent"), e.sha1) << path_text(file);
    }
    EXPECT_GT(longest, 260u);

    // A mod the modpack no longer has goes from that folder.
    const fs::path removed = paths.mods_dir / L"ancien-mod-retiré-du-modpack.jar";
    wintest::write_all(removed, "x");
    const updater::SyncReport again = updater::sync_modpack(manifest, settings, env);
    EXPECT_EQ(again.downloaded, 0);
    EXPECT_EQ(again.deleted, 1);
    EXPECT_FALSE(fs::exists(removed));

    // The game gets every path in its ordinary form.
    const auto fixtures = wintest::env_text(L"NOVREL_VENDOR_FIXTURES");
    ASSERT_TRUE(fixtures);
    const std::string forge = "1.20.1-forge-47.4.13";
    for (const auto& [file, id] :
         {std::pair<std::string, std::string>{"1.20.1.json", "1.20.1"}, {"forge-1.20.1-47.4.13-version.json", forge}}) {
        fs::create_directories(paths.minecraft_dir / "versions" / id);
        fs::copy_file(path_from_text(*fixtures) / file, paths.minecraft_dir / "versions" / id / (id + ".json"));
    }
    gameinstall::Environment genv;
    genv.os_name = "windows";
    gameinstall::LaunchOptions options;
    options.player_name = "Hélène";
    options.player_uuid = "0f4e2a6c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
    const auto words =
        gameinstall::game_command(forge, paths.minecraft_dir, options, genv, gameinstall::classpath_separator(genv));
    ASSERT_FALSE(words.empty());
    const auto game_dir = std::find(words.begin(), words.end(), "--gameDir");
    ASSERT_NE(game_dir, words.end());
    EXPECT_EQ(*(game_dir + 1), path_text(paths.minecraft_dir));
    for (const std::string& word : words) EXPECT_EQ(word.find("\\\\?\\"), std::string::npos) << word;
}

}  // namespace
}  // namespace novrel
