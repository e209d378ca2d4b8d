// The game's command line.
#include "installer/command.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "common/text.h"
#include "config/config.h"
#include "gameinstall/command.h"

namespace novrel::installer {

namespace {

constexpr long long RAM_MIN_MB = 2048;
constexpr long long RAM_MAX_MB = 32768;
constexpr long long INITIAL_HEAP_MB = 1024;

// A setting read as a whole number the way the settings file may hold it:
// a number (a fraction is cut off), a boolean, or decimal text.
long long whole_number(const Json& settings, const char* key, long long fallback) {
    if (!settings.is_object() || !settings.contains(key)) return fallback;
    const Json& v = settings[key];
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_unsigned())
        return static_cast<long long>(std::min<unsigned long long>(v.get<unsigned long long>(), LLONG_MAX));
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<long long>(d);
    }
    if (v.is_string()) {
        std::string_view s = trim(v.get<std::string>());
        size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
        bool digits = i < s.size() && s.size() - i <= 18;
        for (size_t j = i; j < s.size() && digits; ++j) digits = s[j] >= '0' && s[j] <= '9';
        if (digits) return std::stoll(std::string(s));
    }
    throw std::invalid_argument(format("Réglage %s : nombre entier attendu", key));
}

// Truth as the settings file means it: false, 0, empty text and null are false.
bool truthy(const Json& settings, const char* key, bool fallback) {
    if (!settings.is_object() || !settings.contains(key)) return fallback;
    const Json& v = settings[key];
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_null()) return false;
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string() || v.is_array() || v.is_object())
        return !v.empty() && !(v.is_string() && v.get<std::string>().empty());
    return fallback;
}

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

GameCommand build_command(const Setup& setup, const Player& player, const GameTokenFn& game_token, const Json& settings,
                          const std::optional<std::string>& version, const std::optional<std::string>& version_id) {
    const long long ram = std::clamp(whole_number(settings, "ram_mb", 4096), RAM_MIN_MB, RAM_MAX_MB);
    const long long width = whole_number(settings, "res_w", 1280);
    const long long height = whole_number(settings, "res_h", 720);

    GameCommand command;
    gameinstall::LaunchOptions options;
    options.jvm_args.push_back(format("-Xms%lldM", std::min(INITIAL_HEAP_MB, ram)));
    options.jvm_args.push_back(format("-Xmx%lldM", ram));
    std::string extra;
    if (settings.is_object() && settings.contains("jvm_args")) {
        const Json& v = settings["jvm_args"];
        extra = v.is_string() ? v.get<std::string>() : (v.is_null() ? std::string() : dump_json(v));
    }
    for (auto& piece : split_blanks(extra)) options.jvm_args.push_back(std::move(piece));

    const std::string token = game_token ? game_token() : std::string();
    if (!token.empty()) {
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
    if (truthy(settings, "auto_connect", true))
        options.quick_play_multiplayer = setup.server_ip + ":" + std::to_string(setup.server_port);
    options.libraries_url = setup.hosts.libraries_url;

    const std::string id = version_id.value_or(forge_version_id(version));
    command.words = gameinstall::game_command(id, setup.minecraft_dir, options, setup.env,
                                              gameinstall::classpath_separator(setup.env));
    if (truthy(settings, "fullscreen", false)) command.words.push_back("--fullscreen");
    return command;
}

GameCommand build_command(const Setup& setup, const auth::Session& session, auth::Client& client, const Json& settings,
                          const std::optional<std::string>& version, const std::optional<std::string>& version_id) {
    return build_command(
        setup, Player{session.username, session.uuid}, [&] { return client.game_token(session); }, settings, version,
        version_id);
}

std::string command_for_log(const std::vector<std::string>& words) {
    std::vector<std::string> shown;
    shown.reserve(words.size());
    for (const auto& w : words) shown.push_back(w.rfind(SAS_PROPERTY, 0) == 0 ? std::string(SAS_PROPERTY) + "***" : w);
    return join(shown, " ");
}

}  // namespace novrel::installer
