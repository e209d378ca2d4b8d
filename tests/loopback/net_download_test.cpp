// The one verified download against the development site (ranges, cut
// bodies, wrong bytes, error statuses) and a scripted server that ignores
// "Range".
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/digest.h"
#include "common/files.h"
#include "net/download.h"
#include "support/devsite.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "support/suite_guard.h"

namespace novrel::net {
namespace {

// Deterministic bytes that differ at every offset, so a misplaced range shows.
std::string bytes_of(size_t size, unsigned seed) {
    // out is filled by an LCG kept in a wrapping 32-bit unsigned state, whose start is mixed with
    // seed so that SMALL and BIG differ.
    std::string out(size, '\0');
    std::uint32_t x = 2166136261u ^ seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte of each state, whose bits vary more from step to step than the low
        // ones.
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

// 300,000 bytes; the resume cases split it at 100,000.
const std::string SMALL = bytes_of(300'000, 1);
// 4 << 20 is 4,194,304 bytes, used only for the too-large case.
const std::string BIG = bytes_of(4 << 20, 2);

// One value per way a download ends: the catch clauses below map each exception type to it.
enum class Outcome { Lands, TooLarge, TooShort, Digest, Status, Transport };

struct Case {
    std::string what;
    std::string file = "small.bin";                  // served by the site; "scripted": a server that ignores Range
    std::optional<std::string> part = std::nullopt;  // partial file before
    // Download.resume_below. From the cases: a partial file shorter than this is resumed with
    // Range; one exactly this long is not; 0 never resumes.
    std::int64_t resume_below = 0;
    // Whether a partial file may survive a failure: a cut body then leaves head behind, while
    // without it the .part is removed.
    bool keep_partial = false;
    std::optional<std::int64_t> size = std::nullopt;
    std::optional<ExpectDigest> digest = std::nullopt;
    Json fault = nullptr;
    Outcome outcome = Outcome::Lands;
    std::optional<std::string> part_after = std::nullopt;  // partial file after; nothing: gone
    // A fresh transfer reports 65,536 bytes first; a resume reports all the kept bytes at once.
    std::int64_t first_count = -1;                         // first on_bytes call, when it matters
    bool asks = true;                                      // a request reaches the server
};

class DownloadTest : public test::SandboxTest {
protected:
    // One DevSite and its two files are created for the whole suite, and guard.check() is run at
    // the start of each test.
    static void SetUpTestSuite() {
        guard.run([] {
            site = new test::DevSite();
            // Files written under modpack/mods in the data directory are requested as
            // /modpack/files/mods/<name>, as url() builds.
            write_file_atomic(site->data_dir() / "modpack" / "mods" / "small.bin", SMALL);
            write_file_atomic(site->data_dir() / "modpack" / "mods" / "big.bin", BIG);
        });
    }
    static void TearDownTestSuite() {
        delete site;
        site = nullptr;
    }
    void SetUp() override { guard.check(); }
    static std::string url(const std::string& file) { return site->origin() + "/modpack/files/mods/" + file; }

    static inline test::SuiteGuard guard;
    static inline test::DevSite* site = nullptr;
    // clock is declared before http, so it exists when the Session constructor takes it.
    ManualClock clock;
    Session http{clock};
};

TEST_F(DownloadTest, ChecksResumesAndLandsOnlyWhatPassed) {
    const ExpectDigest sha1{DigestKind::Sha1, sha1_hex(SMALL)};
    const ExpectDigest sha256{DigestKind::Sha256, sha256_hex(SMALL)};
    // The bytes that reach the partial file when the site cuts the body after 100,000.
    const std::string head = SMALL.substr(0, 100'000);
    const std::int64_t size = static_cast<std::int64_t>(SMALL.size());
    // Resume cases as traced: a 100,000-byte head with resume_below 300,000 is resumed. SMALL plus
    // "tail" is 300,004 bytes, below 300,100, so a resume is asked from offset 300,004, past the
    // end, and ends in a status error. A partial file of exactly 300,000 bytes is not resumed: if
    // its digest matches it lands with no request, and otherwise it is downloaded again from
    // scratch.
    const std::vector<Case> cases = {
        {.what = "size and SHA-1 right", .size = size, .digest = sha1},
        {.what = "SHA-256 right", .digest = sha256},
        {.what = "SHA-256 wrong",
         .digest = ExpectDigest{DigestKind::Sha256, sha256_hex("autre")},
         .outcome = Outcome::Digest},
        {.what = "SHA-256 of the same bytes is not their SHA-1",
         .digest = ExpectDigest{DigestKind::Sha256, sha1_hex(SMALL)},
         .outcome = Outcome::Digest},
        {.what = "wrong bytes are never kept for a resume",
         .keep_partial = true,
         .digest = sha1,
         .fault = {{"wrong_bytes", true}, {"times", 1}},
         .outcome = Outcome::Digest},
        {.what = "too big: stopped early",
         .file = "big.bin",
         .keep_partial = true,
         .size = 1000,
         .outcome = Outcome::TooLarge},
        {.what = "too short", .size = size + 10, .outcome = Outcome::TooShort},
        {.what = "resumed with 206: the kept bytes count at once and are checked",
         .part = head,
         .resume_below = size,
         .keep_partial = true,
         .digest = sha1,
         .first_count = 100'000},
        {.what = "a server ignoring Range rewrites from the start",
         .file = "scripted",
         .part = std::string(100'000, 'x'),
         .resume_below = size,
         .keep_partial = true,
         .digest = sha1,
         .first_count = 65'536},
        {.what = "a partial file as long as the file is not resumed",
         .part = std::string(SMALL.size(), 'x'),
         .resume_below = size,
         .keep_partial = true,
         .digest = sha1,
         .first_count = 65'536},
        {.what = "a partial file that is already the whole right file lands without a request",
         .part = SMALL,
         .resume_below = size,
         .keep_partial = true,
         .digest = sha1,
         .first_count = size,
         .asks = false},
        {.what = "a refused resume drops the kept bytes",
         .part = SMALL + "tail",
         .resume_below = size + 100,
         .keep_partial = true,
         .digest = sha1,
         .outcome = Outcome::Status},
        {.what = "a cut body stays in the partial file",
         .keep_partial = true,
         .digest = sha1,
         .fault = {{"cut_after", 100'000}, {"times", 1}},
         .outcome = Outcome::Transport,
         .part_after = head},
        {.what = "a cut body is removed when nothing resumes",
         .digest = sha1,
         .fault = {{"cut_after", 100'000}, {"times", 1}},
         .outcome = Outcome::Transport},
        // An announced size up to 1 MiB is written on the receiving thread:
        // the same checks and the same partial file.
        {.what = "announced small, wrong SHA-1",
         .size = size,
         .digest = ExpectDigest{DigestKind::Sha1, sha1_hex("autre")},
         .outcome = Outcome::Digest},
        {.what = "announced small, a cut body stays in the partial file",
         .keep_partial = true,
         .size = size,
         .digest = sha1,
         .fault = {{"cut_after", 100'000}, {"times", 1}},
         .outcome = Outcome::Transport,
         .part_after = head},
        {.what = "announced small, resumed with 206",
         .part = head,
         .resume_below = size,
         .keep_partial = true,
         .size = size,
         .digest = sha1,
         .first_count = 100'000},
        {.what = "an error status leaves a partial file it does not resume",
         .part = head,
         .keep_partial = true,
         .digest = sha1,
         .fault = {{"statuses", {404}}},
         .outcome = Outcome::Status,
         .part_after = head},
    };
    // Answers any request with 200 and all of SMALL. With 100,000 'x' bytes kept, the download
    // must drop them, which the first count of 65,536 rather than 100,000 shows.
    test::ScriptedServer ignores_range({{test::ScriptedServer::Action::Raw, test::ScriptedServer::ok(SMALL)}});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new sandbox per case, so no partial file leaks from one case into the next.
        test::Sandbox box;
        // The destination starts as "old content" so that every failure can be shown to leave it
        // untouched.
        const fs::path dest = box.write("game/mods/file.bin", "old content");
        // The partial file is expected next to the destination with a .part suffix.
        const fs::path part = box.path("game/mods/file.bin.part");
        if (c.part) box.write("game/mods/file.bin.part", *c.part);
        // Clears the previous case's injected failures before adding this one's.
        site->clear_faults();
        if (!c.fault.is_null()) {
            Json fault = c.fault;
            // The failure applies only to the path of the file this case requests.
            fault["path"] = "/modpack/files/mods/" + c.file;
            site->add_fault(fault);
        }
        Download d;
        d.url = c.file == "scripted" ? ignores_range.origin() + "/file.bin" : url(c.file);
        d.destination = dest;
        d.resume_below = c.resume_below;
        d.keep_partial = c.keep_partial;
        d.size = c.size;
        d.digest = c.digest;
        std::vector<std::int64_t> counts;
        // Each call adds to counts; the sum must equal the file size on success, so kept bytes are
        // counted once and never again.
        d.on_bytes = [&](std::int64_t n) { counts.push_back(n); };

        const std::string served_path = "/modpack/files/mods/" + c.file;
        // Compared afterwards to learn whether any request reached the site; only the case whose
        // partial file is already the whole right file expects none.
        const int hits_before = site->hits(served_path);
        Outcome got = Outcome::Lands;
        try {
            download(http, d);
        } catch (const CheckFailed& e) {
            // Any CheckFailed kind other than TooLarge or TooShort is recorded as Digest.
            got = e.kind() == CheckFailed::Kind::TooLarge   ? Outcome::TooLarge
                  : e.kind() == CheckFailed::Kind::TooShort ? Outcome::TooShort
                                                            : Outcome::Digest;
        } catch (const StatusError&) {
            got = Outcome::Status;
        } catch (const TransportError&) {
            got = Outcome::Transport;
        }
        EXPECT_EQ(got, c.outcome);
        // The scripted server is not counted by site->hits, so asks is not checked for it.
        if (c.file != "scripted") {
            EXPECT_EQ(site->hits(served_path) > hits_before, c.asks);
        }
        std::int64_t counted = 0;
        for (auto n : counts) counted += n;
        if (c.outcome == Outcome::Lands) {
            EXPECT_EQ(box.read("game/mods/file.bin"), SMALL);
            // The total reported through on_bytes must match the file size exactly, both for a
            // resume and for a restart.
            EXPECT_EQ(counted, static_cast<std::int64_t>(SMALL.size()));
        } else {
            EXPECT_EQ(box.read("game/mods/file.bin"), "old content");  // nothing lands on failure
        }
        if (c.outcome == Outcome::TooLarge) {
            // Under 1 MiB counted out of the 4 MiB file shows that the transfer stopped once it
            // passed the announced 1000 bytes, rather than reading on to the end.
            EXPECT_LT(counted, 1 << 20);  // of 4 MiB
        }
        if (c.first_count >= 0) {
            ASSERT_FALSE(counts.empty());
            EXPECT_EQ(counts.front(), c.first_count);
        }
        // With no expected partial file, none may remain, including after a success where it
        // became the destination.
        if (c.part_after) {
            EXPECT_EQ(box.read("game/mods/file.bin.part"), *c.part_after);
        } else {
            EXPECT_FALSE(fs::exists(part));
        }
    }
    // Leaves the shared site with no injected failures for the tests that follow.
    site->clear_faults();
}

// The verified file is handed over instead of flushed and renamed, and goes
// to a partial file of the caller's choosing.
TEST_F(DownloadTest, ALanderTakesTheVerifiedFile) {
    Download d;
    d.url = url("small.bin");
    d.destination = sandbox.path("out/file.bin");
    // A partial path of the caller's choosing instead of the default .part next to the
    // destination.
    d.part = sandbox.path("out/file.bin.part-1234");
    d.digest = ExpectDigest{DigestKind::Sha256, sha256_hex(SMALL)};
    std::vector<std::pair<fs::path, fs::path>> landed;
    // Called once, after the digest has passed, with the partial file and the destination. The
    // callback itself moves the file, which is why the destination exists afterwards.
    d.land = [&](const fs::path& part, const fs::path& to) {
        EXPECT_EQ(read_file(part), SMALL);
        landed.emplace_back(part, to);
        fs::rename(part, to);
    };
    download(http, d);
    ASSERT_EQ(landed.size(), 1u);
    // The hand-over uses exactly the paths set in d.part and d.destination.
    EXPECT_EQ(landed[0], std::make_pair(d.part, d.destination));
    EXPECT_EQ(sandbox.read("out/file.bin"), SMALL);
}

}  // namespace
}  // namespace novrel::net
