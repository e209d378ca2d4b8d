// A mod the running game holds open (Java opens its jars without sharing
// their deletion): the sync can neither replace nor remove it, and says so in
// French naming the file, the file's bytes intact and nothing of the attempt
// left but the verified download waiting for the next run.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/digest.h"
#include "common/errors.h"
#include "common/path_text.h"
#include "config/config.h"
#include "site_admin.h"
#include "updater/manifest.h"
#include "updater/sync_run.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

class HeldMod : public wintest::SandboxTest {
protected:
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(path_text(e.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(HeldMod, ReplacedOrRemovedWhileHeldNamesTheFileAndAsksToCloseTheGame) {
    const std::string origin = wintest::site_origin();
    const updater::Manifest manifest = updater::fetch_manifest(origin + "/api");
    ASSERT_FALSE(manifest.list(updater::Kind::Mods).empty());
    const config::Paths paths = config::Paths::under(root / L"Hélène Martin" / L"NOVREL");
    const updater::SyncEnv env{paths, origin};
    const Json settings = {{"shaders", false}, {"graphics", "balanced"}, {"render_distance", "12"}};
    updater::sync_modpack(manifest, settings, env);
    const std::vector<std::string> synced = names_in(paths.mods_dir);

    const updater::FileEntry& mod = manifest.list(updater::Kind::Mods).front();
    struct Case {
        fs::path file;
        bool wanted;  // in the manifest: replaced; else removed
    };
    const std::vector<Case> cases = {{paths.mods_dir / mod.rel, true}, {paths.mods_dir / L"ancien-modé.jar", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(path_text(c.file));
        const std::string old_bytes = "version que le jeu a chargée";
        wintest::write_all(c.file, old_bytes);
        HANDLE h = wintest::hold_without_delete_sharing(c.file);
        try {
            updater::sync_modpack(manifest, settings, env);
            ADD_FAILURE() << "synced over a held mod";
        } catch (const UpdateError& e) {
            EXPECT_EQ(e.code(), "E-DISK-03");
            EXPECT_EQ(e.message(), "Le fichier " + path_text(c.file) +
                                       " est utilisé par un autre programme (le jeu est-il encore ouvert ?). Ferme le "
                                       "jeu puis recommence.");
        }
        EXPECT_EQ(wintest::read_all(c.file), old_bytes);
        // Only the new mod's verified bytes wait beside it, for the next run.
        std::vector<std::string> expected = synced;
        if (c.wanted)
            expected.push_back(path_text(c.file.filename()) + ".part");
        else
            expected.push_back(path_text(c.file.filename()));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(paths.mods_dir), expected);

        ::CloseHandle(h);  // the game closed
        updater::sync_modpack(manifest, settings, env);
        EXPECT_EQ(names_in(paths.mods_dir), synced);
        if (c.wanted) {
            EXPECT_EQ(file_digest_hex(DigestKind::Sha1, c.file).value_or(""), mod.sha1);
        }
    }
}

}  // namespace
}  // namespace novrel
