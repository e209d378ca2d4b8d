/*
 * Tests the server-ping helpers without a network: varint encoding and decoding, the handshake
 * packet bytes, and the reduction of a JSON status answer to the result map. Decoding reads from a
 * Reader; BytesReader hands out a fixed string one byte per call, so the decoder must loop over
 * partial reads. Malformed wire input and wrongly shaped answers are expected to raise
 * PingFailure.
 */
#include <gtest/gtest.h>

#include "mcping/mcping.h"
#include "mcping/mcping_internal.h"

namespace novrel::mcping {

namespace {

class BytesReader final : public Reader {
public:
    // Once the bytes are used up, read_some returns 0, which the decoder sees as the peer closing.
    explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}
    size_t read_some(char* buf, size_t n) override {
        // One byte at a time, as a slow peer would send them.
        if (pos_ >= bytes_.size() || n == 0) return 0;
        buf[0] = bytes_[pos_++];
        return 1;
    }

private:
    std::string bytes_;
    size_t pos_ = 0;
};

// Each int becomes one char, so values 0 to 255 give those bytes.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace

TEST(Varint, EncodesAndDecodesTheProtocolsExamples) {
    struct Case {
        std::uint64_t value;
        std::string wire;
    };
    // Each value must encode to exactly these bytes and decode back; values up to 4294967295 take
    // at most five bytes.
    const std::vector<Case> cases = {
        {0, bytes({0x00})},
        {1, bytes({0x01})},
        {127, bytes({0x7f})},
        {128, bytes({0x80, 0x01})},
        {255, bytes({0xff, 0x01})},
        {25565, bytes({0xdd, 0xc7, 0x01})},
        {2097151, bytes({0xff, 0xff, 0x7f})},
        {2147483647, bytes({0xff, 0xff, 0xff, 0xff, 0x07})},
        // Never read back as signed: all 32 bits set is 4294967295, not -1.
        {4294967295u, bytes({0xff, 0xff, 0xff, 0xff, 0x0f})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_varint(c.value), c.wire) << c.value;
        BytesReader r(c.wire);
        EXPECT_EQ(_read_varint(r), c.value) << c.value;
    }
}

// A sixth byte would be needed for the first input, past the five-byte limit; the second input
// ends before its final byte, so it fails instead of returning a partial value.
TEST(Varint, FiveContinuedBytesOrAnEarlyCloseFail) {
    BytesReader endless(bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));
    EXPECT_THROW(_read_varint(endless), PingFailure);
    BytesReader cut(bytes({0x80, 0x80}));
    EXPECT_THROW(_read_varint(cut), PingFailure);
}

TEST(Handshake, ExactBytes) {
    // id 0, protocol 763, "mc.example.fr", port 25565, next state 1.
    std::string fields = bytes({0x00, 0xfb, 0x05, 0x0d}) + "mc.example.fr" + bytes({0x63, 0xdd, 0x01});
    // The packet is a length prefix followed by the fields; the 20 bytes of fields make a one-byte
    // length.
    EXPECT_EQ(_handshake("mc.example.fr", 25565), std::string(1, static_cast<char>(fields.size())) + fields);
}

// Sample entries without a name or with an empty name are dropped, and the motd joins the text of
// the extras, skipping parts that have none.
TEST(Status, ResultMapFromTheAnswer) {
    Json answer = Json::parse(R"({
        "version": {"name": "1.20.1", "protocol": 763},
        "players": {"max": 100, "online": 3,
                    "sample": [{"name": "Zoé", "id": "x"}, {"id": "y"}, {"name": ""}, {"name": "Alex"}]},
        "description": {"text": "", "extra": [{"text": "A"}, {"color": "red"}, {"text": "B"}]}})");
    Json want = Json::parse(R"({"online": true, "players": 3, "max": 100, "motd": "AB",
                                "sample": ["Zoé", "Alex"]})");
    EXPECT_EQ(_status(answer), want);
    EXPECT_EQ(dump_json(_status(answer)), dump_json(want));  // key order too
}

TEST(Status, MessageOfTheDay) {
    struct Case {
        std::string description;
        std::string motd;
    };
    // A plain string is kept with its formatting codes, and a non-empty text hides the extras.
    // Extras are joined when there is no text, null gives "", a number gives its digits, and long
    // text is cut to 120 characters.
    const std::vector<Case> cases = {
        {R"("§aBonjour")", "§aBonjour"},
        {R"({"text": "Titre", "extra": [{"text": "caché"}]})", "Titre"},
        {R"({"extra": [{"text": "A"}, {"text": "B"}]})", "AB"},
        {R"({"text": ""})", ""},
        {"null", ""},
        {"42", "42"},
        {"\"" + std::string(200, 'x') + "\"", std::string(120, 'x')},
    };
    for (const auto& c : cases) {
        Json answer = {{"description", Json::parse(c.description)}};
        EXPECT_EQ(_status(answer)["motd"], c.motd) << c.description;
    }
    // Cut by characters, not bytes: an accented letter is never split.
    std::string accented;
    for (int i = 0; i < 130; ++i) accented += "é";
    Json cut = _status({{"description", accented}})["motd"];
    // 120 accented letters of two bytes each make 240 bytes.
    EXPECT_EQ(cut.get<std::string>().size(), 240u);
    // Missing parts give zeros and empty values.
    EXPECT_EQ(_status(Json::object()),
              Json::parse(R"({"online": true, "players": 0, "max": 0, "motd": "", "sample": []})"));
}

TEST(Status, WrongShapesAreRefused) {
    // Refused shapes: a top-level array, players given as an array, a string count, a sample that
    // is an object or holds strings, extras that are a string or hold strings, and a numeric text.
    for (const char* answer : {
             R"([1, 2])",
             R"({"players": []})",
             R"({"players": {"online": "3"}})",
             R"({"players": {"sample": {}}})",
             R"({"players": {"sample": ["Zoé"]}})",
             R"({"description": {"extra": "A"}})",
             R"({"description": {"extra": ["A"]}})",
             R"({"description": {"text": 5}})",
         })
        EXPECT_THROW(_status(Json::parse(answer)), PingFailure) << answer;
}

}  // namespace novrel::mcping
