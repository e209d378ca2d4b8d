// The status ping's wire helpers, shared with its tests. Nothing outside
// this module includes it.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "mcping/tcp.h"

namespace novrel::mcping {

// VarInt encoding of a non-negative value.
std::string _varint(std::uint64_t value);

// Reads exactly `n` bytes or throws PingFailure "connexion fermée".
std::string _read_exact(Reader& reader, size_t n);

// Reads one VarInt (at most 5 bytes). Throws PingFailure "varint invalide"
// when the fifth byte still announces more, "connexion fermée" at the end.
std::uint64_t _read_varint(Reader& reader);

// The handshake packet (length prefix included) for `host` and `port`.
std::string _handshake(const std::string& host, int port);

// The result map from the server's JSON answer; throws PingFailure when the
// answer does not have the expected shapes.
Json _status(const Json& answer);

}  // namespace novrel::mcping
