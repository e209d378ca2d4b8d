// The game's command line built for Windows in a data folder under a user
// name with an accent and a space: javaw.exe, ";" between class-path entries,
// and every path word a whole Windows path into that folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/path_text.h"
#include "gameinstall/command.h"
#include "win_support.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

const std::string FORGE_ID = "1.20.1-forge-47.4.13";

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1)
        out.push_back(text.substr(start, at - start));
    out.push_back(text.substr(start));
    return out;
}

std::string after(const std::vector<std::string>& words, const std::string& word) {
    auto it = std::find(words.begin(), words.end(), word);
    return it != words.end() && it + 1 != words.end() ? *(it + 1) : std::string("<absent " + word + ">");
}

class LaunchCommand : public wintest::SandboxTest {};

TEST_F(LaunchCommand, WindowsWordsInAnAccentedFolder) {
    const auto fixtures = wintest::env_text(L"NOVREL_VENDOR_FIXTURES");
    ASSERT_TRUE(fixtures) << "run through tests/windows/wine-run, which names the vendor fixtures";
    const fs::path game = root / L"Users" / L"Hélène Martin" / L"AppData" / L"Roaming" / L".novrel" / L"minecraft";
    for (const auto& [file, id] : {std::pair<std::string, std::string>{"1.20.1.json", "1.20.1"},
                                   {"forge-1.20.1-47.4.13-version.json", FORGE_ID}}) {
        const fs::path from = path_from_text(*fixtures) / file;
        ASSERT_TRUE(fs::exists(from)) << "missing fixture " << path_text(from);
        fs::create_directories(game / "versions" / id);
        fs::copy_file(from, game / "versions" / id / (id + ".json"));
    }
    gameinstall::Environment env;
    env.os_name = "windows";
    gameinstall::LaunchOptions options;
    options.player_name = "Hélène";
    options.player_uuid = "0f4e2a6c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
    const auto words = gameinstall::game_command(FORGE_ID, game, options, env, gameinstall::classpath_separator(env));

    const std::string G = path_text(game);
    const std::string L = path_text(game / "libraries");
    const std::string N = path_text(game / "versions" / FORGE_ID / "natives");
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], "javaw.exe");
    EXPECT_TRUE(fs::is_directory(game / "versions" / FORGE_ID / "natives"));
    EXPECT_NE(std::find(words.begin(), words.end(), "-Djava.library.path=" + N), words.end()) << N;
    EXPECT_NE(std::find(words.begin(), words.end(), "-DlibraryDirectory=" + L), words.end()) << L;
    EXPECT_EQ(after(words, "--gameDir"), G);
    EXPECT_EQ(after(words, "--assetsDir"), path_text(game / "assets"));

    const auto classpath = split(after(words, "-cp"), ';');
    ASSERT_GT(classpath.size(), 10u);
    for (size_t i = 0; i + 1 < classpath.size(); ++i) EXPECT_EQ(classpath[i].rfind(L + "\\", 0), 0u) << classpath[i];
    EXPECT_EQ(classpath.back(), path_text(game / "versions" / FORGE_ID / (FORGE_ID + ".jar")));
    // The loader's module path comes from its own template with "/" inside;
    // Windows and Java take both separators.
    const auto module_path = split(after(words, "-p"), ';');
    ASSERT_EQ(module_path.size(), 8u) << after(words, "-p");
    for (const auto& entry : module_path) {
        EXPECT_EQ(entry.rfind(L + "/", 0), 0u) << entry;
        EXPECT_TRUE(entry.ends_with(".jar")) << entry;
    }

    // Every word that names something in the game folder names it whole: the
    // drive's colon split nothing, and the folder's text is intact.
    for (const auto& word : words) {
        for (const auto& piece : split(word, ';')) {
            if (auto at = piece.find(G); at != std::string::npos) {
                EXPECT_TRUE(at == 0 || piece[at - 1] == '=') << piece;
            } else {
                EXPECT_EQ(piece.find("AppData"), std::string::npos) << piece;
            }
        }
    }
}

}  // namespace
}  // namespace novrel
