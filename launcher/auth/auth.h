// The launcher's client of the website's account endpoints: sign-in by name
// and password or through Discord, session check, sign-out, the one-use game
// token, and the player's skin.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "common/errors.h"
#include "net/http.h"

namespace novrel::auth {

// The signed-in player.
struct Session {
    std::string username;  // as the website returned it
    std::string uuid;      // canonical 8-4-4-4-12 lower-case form
    std::string token;     // website token, sent as Bearer
};

inline constexpr net::Timeout TIMEOUT{3, 10};
inline constexpr int ATTEMPTS = 3;

// The offline-mode UUID of a player name ("OfflinePlayer:" + name, MD5, version 3).
std::string offline_uuid(std::string_view name);

// One client per process holds a quick session shared by every call and
// every thread; the client itself keeps no other state.
class Client {
public:
    // `website_url`: origin without trailing slash; the API is below "/api".
    explicit Client(std::string website_url, Clock& clock = system_clock());

    Session login(const std::string& username, const std::string& password);
    // (code, address of the website's Discord page for that code). No request.
    std::pair<std::string, std::string> discord_start();
    std::optional<Session> discord_poll(const std::string& code);
    std::optional<Session> validate(const std::string& token);
    void logout(const std::string& token);
    std::string game_token(const Session& session);
    void upload_skin(const Session& session, const std::filesystem::path& path);
    std::optional<std::string> fetch_skin(const std::string& username);

    const std::string& website_url() const { return website_url_; }
    const std::string& api_url() const { return api_url_; }

private:
    std::string website_url_;
    std::string api_url_;
    Clock* clock_;
    net::Session http_;
};

}  // namespace novrel::auth
