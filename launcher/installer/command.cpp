// The game's command line.
#include "installer/command.h"

#include <algorithm>

#include "common/text.h"
#include "config/config.h"
#include "gameinstall/command.h"
#include "settings/settings.h"

namespace novrel::installer {

namespace {

// The -Xms value is the smaller of this and the RAM setting, so the initial heap never exceeds
// -Xmx: 4096 gives -Xms1024M -Xmx4096M, and 512 gives -Xms512M -Xmx512M.
constexpr long long INITIAL_HEAP_MB = 1024;

// Splits on ASCII whitespace with no quote handling and drops empty pieces, so "  -Xss1M\t-Dx=1 "
// gives ["-Xss1M", "-Dx=1"], and a quoted value containing spaces is split apart.
std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        size_t j = i;
        while (j < text.size() && !blank(text[j])) ++j;
        if (j > i) out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

// Wraps the property and token in double quotes and escapes backslash, quote and control
// characters, so the JVM's unescaping restores the exact token; a"b becomes "-Dnovrel.sas=a\"b"
// followed by EOL.
std::string token_argument_file_text(std::string_view token) {
    std::string out = "\"";
    out += SAS_PROPERTY;
    for (char c : token) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                out += c;
        }
    }
    out += "\"";
    out += EOL;
    return out;
}

GameCommand build_command(const Setup& setup, const Player& player, const GameTokenFn& game_token,
                          const config::Settings& settings, const std::optional<std::string>& version,
                          const std::optional<std::string>& version_id) {
    // Clamped by the table; the window size is taken as it stands.
    const long long ram = settings.ram_mb();
    const long long width = settings.res_w();
    const long long height = settings.res_h();

    GameCommand command;
    gameinstall::LaunchOptions options;
    options.jvm_args.push_back(format("-Xms%lldM", std::min(INITIAL_HEAP_MB, ram)));
    options.jvm_args.push_back(format("-Xmx%lldM", ram));
    for (auto& piece : split_blanks(settings.jvm_args())) options.jvm_args.push_back(std::move(piece));

    // The token function is called exactly once; an empty token means no file, no property and a
    // null token_file.
    const std::string token = game_token ? game_token() : std::string();
    if (!token.empty()) {
        // Stale files are cleared before the new file is created, and only on launches that have a
        // token.
        remove_stale_token_files(setup.token_dir);
        command.token_file = std::make_shared<TokenFile>(setup.token_dir, token);
        options.jvm_args.push_back(command.token_file->argument());
    }

    options.player_name = player.username;
    options.player_uuid = player.uuid;
    options.access_token = "0";
    options.launcher_name = std::string(config::SERVER_NAME) + "Launcher";
    options.launcher_version = std::string(config::VERSION);
    options.custom_resolution = true;
    options.resolution_width = std::to_string(width);
    options.resolution_height = std::to_string(height);
    options.java = java_runtime(setup);
    if (settings.auto_connect())
        options.quick_play_multiplayer = setup.server_ip + ":" + std::to_string(setup.server_port);
    options.libraries_url = setup.hosts.libraries_url;

    // value_or takes an already-built argument, so forge_version_id(version) runs even when
    // version_id is given.
    const std::string id = version_id.value_or(forge_version_id(version));
    command.words = gameinstall::game_command(id, setup.minecraft_dir, options, setup.env,
                                              gameinstall::classpath_separator(setup.env));
    // Goes after the library's words, so it is always the last word.
    if (settings.fullscreen()) command.words.push_back("--fullscreen");
    return command;
}

GameCommand build_command(const Setup& setup, const auth::Session& session, auth::Client& client,
                          const config::Settings& settings, const std::optional<std::string>& version,
                          const std::optional<std::string>& version_id) {
    // The lambda captures client and session by reference; it is used only during this call, while
    // both are still alive.
    return build_command(
        setup, Player{session.username, session.uuid}, [&] { return client.game_token(session); }, settings, version,
        version_id);
}

std::string command_for_log(const std::vector<std::string>& words) {
    std::vector<std::string> shown;
    shown.reserve(words.size());
    // rfind(..., 0) == 0 is a prefix test that swaps the whole word for the mask; with a token
    // file the word is "@path", so this catches the property only when it appears directly, such
    // as in user jvm_args.
    for (const auto& w : words) shown.push_back(w.rfind(SAS_PROPERTY, 0) == 0 ? std::string(SAS_PROPERTY) + "***" : w);
    return join(shown, " ");
}

}  // namespace novrel::installer
