// The network and archive code as Windows code: curl with Schannel against
// the development site on Linux's loopback (sign-in, skin, the manifest and
// the modpack sync with a resumed transfer), libzip and liblzma through the
// game installer's readers.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zip.h>

#include "auth/auth.h"
#include "common/digest.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/path_text.h"
#include "config/config.h"
#include "gameinstall/errors.h"
#include "gameinstall/natives.h"
#include "gameinstall/runtime.h"
#include "site_admin.h"
#include "skin/image.h"
#include "skin/skin.h"
#include "updater/manifest.h"
#include "updater/sync_run.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

std::string digest_of(const fs::path& p) { return file_digest_hex(DigestKind::Sha1, p).value_or("absent"); }

class SiteSync : public wintest::SandboxTest {};

// The whole modpack lands in a data folder under a name with an accent and a
// space, each file with its digest; a second run finds nothing to do.
TEST_F(SiteSync, ModpackLandsThenNothingLeftToDo) {
    const std::string origin = wintest::site_origin();
    const updater::Manifest manifest = updater::fetch_manifest(origin + "/api");
    ASSERT_FALSE(manifest.list(updater::Kind::Mods).empty());
    const config::Paths paths = config::Paths::under(root / L"Hélène Martin" / L"NOVREL");
    const updater::SyncEnv env{paths, origin};
    const Json settings = {{"shaders", true}, {"graphics", "balanced"}, {"render_distance", "12"}};

    const updater::SyncReport first = updater::sync_modpack(manifest, settings, env);
    std::int64_t files = 0;
    for (updater::Kind kind : updater::KINDS) files += static_cast<std::int64_t>(manifest.list(kind).size());
    EXPECT_EQ(first.downloaded, files);
    for (const updater::FileEntry& e : manifest.list(updater::Kind::Mods))
        EXPECT_EQ(digest_of(paths.mods_dir / e.rel), e.sha1) << e.name;

    const updater::SyncReport second = updater::sync_modpack(manifest, settings, env);
    EXPECT_EQ(second.downloaded, 0);
    EXPECT_EQ(second.deleted, 0);
}

// A mod whose transfer breaks three times fails the sync with what arrived
// kept beside it; the next sync asks only for the rest and lands it whole.
TEST_F(SiteSync, BrokenTransferKeepsWhatArrivedAndTheNextSyncResumes) {
    const std::string origin = wintest::site_origin();
    const updater::Manifest manifest = updater::fetch_manifest(origin + "/api");
    updater::FileEntry big = manifest.list(updater::Kind::Mods).front();
    for (const auto& e : manifest.list(updater::Kind::Mods))
        if (e.size > big.size) big = e;
    ASSERT_GT(big.size, 300000);
    const config::Paths paths = config::Paths::under(root / L"Hélène Martin" / L"NOVREL");
    const updater::SyncEnv env{paths, origin};
    // Everything in place but that mod, so that it alone is fetched.
    updater::sync_modpack(manifest, Json::object(), env);
    const fs::path dest = paths.mods_dir / big.rel;
    fs::remove(dest);

    const std::string path = big.url.substr(origin.size());
    wintest::site_admin("POST", "/_admin/faults", {{"path", path}, {"cut_after", 100000}, {"times", 3}});
    fs::path part = dest;
    part += ".part";
    try {
        updater::sync_modpack(manifest, Json::object(), env);
        ADD_FAILURE() << "the sync went through a broken transfer";
    } catch (const UpdateError& e) {
        EXPECT_EQ(e.code(), "E-DL-01") << e.what();
    }
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(fs::file_size(part), 300000u);

    wintest::site_admin("DELETE", "/_admin/faults");
    wintest::site_admin("DELETE", "/_admin/served");
    updater::sync_modpack(manifest, Json::object(), env);
    EXPECT_EQ(digest_of(dest), big.sha1);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(wintest::site_admin("GET", "/_admin/hits?path=" + net::encode_path_segment(path))["count"], 1);
    EXPECT_EQ(wintest::site_admin("GET", "/_admin/served")["bytes"], big.size - 300000);
}

// Sign-in, the game token and the skin round trip (PNG written and read by
// libspng) through the account client.
TEST(SiteAccount, SignInAndSkinRoundTrip) {
    auth::Client client(wintest::site_origin());
    const auth::Session session = client.login("Alex", "mot de passe 7");
    EXPECT_EQ(session.username, "Alex");
    EXPECT_FALSE(client.game_token(session).empty());
    ASSERT_TRUE(client.validate(session.token));

    skin::Image image(64, 64);
    skin::fill(image, {8, 8, 8, 8}, {200, 30, 40, 255});
    const fs::path png = fs::temp_directory_path() / L"peau é.png";
    write_file_atomic(png, skin::encode_png(image));
    client.upload_skin(session, png);
    fs::remove(png);
    const auto fetched = client.fetch_skin("Alex");
    ASSERT_TRUE(fetched);
    const skin::Image back = skin::decode_png(*fetched);
    EXPECT_EQ(back.width, 64);
    EXPECT_EQ(back.at(9, 9), (skin::Pixel{200, 30, 40, 255}));
    EXPECT_EQ(skin::render_front(*fetched).width, 16 * 8);
}

class Archives : public wintest::SandboxTest {};

// A native library jar made here with libzip: its files land under a folder
// with an accent, the excluded prefix stays out, and a ".." entry is refused.
TEST_F(Archives, NativesUnpackWithLibzip) {
    const fs::path jar = root / L"natives é.jar";
    auto make = [&](const std::vector<std::pair<std::string, std::string>>& entries) {
        int error = 0;
        zip_t* z = zip_open(path_text(jar).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(z, nullptr) << error;
        for (const auto& [name, body] : entries) {
            zip_source_t* s = zip_source_buffer(z, body.data(), body.size(), 0);
            ASSERT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
        }
        ASSERT_EQ(zip_close(z), 0);
    };
    make({{"lwjgl.dll", "MZ dll"}, {"sub/glfw.dll", "MZ glfw"}, {"META-INF/MANIFEST.MF", "x"}});
    const fs::path dest = root / L"Hélène" / L"natives";
    gameinstall::extract_natives(jar, dest, {"META-INF/"});
    EXPECT_EQ(wintest::read_all(dest / "lwjgl.dll"), "MZ dll");
    EXPECT_EQ(wintest::read_all(dest / "sub" / "glfw.dll"), "MZ glfw");
    EXPECT_FALSE(fs::exists(dest / "META-INF"));

    make({{"../evil.dll", "x"}});
    EXPECT_THROW(gameinstall::extract_natives(jar, root / L"autre", {}), gameinstall::UnsafePathError);
    EXPECT_FALSE(fs::exists(root / L"evil.dll"));
}

// A runtime file packed here with liblzma decodes to its bytes and digest.
TEST_F(Archives, RuntimeFileDecodesWithLiblzma) {
    const std::string body(100'000, 'j');
    std::string packed(lzma_stream_buffer_bound(body.size()), '\0');
    size_t used = 0;
    ASSERT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(body.data()),
                                      body.size(), reinterpret_cast<uint8_t*>(packed.data()), &used, packed.size()),
              LZMA_OK);
    packed.resize(used);
    const fs::path src = root / L"java é.xz";
    wintest::write_all(src, packed);
    const fs::path dest = root / L"runtime" / L"bin" / L"java.dll";
    fs::create_directories(dest.parent_path());
    EXPECT_EQ(gameinstall::decompress_lzma_file(src, dest), sha1_hex(body));
    EXPECT_EQ(wintest::read_all(dest), body);
}

}  // namespace
}  // namespace novrel
