// The crash panel's diagnosis on the host: the remedy offered for each kind,
// applied only once offered and only as offered, and the player's own mods
// named as such.
#include <gtest/gtest.h>

#include "doctor/doctor.h"
#include "support/api_access.h"
#include "support/hosts.h"
#include "support/sandbox.h"

namespace novrel::webapp {
namespace {

class ApiCrash : public test::SandboxTest {
protected:
    Json diagnose(const std::string& log) {
        sandbox.write("NOVREL/latest_launch.log", log);
        return ApiAccess::diagnose_crash(api, 1, 120);
    }

    ManualClock clock;
    config::Paths paths = config::Paths::under(sandbox.path("NOVREL"));
    Api api{paths, clock, test::hosts_at("http://127.0.0.1:1")};
};

const Json NOT_OFFERED = {{"ok", false}, {"error", "Cette action n'est plus proposée."}};

TEST_F(ApiCrash, EachRemedyIsAppliedOnlyOnceOfferedAndAsOffered) {
    EXPECT_EQ(api.invoke("crash_action", {"disable_shaders"}), NOT_OFFERED);

    // Graphics: shaders off are left alone, shaders on are offered to be turned off.
    const std::string glfw = "GLFW error 65542: WGL: The driver does not appear to support OpenGL\n";
    EXPECT_EQ(diagnose(glfw)["action"], nullptr);
    api.invoke("set_opt", {"shaders", true});
    const Json graphics = diagnose(glfw);
    EXPECT_EQ(graphics["kind"], "graphics_driver");
    EXPECT_EQ(graphics["action"]["name"], "disable_shaders");
    EXPECT_EQ(graphics["action"]["label"], "Désactiver les shaders");
    EXPECT_EQ(api.invoke("crash_action", {"memory"}), NOT_OFFERED);
    EXPECT_EQ(api.invoke("crash_action", {"disable_shaders"})["ok"], true);
    EXPECT_EQ(ApiAccess::settings(api)["shaders"], false);

    // Memory: a value the machine can give, or nothing.
    api.invoke("set_opt", {"ram_mb", 4096});
    const Json memory = diagnose("java.lang.OutOfMemoryError: Java heap space\n");
    const auto expected = doctor::recommended_ram_mb(doctor::Kind::oom, 4096, config::total_ram_mb());
    if (expected) {
        EXPECT_EQ(memory["action"]["name"], "memory");
        EXPECT_EQ(memory["action"]["label"], "Mémoire allouée : " + std::to_string(*expected) + " Mo");
        EXPECT_EQ(api.invoke("crash_action", {"memory"})["ok"], true);
        EXPECT_EQ(ApiAccess::settings(api)["ram_mb"], *expected);
    } else {
        EXPECT_EQ(memory["action"], nullptr);
    }

    // A configuration file: moved aside once, the path never shown to the page.
    sandbox.write("NOVREL/minecraft/config/alexsmobs.toml", "x = \"\n");
    const Json config = diagnose("Failed loading config file alexsmobs.toml of type COMMON for modid alexsmobs\n");
    EXPECT_EQ(config["action"]["name"], "reset_file");
    EXPECT_FALSE(config["action"].contains("path"));
    EXPECT_EQ(api.invoke("crash_action", {"disable_shaders"}), NOT_OFFERED);
    const Json moved = api.invoke("crash_action", {"reset_file"});
    EXPECT_EQ(moved["ok"], true) << moved;
    EXPECT_FALSE(fs::exists(paths.minecraft_dir / "config" / "alexsmobs.toml"));
    EXPECT_EQ(api.invoke("crash_action", {"reset_file"}),
              (Json{{"ok", false}, {"error", "Ce fichier a déjà été mis de côté."}}));
    // A file the evidence names but the config folder does not hold: no offer.
    EXPECT_EQ(diagnose("Failed loading config file ../../settings.json of type COMMON\n")["action"], nullptr);

    // The page's own repair button does the repair.
    const Json repair = diagnose("java.util.zip.ZipException: zip END header not found in mods/a.jar\n");
    EXPECT_EQ(repair["action"]["name"], "repair");
    EXPECT_EQ(api.invoke("crash_action", {"repair"}), NOT_OFFERED);
}

TEST_F(ApiCrash, AModThePlayerAddedIsNamedAsSuch) {
    sandbox.write("NOVREL/minecraft/mods/alexsmobs-1.22.8.jar", "jar");
    sandbox.write("NOVREL/minecraft/mods/citadel-2.1.4.jar", "jar");
    ApiAccess::set_manifest(api, Json{{"mods", {{{"name", "citadel-2.1.4.jar"}, {"url", "http://x/c.jar"}}}}});
    const Json d = diagnose(
        "Missing or unsupported mandatory dependencies:\n"
        "\tMod ID: 'alexsmobs', Requested by: 'x', Expected range: '[1.0,)', Actual version: '0.9'\n"
        "\tMod ID: 'citadel', Requested by: 'x', Expected range: '[9,)', Actual version: '2.1.4'\n"
        "\tMod ID: 'geckolib', Requested by: 'x', Expected range: '[4.2,)', Actual version: '[MISSING]'\n");
    EXPECT_EQ(d["culprits"], Json::array({"alexsmobs", "citadel", "geckolib"}));
    EXPECT_EQ(d["culprit_notes"], Json::array({"ajouté par toi, pas par le serveur", "", ""}));
}

}  // namespace
}  // namespace novrel::webapp
