// The choice of the Forge version, the French statuses, the progress
// callbacks, and what counts as installed.
#include <gtest/gtest.h>

#include <fstream>

#include "installer/installer.h"
#include "installer/installer_internal.h"
#include "support/sandbox.h"

namespace novrel::installer {
namespace {

using test::SandboxTest;

// The manifest's forge_version is taken, after trimming whitespace, only when it is a string for
// game 1.20.1 made of dotted numbers and is not older than 47.4.13. Otherwise 1.20.1-47.4.13 is
// kept. Numbers are compared as numbers: 47.10.0 is newer than 47.4.13, and a 23-digit part is
// accepted. The single number 48 is refused.
TEST(ForgeVersion, ChoosesOnlyWellFormedNewerVersionsOfTheSameGame) {
    struct Case {
        Json manifest;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"forge_version", "1.20.1-47.4.14"}}, "1.20.1-47.4.14"},
        {{{"forge_version", "1.20.1-47.4.12"}}, "1.20.1-47.4.13"},
        {{{"forge_version", "1.20.1-47.4.13"}}, "1.20.1-47.4.13"},
        {{{"forge_version", "1.20.2-48.0.1"}}, "1.20.1-47.4.13"},
        {{{"forge_version", "1.20.1-48"}}, "1.20.1-47.4.13"},
        {{{"forge_version", "1.20.1-forge-47.5.0"}}, "1.20.1-47.4.13"},
        {{{"forge_version", 47.5}}, "1.20.1-47.4.13"},
        {{{"forge_version", nullptr}}, "1.20.1-47.4.13"},
        {{{"forge_version", "  1.20.1-47.5.0 \n"}}, "1.20.1-47.5.0"},
        {{{"forge_version", "1.20.1-47.4.13.1"}}, "1.20.1-47.4.13.1"},
        {{{"forge_version", "1.20.1-47.10.0"}}, "1.20.1-47.10.0"},  // numbers, not text order
        {{{"forge_version", "1.20.1-47.4.99999999999999999999999"}}, "1.20.1-47.4.99999999999999999999999"},
        {{{"forge_version", "1.20.1-47.5.0x"}}, "1.20.1-47.4.13"},
        {{{"forge_version", ""}}, "1.20.1-47.4.13"},
        {Json::object(), "1.20.1-47.4.13"},
        {Json(), "1.20.1-47.4.13"},
    };
    for (const auto& c : cases) EXPECT_EQ(forge_version(c.manifest), c.expected) << c.manifest.dump();
}

TEST(ForgeVersion, SplitsAtTheFirstHyphenAndNamesTheInstalledVersion) {
    // _split cuts at the first hyphen. With no hyphen, the second part is empty.
    EXPECT_EQ(_split("1.20.1-47.4.13"), std::make_pair(std::string("1.20.1"), std::string("47.4.13")));
    EXPECT_EQ(_split("1.20.1"), std::make_pair(std::string("1.20.1"), std::string()));
    // forge_version_id puts "forge" between the game and loader parts, and throws when the version
    // holds path-like text such as "../x".
    EXPECT_EQ(forge_version_id(), "1.20.1-forge-47.4.13");
    EXPECT_EQ(forge_version_id("1.20.1-47.9.99"), "1.20.1-forge-47.9.99");
    EXPECT_THROW(forge_version_id("1.20.1-../x"), std::exception);
}

// Known English step texts come out in French. Every processor step collapses into one message,
// and "Installation complete" gives the same text with or without a suffix. Unknown texts,
// lowercase variants and "" pass through unchanged.
TEST(French, StatusTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Download client.jar", "Téléchargement de client.jar"},
        {"Install Java runtime java-runtime-gamma", "Installation du runtime Java java-runtime-gamma"},
        // The component's own step texts come out whole in French.
        {"Download libraries for 1.20.1", "Téléchargement des bibliothèques de Minecraft 1.20.1"},
        {"Download assets for 1.20.1", "Téléchargement des ressources de Minecraft 1.20.1"},
        {"Download asset index 5", "Téléchargement de l'index des ressources 5"},
        {"Extract natives for 1.20.1", "Extraction des bibliothèques natives de Minecraft 1.20.1"},
        {"Download Java runtime files of java-runtime-gamma", "Téléchargement du runtime Java java-runtime-gamma"},
        {"Connexion lente : nouvelle tentative…", "Connexion lente : nouvelle tentative…"},
        {"Extract lwjgl.dll", "Extraction de lwjgl.dll"},
        {"Running processor 2/6: net.minecraftforge:binarypatcher:1.1.1", "Préparation de Forge…"},
        {"Installation complete", "Installation terminée."},
        {"Installation complete for 1.20.1", "Installation terminée."},
        {"Installing", "Installing"},
        {"Downloaded", "Downloaded"},
        {"download x", "download x"},
        {"", ""},
    };
    for (const auto& [raw, fr] : cases) EXPECT_EQ(_fr(raw), fr) << raw;
}

TEST(Callbacks, ProgressNeedsAMaximumCarriesTheBytesReceivedAndStatusesAreFrench) {
    std::vector<std::string> statuses;
    std::vector<std::vector<std::int64_t>> progress;
    auto cb = _callbacks([&](const std::string& s) { statuses.push_back(s); },
                         [&](std::int64_t done, std::int64_t max, std::int64_t received) {
                             progress.push_back({done, max, received});
                         });
    // Progress is reported only once a maximum is known. The received count is held until the next
    // setProgress, and it is 0 before any setReceived.
    cb.setProgress(5);  // before any maximum: dropped
    cb.setStatus("Download assets for 1.20.1");
    cb.setMax(10);
    cb.setProgress(3);
    cb.setReceived(2);
    cb.setProgress(7);
    EXPECT_EQ(statuses, std::vector<std::string>{"Téléchargement des ressources de Minecraft 1.20.1"});
    // Trace: setProgress(3) reports {3, 10, 0}. After setReceived(2), setProgress(7) reports {7,
    // 10, 2}.
    EXPECT_EQ(progress, (std::vector<std::vector<std::int64_t>>{{3, 10, 0}, {7, 10, 2}}));

    // With no callbacks given, every setter must simply do nothing.
    auto silent = _callbacks(nullptr, nullptr);  // both absent: nothing to call
    silent.setStatus("Download x");
    silent.setMax(1);
    silent.setReceived(1);
    silent.setProgress(1);
}

// Builds a fake Linux x86_64 game folder: a version is the file versions/<id>/<id>.json, and a
// runtime is a .version file plus bin/java under runtime/<component>/linux/<component>.
class Installed : public SandboxTest {
protected:
    installer::Setup setup() const {
        installer::Setup s;
        s.minecraft_dir = sandbox.path("minecraft");
        s.env.os_name = "linux";
        s.env.arch = "x86_64";
        return s;
    }
    void version(const std::string& id) const {
        sandbox.write("minecraft/versions/" + id + "/" + id + ".json", "{\"id\": \"" + id + "\"}");
    }
    void runtime(const std::string& component) const {
        const std::string base = "minecraft/runtime/" + component + "/linux/";
        sandbox.write(base + ".version", "17\n");
        sandbox.write(base + component + "/bin/java", "");
    }
};

TEST_F(Installed, NeedsTheListedForgeVersionAndARuntime) {
    const installer::Setup s = setup();
    EXPECT_FALSE(is_installed(s));
    // A version folder without its json file does not count as installed.
    fs::create_directories(s.minecraft_dir / "versions" / "1.20.1-forge-47.4.13");  // folder without its file
    runtime("java-runtime-gamma");
    EXPECT_FALSE(is_installed(s));
    version("1.20.1-forge-47.4.13");
    EXPECT_TRUE(is_installed(s));
    // A different requested version is not installed, even when the default one is.
    EXPECT_FALSE(is_installed(s, std::string("1.20.1-47.4.14")));
    fs::remove_all(s.minecraft_dir / "runtime");
    EXPECT_FALSE(is_installed(s));
}

// java_runtime points at bin/java, so two levels up is the component folder. With several present,
// gamma is chosen over delta, and delta over beta.
TEST_F(Installed, JavaRuntimeSearchOrder) {
    const installer::Setup s = setup();
    EXPECT_FALSE(java_runtime(s));
    runtime("java-runtime-beta");
    EXPECT_EQ(java_runtime(s)->parent_path().parent_path().filename(), "java-runtime-beta");
    runtime("java-runtime-delta");
    EXPECT_EQ(java_runtime(s)->parent_path().parent_path().filename(), "java-runtime-delta");
    runtime("java-runtime-gamma");
    EXPECT_EQ(java_runtime(s)->parent_path().parent_path().filename(), "java-runtime-gamma");
}

}  // namespace
}  // namespace novrel::installer
