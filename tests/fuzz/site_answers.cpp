// The website's JSON answers to the account calls (sign-in, Discord poll,
// session check, game token), served over loopback exactly as fuzzed: the
// client either reads a session whose fields are usable or fails with its
// coded error, never with another exception.
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "auth/auth.h"
#include "common/clock.h"
#include "common/errors.h"
#include "fuzz_support.h"

namespace {

std::mutex answer_mutex;
int answer_status = 200;
std::string answer_body;

httplib::Server& server() {
    static httplib::Server s;
    return s;
}

int port = 0;

// Statuses the client treats apart; server errors are left out because they
// are retried (each retry is one more exchange, not one more path).
constexpr int STATUSES[] = {200, 200, 200, 400, 401, 403, 404, 429};

void check(const novrel::auth::Session& s) {
    novrel::fuzz::require(!s.username.empty() && !s.token.empty(), "a session has a name and a token");
    novrel::fuzz::require(s.uuid.size() == 36 && s.uuid[8] == '-' && s.uuid[13] == '-', "a session has a UUID");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(answer_mutex);
        res.status = answer_status;
        res.set_content(answer_body, "application/json");
    });
    server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(answer_mutex);
        res.status = answer_status;
        res.set_content(answer_body, "application/json");
    });
    port = server().bind_to_any_port("127.0.0.1");
    std::thread([] { server().listen_after_bind(); }).detach();
    while (!server().is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    namespace fuzz = novrel::fuzz;
    if (size == 0) return 0;
    {
        std::lock_guard lock(answer_mutex);
        answer_status = STATUSES[data[0] % std::size(STATUSES)];
        answer_body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    novrel::ManualClock clock;
    novrel::auth::Client client("http://127.0.0.1:" + std::to_string(port), clock);
    try {
        check(client.login("joueur", "secret"));
    } catch (const novrel::AuthError&) {}
    try {
        if (auto s = client.discord_poll("0123456789abcdef")) check(*s);
    } catch (const novrel::AuthError&) {}
    if (auto s = client.validate("jeton")) check(*s);
    (void)client.game_token({"joueur", "00000000-0000-0000-0000-000000000000", "jeton"});
    return 0;
}
