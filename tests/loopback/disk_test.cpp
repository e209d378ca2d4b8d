// A disk that is too small, fills up or refuses writes, met on a small
// volume of our own (tmpfs, in a mount namespace of the test's child): the
// launcher refuses before it starts, or stops at the first refusal without
// trying again, and tells the player in French which folder is concerned.
#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <fstream>

#include "common/files.h"
#include "common/path_text.h"
#include "installer/installer.h"
#include "support/devsite.h"
#include "support/sandbox.h"
#include "support/self_child.h"
#include "updater/manifest.h"
#include "updater/sync_run.h"

namespace novrel {
namespace {

// In the child, before it has threads: a mount namespace of its own, so its
// mounts are seen by nobody else and go with it. False without the right
// (no root); the parent then skips.
bool private_mounts() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mount_small(const fs::path& folder, const std::string& options) {
    fs::create_directories(folder);
    return ::mount("novrel-test", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Takes every byte left on the volume of `folder`.
void fill(const fs::path& folder) {
    std::ofstream out(folder / "filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
}

// A library of the game on every system.
const std::string LIBRARY = "com/github/oshi/oshi-core/6.2.2/oshi-core-6.2.2.jar";

class Disk : public test::SandboxTest {
protected:
    // Runs `name` again in a child; its exit 77 means it could not mount.
    void in_child(const char* name) {
        auto r = test::run_self(std::string("Disk.") + name, sandbox.path("child.out"), {});
        if (r.status == 77) GTEST_SKIP() << "a tmpfs of the test's own needs root (mount namespace): " << r.output;
        EXPECT_EQ(r.status, 0) << r.output;
    }
    static void private_or_leave() {
        if (!private_mounts()) std::_Exit(77);
    }
    static void mount_or_leave(const fs::path& folder, const std::string& options) {
        if (!mount_small(folder, options)) std::_Exit(77);
    }
    static std::string code_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const CodedError& e) {
            return e.code() + " " + e.message();
        }
        return "(aucune erreur)";
    }
};

TEST_F(Disk, TheInstallationWantsRoomBeforeItStartsAndStopsAtAFullDisk) {
    if (!test::in_child()) return in_child("TheInstallationWantsRoomBeforeItStartsAndStopsAtAFullDisk");
    private_or_leave();
    test::DevSite site;
    const fs::path data = sandbox.path("NOVREL");
    mount_or_leave(data, "size=64m");
    installer::Setup setup = installer::default_setup(data, data / "minecraft", [&] {
        config::Hosts h = config::hosts();
        const std::string v = site.origin() + "/vendor";
        h.version_manifest_url = v + "/mc/game/version_manifest_v2.json";
        h.java_runtime_index_url = v + "/v1/products/java-runtime/all.json";
        h.assets_url = v + "/assets";
        h.libraries_url = v + "/libraries";
        h.forge_maven_url = v + "/maven";
        return h;
    }());

    // The Java runtime alone is larger than the volume: refused up front,
    // before any file of the game is fetched.
    const std::string refused = code_of([&] { installer::install_game(setup, nullptr, nullptr, "1.20.1-47.9.99"); });
    EXPECT_EQ(refused.rfind("E-DISK-01 Espace disque insuffisant : il faut encore ", 0), 0u) << refused;
    EXPECT_NE(refused.find(" Go libres sur " + path_text(data) + "."), std::string::npos) << refused;
    EXPECT_EQ(site.hits("/vendor/libraries/" + LIBRARY), 0);

    // Room for it, then the disk fills while the libraries come: stopped at
    // once, no file tried twice.
    ASSERT_EQ(::umount(data.c_str()), 0);
    mount_or_leave(data, "size=1g");
    bool filled = false;
    const std::string full = code_of([&] {
        installer::install_game(
            setup,
            [&](const std::string& line) {
                if (!filled && line.rfind("Téléchargement des bibliothèques", 0) == 0) {
                    fill(data);
                    filled = true;
                }
            },
            nullptr, "1.20.1-47.9.99");
    });
    EXPECT_EQ(full.rfind("E-DISK-02 Disque plein : impossible d'écrire dans " + path_text(data), 0), 0u) << full;
    EXPECT_LE(site.hits("/vendor/libraries/" + LIBRARY), 1) << "tried again";
}

TEST_F(Disk, TheSyncStopsAtAFullOrReadOnlyDisk) {
    if (!test::in_child()) return in_child("TheSyncStopsAtAFullOrReadOnlyDisk");
    private_or_leave();
    test::DevSite site;
    const fs::path data = sandbox.path("NOVREL");
    const config::Paths paths = config::Paths::under(data);
    const updater::Manifest manifest = updater::fetch_manifest(site.api());
    const updater::SyncEnv env{paths, site.origin(), &system_clock(), nullptr};

    mount_or_leave(data, "size=32m");
    std::string first;  // the name of the file whose write meets the full disk
    const std::string full = code_of([&] {
        updater::sync_modpack(manifest, Json::object(), env, [&](const std::string& line) {
            if (!first.empty() || line.rfind("Téléchargement (", 0) != 0) return;
            first = line.substr(line.find(" : ") + 3);
            fill(data);
        });
    });
    EXPECT_EQ(full.rfind("E-DISK-02 Disque plein : impossible d'écrire dans " + path_text(data), 0), 0u) << full;
    ASSERT_FALSE(first.empty());
    std::string url;
    for (updater::Kind kind : updater::KINDS)
        for (const auto& entry : manifest.list(kind))
            if (entry.name == first) url = entry.url;
    ASSERT_EQ(url.rfind(site.origin(), 0), 0u) << first;
    EXPECT_EQ(site.hits(url.substr(site.origin().size())), 1) << "tried again: " << first;

    ASSERT_EQ(::umount(data.c_str()), 0);
    mount_or_leave(data, "size=32m,mode=0755");
    ASSERT_EQ(::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const std::string refused = code_of([&] { updater::sync_modpack(manifest, Json::object(), env); });
    EXPECT_EQ(refused.rfind("E-DISK-03 Écriture refusée dans " + path_text(data), 0), 0u) << refused;
}

}  // namespace
}  // namespace novrel
