// The game's command line: Java, memory, the player's window and connection
// settings, and the one-use game token.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "common/json.h"
#include "common/path_text.h"
#include "installer/installer.h"
#include "settings/settings.h"

namespace novrel::installer {

// The JVM argument that carries the game token to the server's mod.
inline constexpr std::string_view SAS_PROPERTY = "-Dnovrel.sas=";

// A JVM argument file ("@path" on the command line) holding the token
// property, so that the token never shows in the process's command line,
// which every local user can read. Readable by the player only; removed
// when the last owner lets go, which the game watcher does when the game
// ends.
class TokenFile {
public:
    // Writes `-Dnovrel.sas=<token>` quoted for the JVM's argument-file syntax
    // into a new file of `dir` (mode 0600). Throws std::system_error.
    TokenFile(const fs::path& dir, std::string_view token);
    ~TokenFile();
    TokenFile(const TokenFile&) = delete;
    TokenFile& operator=(const TokenFile&) = delete;

    const fs::path& path() const { return path_; }
    // The command-line word that makes the JVM read the file.
    std::string argument() const { return "@" + path_text(path_); }

private:
    fs::path path_;
};

// Removes argument files that earlier launches left behind (the launcher
// closed while the game ran); the game reads its file at start only.
void remove_stale_token_files(const fs::path& dir);

// The file's content: the property as one double-quoted argument, with the
// characters the JVM unescapes inside quotes escaped.
std::string token_argument_file_text(std::string_view token);

struct GameCommand {
    std::vector<std::string> words;  // first the Java executable
    // Holds the token file; keep it until the game ends. Empty without a token.
    std::shared_ptr<TokenFile> token_file;
};

// The player's identity as the website gave it.
struct Player {
    std::string username;
    std::string uuid;
};

// Gives the one-use game token, or empty text; never throws.
using GameTokenFn = std::function<std::string()>;

// The command line for the Forge version (absent: FORGE_VERSION) and its id
// (absent: forge_version_id of the version). Reads "ram_mb", "jvm_args",
// "res_w", "res_h", "auto_connect" and "fullscreen" through the settings
// table; throws std::invalid_argument when a number setting is not a whole
// number. A failure of the library (a missing version file) reaches the
// caller.
GameCommand build_command(const Setup& setup, const Player& player, const GameTokenFn& game_token,
                          const config::Settings& settings, const std::optional<std::string>& version = std::nullopt,
                          const std::optional<std::string>& version_id = std::nullopt);

// The same for the signed-in player; the token comes from the website.
GameCommand build_command(const Setup& setup, const auth::Session& session, auth::Client& client,
                          const config::Settings& settings, const std::optional<std::string>& version = std::nullopt,
                          const std::optional<std::string>& version_id = std::nullopt);

// The words joined by single spaces for the log, the token property's value
// replaced by a mask.
std::string command_for_log(const std::vector<std::string>& words);

}  // namespace novrel::installer
