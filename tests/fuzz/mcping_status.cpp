// The game server's status answer, read as the ping reads it off the socket:
// packet length, packet id, JSON length (bounded), JSON text, then its shape.
#include <cstring>

#include "common/text.h"
#include "fuzz_support.h"
#include "mcping/mcping.h"
#include "mcping/mcping_internal.h"

namespace {

class BytesReader final : public novrel::mcping::Reader {
public:
    explicit BytesReader(std::string_view bytes) : rest_(bytes) {}
    size_t read_some(char* buf, size_t n) override {
        // Short reads, as a socket gives them, exercise the reassembly.
        n = std::min({n, rest_.size(), size_t{7}});
        std::memcpy(buf, rest_.data(), n);
        rest_.remove_prefix(n);
        return n;
    }

private:
    std::string_view rest_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace novrel::mcping;
    BytesReader reader(novrel::fuzz::bytes_of(data, size));
    try {
        _read_varint(reader);
        _read_varint(reader);
        std::uint64_t length = _read_varint(reader);
        if (length > MAX_JSON_BYTES) return 0;
        std::string body = _read_exact(reader, static_cast<size_t>(length));
        if (!novrel::is_valid_utf8(body)) return 0;
        novrel::Json status = _status(novrel::Json::parse(body));
        novrel::fuzz::require(status["online"] == true && status["motd"].is_string() && status["sample"].is_array(),
                              "a status map of the expected shape");
    } catch (const PingFailure&) {
    } catch (const novrel::Json::exception&) {}
    return 0;
}
