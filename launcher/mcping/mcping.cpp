/*
 * Carries out the server status exchange. ping opens a TCP connection, sends a handshake packet
 * and an empty status request, then reads the framed reply: VarInts followed by a length-prefixed
 * JSON text. _status turns that JSON into a flat result map. The wire helpers read exact byte
 * counts from any Reader, so tests can feed bytes without a socket. Every std::exception, whether
 * from the network, the framing, the size, UTF-8 or the JSON shape, becomes an empty optional in
 * ping.
 */
#include "mcping/mcping.h"
#include "mcping/mcping_internal.h"

#include "common/text.h"

namespace novrel::mcping {

namespace {

// The handshake's next-state value that asks for status rather than login.
constexpr int STATUS_STATE = 1;

// A protocol string is its byte count as a VarInt, then the bytes: "ab" becomes 0x02 'a' 'b'.
std::string _string(std::string_view s) { return _varint(s.size()) + std::string(s); }

[[noreturn]] void bad_shape(const char* what) { throw PingFailure(std::string("réponse inattendue : ") + what); }

std::string text_of(const Json& component, const char* where) {
    if (!component.contains("text")) return {};
    const Json& t = component["text"];
    if (!t.is_string()) bad_shape(where);
    return t.get<std::string>();
}

std::string motd_of(const Json& answer) {
    if (!answer.contains("description")) return {};
    const Json& d = answer["description"];
    if (d.is_string()) return d.get<std::string>();
    if (d.is_null()) return {};
    if (!d.is_object()) return dump_json(d);  // numbers, booleans, lists: their JSON text
    std::string text = text_of(d, "description.text");
    // A non-empty top-level text wins. The extra parts are only joined when it is missing or
    // empty, and parts without text add nothing.
    if (!text.empty()) return text;
    if (!d.contains("extra")) return {};
    const Json& extra = d["extra"];
    if (!extra.is_array()) bad_shape("description.extra");
    std::string joined;
    for (const Json& part : extra) {
        if (!part.is_object()) bad_shape("description.extra[]");
        joined += text_of(part, "description.extra[].text");
    }
    return joined;
}

Json count_of(const Json& players, const char* key) {
    // An absent count reads as 0; a present one that is not a number fails, naming its key.
    if (!players.contains(key)) return 0;
    const Json& v = players[key];
    if (!v.is_number()) bad_shape(key);
    return v;
}

}  // namespace

std::string _varint(std::uint64_t value) {
    std::string out;
    // do-while makes zero encode as a single 0x00 byte. Example: 300 gives low bits 0x2C plus the
    // continuation bit, so 0xAC, then 2 gives 0x02.
    do {
        auto byte = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        if (value) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value);
    return out;
}

std::string _read_exact(Reader& reader, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        size_t r = reader.read_some(out.data() + got, n - got);
        // Under the Reader contract, 0 bytes means the peer closed, so a short stream fails here
        // instead of looping forever.
        if (r == 0) throw PingFailure("connexion fermée");
        got += r;
    }
    return out;
}

std::uint64_t _read_varint(Reader& reader) {
    std::uint64_t value = 0;
    // Five bytes carry 35 bits. A fifth byte that still has its high bit set is rejected.
    for (int i = 0; i < 5; ++i) {
        auto byte = static_cast<unsigned char>(_read_exact(reader, 1)[0]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) return value;
    }
    throw PingFailure("varint invalide");
}

std::string _handshake(const std::string& host, int port) {
    // Packet id 0, protocol number, host, port as two big-endian bytes (25565 gives 0x63 0xDD),
    // then next state. The whole packet is prefixed with its length.
    std::string fields = _varint(0) + _varint(PROTOCOL_VERSION) + _string(host);
    fields.push_back(static_cast<char>((port >> 8) & 0xFF));
    fields.push_back(static_cast<char>(port & 0xFF));
    fields += _varint(STATUS_STATE);
    return _varint(fields.size()) + fields;
}

Json _status(const Json& answer) {
    if (!answer.is_object()) bad_shape("document");
    Json players = Json::object();
    if (answer.contains("players")) {
        players = answer["players"];
        if (!players.is_object()) bad_shape("players");
    }
    Json sample = Json::array();
    if (players.contains("sample")) {
        const Json& list = players["sample"];
        if (!list.is_array()) bad_shape("players.sample");
        for (const Json& p : list) {
            if (!p.is_object()) bad_shape("players.sample[]");
            // Entries without a name or with a null name are skipped; empty names are dropped too.
            if (!p.contains("name") || p["name"].is_null()) continue;
            const Json& name = p["name"];
            if (!name.is_string()) bad_shape("players.sample[].name");
            if (!name.get_ref<const std::string&>().empty()) sample.push_back(name);
        }
    }
    Json result = Json::object();
    result["online"] = true;
    result["players"] = count_of(players, "online");
    result["max"] = count_of(players, "max");
    result["motd"] = first_chars(motd_of(answer), MOTD_CHARS);
    result["sample"] = sample;
    return result;
}

std::optional<Json> ping(const std::string& host, int port, double timeout_s) {
    try {
        auto conn = TcpConnection::open(host, port, timeout_s);
        conn->write_all(_handshake(host, port));
        // The status request: length 1, packet id 0, no fields.
        conn->write_all(std::string("\x01\x00", 2));
        // The outer length and the packet id are read and discarded without checking.
        _read_varint(*conn);  // packet length
        _read_varint(*conn);  // packet id
        std::uint64_t length = _read_varint(*conn);
        // The limit is checked before _read_exact allocates the declared length.
        if (length > MAX_JSON_BYTES) throw PingFailure("réponse trop longue");
        std::string body = _read_exact(*conn, static_cast<size_t>(length));
        if (!is_valid_utf8(body)) throw PingFailure("UTF-8 invalide");
        return _status(parse_json_limited(body));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace novrel::mcping
