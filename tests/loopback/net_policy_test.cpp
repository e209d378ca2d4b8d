// The retry policy and the time-outs of HTTP sessions, against the
// development site's faults and a scripted socket server.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/clock.h"
#include "net/http.h"
#include "support/devsite.h"
#include "support/scripted_server.h"
#include "support/suite_guard.h"

namespace novrel::net {
namespace {

using test::DevSite;
using test::ScriptedServer;
using Step = ScriptedServer::Step;
using Action = ScriptedServer::Action;

// Shares one DevSite across the suite; SetUp removes injected failures so that each test starts
// from a site that answers normally.
class NetPolicy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        guard.run([] { site = new DevSite(); });
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }
    void SetUp() override {
        guard.check();
        // Stops when guard.check() has already recorded a fatal failure, so that a failed suite
        // set-up is reported without site being used.
        if (HasFatalFailure()) return;
        site->clear_faults();
    }

    static inline test::SuiteGuard guard;
    static DevSite* site;
};
// The static pointer is defined out of class here, unlike the inline member in DownloadTest.
DevSite* NetPolicy::site = nullptr;

// Formats whole seconds of UTC in the HTTP-date form, dropping any fraction. For example, wall 0
// gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string http_date(double wall) {
    std::time_t t = static_cast<std::time_t>(wall);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

struct StatusCase {
    const char* name;
    const char* method;
    bool quick;
    std::vector<int> statuses;  // injected before the real answer (200)
    std::string retry_after;    // "DATE+7" for an HTTP date 7 s ahead
    long want_status;           // 0: TooManyErrorResponses
    std::vector<double> want_sleeps;
    // Requests that reached the site, the final answer included.
    int want_hits;
};

TEST_F(NetPolicy, StatusesAreRetriedOnlyAsThePolicySays) {
    // The policy these rows trace: a retried status is tried five times in all, with sleeps 0, 1,
    // 2 and 4 between attempts, before TooManyErrorResponses. A Retry-After value replaces the
    // backoff, is capped at 60 s, and makes 429 and 413 retried; without it, 429 is returned at
    // once. POST and quick sessions return the status at once.
    const std::vector<StatusCase> cases = {
        {"503 five times gives up", "GET", false, {503, 503, 503, 503, 503}, "", 0, {0, 1, 2, 4}, 5},
        {"retried statuses then success", "GET", false, {500, 502, 504}, "", 200, {0, 1, 2}, 4},
        {"HEAD is retried too", "HEAD", false, {502}, "", 200, {0}, 2},
        {"429 without Retry-After comes back", "GET", false, {429}, "", 429, {}, 1},
        {"429 with Retry-After waits for it", "GET", false, {429}, "2", 200, {2}, 2},
        {"413 with Retry-After waits for it", "GET", false, {413}, "3", 200, {3}, 2},
        {"503 with an HTTP date waits until then", "GET", false, {503}, "DATE+7", 200, {7}, 2},
        {"a Retry-After of decades waits a minute", "GET", false, {503}, "999999999", 200, {60}, 2},
        {"Retry-After replaces the backoff", "GET", false, {503, 503}, "5", 200, {5, 5}, 3},
        {"404 is an answer", "GET", false, {404}, "", 404, {}, 1},
        {"a POST is never retried on status", "POST", false, {503}, "", 503, {}, 1},
        {"quick session: 503 comes back", "GET", true, {503}, "", 503, {}, 1},
        {"quick session: 429 with Retry-After comes back", "GET", true, {429}, "2", 429, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site->clear_faults();
        ManualClock clock;
        // POST goes to the logout path; GET and HEAD go to "/".
        std::string path = std::string(c.method) == "POST" ? "/api/auth/logout" : "/";
        nlohmann::json fault = {{"path", path}, {"statuses", c.statuses}};
        if (c.retry_after == "DATE+7")
            fault["retry_after"] = http_date(clock.wall() + 7);
        else if (!c.retry_after.empty())
            fault["retry_after"] = c.retry_after;
        site->add_fault(fault);

        Session http = c.quick ? quick_session(clock) : Session(clock);
        Request r;
        r.method = c.method;
        r.url = site->origin() + path;
        // From how these tests use it, the pair is the connect time-out, then the read time-out,
        // in seconds.
        r.timeout = {3, 10};
        if (r.method == "POST") r.body = "";
        if (c.want_status == 0) {
            EXPECT_THROW(http.request(r), TooManyErrorResponses);
        } else {
            EXPECT_EQ(http.request(r).status, c.want_status);
        }
        EXPECT_EQ(clock.sleeps(), c.want_sleeps);
        EXPECT_EQ(site->hits(path), c.want_hits);
    }
}

// A refused connect sends nothing, so even POST is retried, with the same 0, 1, 2, 4 backoff; a
// quick session throws at once with no sleep.
TEST_F(NetPolicy, ConnectionFailuresAreRetriedForEveryMethod) {
    // refused_port gives a loopback port where a connect is refused.
    const std::string url = "http://127.0.0.1:" + std::to_string(ScriptedServer::refused_port()) + "/";
    for (const char* method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        ManualClock clock;
        Session http(clock);
        Request r;
        r.method = method;
        r.url = url;
        // The body is set for both methods, so GET also carries one; the result is the same for
        // both.
        r.body = "{}";
        try {
            http.request(r);
            FAIL() << "no error";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.kind(), FailureKind::Connect);
            // sent() false is what makes a POST retryable here, unlike the failures after sending
            // in NetScripted.
            EXPECT_FALSE(e.sent());
        }
        EXPECT_EQ(clock.sleeps(), (std::vector<double>{0, 1, 2, 4}));
    }
    ManualClock clock;
    Session quick = quick_session(clock);
    EXPECT_THROW(quick.get(url, {3, 5}), TransportError);
    EXPECT_TRUE(clock.sleeps().empty());
}

// Failures after the request went out: retried for GET and HEAD, handed to
// a POST at once.
TEST(NetScripted, FailuresAfterSendingAreRetriedForGetOnly) {
    struct Case {
        const char* name;
        Action first;
    };
    // Each way a first connection can fail after the request has gone out.
    for (const Case& c : {Case{"stall before the head", Action::Stall}, Case{"cut head", Action::CutHead},
                          Case{"malformed head", Action::Malformed}, Case{"closed unanswered", Action::Close}}) {
        SCOPED_TRACE(c.name);
        {
            // The first connection gets c.first and the second gets a proper 200, so a single
            // retry with a sleep of 0 reaches "bonjour".
            ScriptedServer server({{c.first}, {Action::Raw, ScriptedServer::ok("bonjour")}});
            ManualClock clock;
            Session http(clock);
            Response r = http.get(server.origin() + "/", {3, 1});
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, "bonjour");
            EXPECT_EQ(clock.sleeps(), std::vector<double>{0});
            EXPECT_EQ(server.connections(), 2);
        }
        {
            // The same first step for a POST. The error is raised on the first connection and the
            // second step is never reached.
            ScriptedServer server({{c.first}, {Action::Raw, ScriptedServer::ok()}});
            ManualClock clock;
            Session http(clock);
            try {
                http.post_json(server.origin() + "/", {{"a", 1}}, {3, 1});
                FAIL() << "no error";
            } catch (const TransportError& e) {
                EXPECT_TRUE(e.sent());
                EXPECT_FALSE(e.is_connection_failure());
                if (c.first == Action::Stall) {
                    // With a read time-out of 1 s, a server that stalls before sending the head
                    // ends in ReadTimeout.
                    EXPECT_EQ(e.kind_name(), "ReadTimeout");
                }
            }
            EXPECT_TRUE(clock.sleeps().empty());
            EXPECT_EQ(server.connections(), 1);
        }
    }
}

TEST(NetScripted, GetGivesUpAfterFiveBadAnswersWithTheLastError) {
    // This single-step script is expected to answer all five connections, as the count checked
    // below shows.
    ScriptedServer server({{Action::Malformed}});
    ManualClock clock;
    Session http(clock);
    try {
        http.get(server.origin() + "/", {3, 1});
        FAIL() << "no error";
    } catch (const TransportError& e) {
        // The error thrown is that of the last attempt, after four backoff sleeps.
        EXPECT_EQ(e.kind(), FailureKind::SendReceive);
    }
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{0, 1, 2, 4}));
    EXPECT_EQ(server.connections(), 5);
}

// A listener whose queue is full drops new connection attempts, so the
// connect time-out is what ends them.
TEST(NetScripted, ConnectTimeoutBoundsTheConnection) {
    // A probe server is opened and closed only to learn a loopback port that is free right now.
    int port = 0;
    {
        ScriptedServer probe({{Action::Close}});
        port = probe.port();
    }
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Backlog 0, and nothing ever calls accept, so the queue fills after a few connects.
    ASSERT_EQ(::listen(lfd, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // The fillers are non-blocking so that their connects return at once and never hold up the
        // test; their results are not checked.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    ManualClock clock;
    Session quick = quick_session(clock);
    try {
        // A connect time-out of 1 s, far shorter than the 30 s read time-out, so any error must
        // come from connecting.
        quick.get("http://127.0.0.1:" + std::to_string(port) + "/", {1, 30});
        // ADD_FAILURE rather than FAIL, so that the descriptors below are still closed when the
        // connect wrongly succeeds.
        ADD_FAILURE() << "connected although the queue is full";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind_name(), "ConnectTimeout");
        EXPECT_TRUE(e.is_connection_failure());
    }
    for (int fd : fillers) ::close(fd);
    ::close(lfd);
}

TEST_F(NetPolicy, ReadTimeoutBoundsEachWaitNotTheTransfer) {
    // 4 KiB trickled in 16 pieces 200 ms apart: 3 s in all, never 1 s silent.
    site->add_fault({{"path", "/slow"}, {"statuses", {200}}, {"body", std::string(4096, 'a')}, {"trickle_ms", 200}});
    ManualClock clock;
    Session http(clock);
    EXPECT_EQ(http.get(site->origin() + "/slow", {3, 1}).body.size(), 4096u);

    // A head delayed beyond the read time-out: the GET is sent again.
    site->add_fault({{"path", "/"}, {"delay_ms", 2500}, {"times", 1}});
    EXPECT_EQ(http.get(site->origin() + "/", {3, 1}).status, 200);
    EXPECT_EQ(clock.sleeps(), std::vector<double>{0});

    // A body that stops: the wait is bounded, and the body is not retried.
    site->add_fault({{"path", "/stall"},
                     {"statuses", {200}},
                     {"body", std::string(100000, 'b')},
                     {"stall_after", 1000},
                     {"stall_ms", 20000}});
    // The body stops after 1000 bytes for 20 s. The 1 s read time-out ends the wait, and a single
    // hit shows the GET was not sent again.
    try {
        http.get(site->origin() + "/stall", {3, 1});
        FAIL() << "no error";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind_name(), "ReadTimeout");
    }
    EXPECT_EQ(site->hits("/stall"), 1);
}

TEST_F(NetPolicy, BodiesStreamInChunksAndRangesAreSent) {
    std::string big;
    // 50,000 digits cycling 0 to 9, so a lost or repeated piece shows when the streamed copy is
    // compared.
    for (int i = 0; i < 50000; ++i) big += std::to_string(i % 10);
    site->add_fault({{"path", "/big"}, {"statuses", {200, 200}}, {"body", big}, {"content_type", "text/plain"}});
    ManualClock clock;
    Session http(clock);
    Request r;
    r.url = site->origin() + "/big";
    std::string got;
    int chunks = 0;
    // With a sink set, the body goes only to the sink in pieces and res.body stays empty.
    r.sink = [&](std::string_view c) {
        got.append(c);
        ++chunks;
    };
    Response res = http.request(r);
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(res.body.empty());
    EXPECT_EQ(got, big);
    EXPECT_GT(chunks, 1);

    // A cut in the middle of a streamed body reaches the caller.
    site->add_fault({{"path", "/cut"}, {"statuses", {200}}, {"body", big}, {"cut_after", 1234}});
    got.clear();
    r.url = site->origin() + "/cut";
    // got holds exactly the first 1234 bytes afterwards; if the request had been retried, the sink
    // would have received more on top.
    EXPECT_THROW(http.request(r), TransportError);
    EXPECT_EQ(got, big.substr(0, 1234));

    // "Range" reaches the server, which answers 206 with the tail.
    std::string whole = http.get(site->origin() + "/", {3, 5}).body;
    Request rr;
    rr.url = site->origin() + "/";
    // A range from offset 10 with no end, so the answer is everything from byte 10 on.
    rr.range = Range{10, std::nullopt};
    Response part = http.request(rr);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, whole.substr(10));
}

// Targets outside http and https, a redirect loop and a malformed URL each fail without a retry,
// as the empty sleeps at the end show.
TEST_F(NetPolicy, OnlyHttpAndHttpsAreFollowed) {
    site->add_fault({{"path", "/file"}, {"statuses", {302}}, {"headers", {{"Location", "file:///etc/passwd"}}}});
    site->add_fault({{"path", "/ftp"}, {"statuses", {302}}, {"headers", {{"Location", "ftp://127.0.0.1/x"}}}});
    site->add_fault(
        {{"path", "/loop"}, {"statuses", std::vector<int>(100, 302)}, {"headers", {{"Location", "/loop"}}}});
    site->add_fault({{"path", "/hop"}, {"statuses", {301}}, {"headers", {{"Location", "/"}}}});
    ManualClock clock;
    Session http(clock);
    auto kind_of = [&](const std::string& url) -> std::string {
        try {
            http.get(url, {3, 5});
        } catch (const TransportError& e) {
            return e.kind_name();
        }
        return "none";
    };
    EXPECT_EQ(kind_of(site->origin() + "/file"), "InvalidSchema");
    EXPECT_EQ(kind_of(site->origin() + "/ftp"), "InvalidSchema");
    // A file URL given directly fails the same way as one reached through a redirect.
    EXPECT_EQ(kind_of("file:///etc/passwd"), "InvalidSchema");
    EXPECT_EQ(kind_of(site->origin() + "/loop"), "TooManyRedirects");
    // The space in the host name makes the URL invalid.
    EXPECT_EQ(kind_of("http://exa mple/"), "InvalidURL");
    Response r = http.get(site->origin() + "/hop", {3, 5});
    EXPECT_EQ(r.status, 200);
    // r.url holds the URL after the 301 was followed, not the one requested.
    EXPECT_EQ(r.url, site->origin() + "/");
    EXPECT_TRUE(clock.sleeps().empty());
}

// 8 threads share one Session and one clock for 15 GETs each, and all 120 must answer 200.
TEST_F(NetPolicy, OneSessionServesManyThreads) {
    ManualClock clock;
    Session http(clock);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i)
                if (http.get(site->origin() + "/api/launcher/news", {3, 10}).status == 200) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 8 * 15);
}

}  // namespace
}  // namespace novrel::net
