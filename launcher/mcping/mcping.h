// The game server's status ping (Server List Ping) over a plain TCP socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace novrel::mcping {

// The game's protocol number for 1.20.1.
inline constexpr int PROTOCOL_VERSION = 763;
// Bound on the declared JSON length: real answers are a few KiB, a larger
// declaration would only make us allocate for a broken or hostile peer.
inline constexpr std::uint64_t MAX_JSON_BYTES = 256 * 1024;
inline constexpr size_t MOTD_CHARS = 120;

// {"online", "players", "max", "motd", "sample"}, or absent when the server
// cannot be asked or its answer cannot be read. Never throws, logs nothing.
std::optional<Json> ping(const std::string& host, int port = 25565, double timeout_s = 3.0);

}  // namespace novrel::mcping
