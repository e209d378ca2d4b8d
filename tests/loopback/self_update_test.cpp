// The launcher's self-update against the development site over HTTPS: the
// version check, the refusals, and the swap in a sandbox standing in for the
// folder of the running executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/digest.h"
#include "common/files.h"
#include "support/api_access.h"
#include "support/devsite.h"
#include "support/hosts.h"
#include "support/sandbox.h"
#include "support/signing_key.h"
#include "updater/self_update.h"

namespace novrel::updater {
namespace {

using json = Json;  // member order kept, as the launcher sees it

// Tests the launcher's self-update against one TLS development site shared by the whole suite.
// check_launcher_update reads the version the site announces for an OS, apply_launcher_update
// downloads, verifies and swaps the program, and nettoyer_ancien_exe removes what the swap kept.
// The fixture starts the site once, clears its faults before each test and builds a LauncherSelf
// living in the sandbox, whose start hook records relaunches instead of running anything. Release
// files are made and announced through the site's admin endpoints, and path faults on the site
// drive the failure cases.
class SelfUpdate : public test::SandboxTest {
protected:
    // One site for all tests in the suite. Its CA file path is exported before any test runs,
    // replacing any earlier value (last argument 1).
    static void SetUpTestSuite() {
        site_ = new test::DevSite({"--tls"});
        ::setenv("NOVREL_TEST_CA_FILE", site_->ca_file().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    // The site outlives each test, so faults added by one test must not reach the next.
    void SetUp() override { site_->clear_faults(); }

    static const test::DevSite& site() { return *site_; }

    // A release file made by the site: {"url", "sha256", "size", "members"}.
    static json release(const json& spec) {
        // The site builds the file and answers with its url and sha256, plus size or, for
        // archives, each member's digest keyed by member name.
        return json::parse(site_->admin("POST", "/_admin/launcher_file", spec.dump()));
    }
    // Sets the answer the site's version endpoint gives for that OS until the next announce.
    static void announce(const std::string& os, const json& answer) {
        site_->admin("POST", "/_admin/launcher_version", json{{"os", os}, {"answer", answer}}.dump());
    }

    // A packaged Windows launcher in the sandbox, its start recorded.
    LauncherSelf windows_self() {
        LauncherSelf s;
        s.os_key = "windows";
        s.packaged = true;
        // The running launcher's bytes are a known string, so tests can tell whether it was
        // touched.
        s.executable = sandbox.write("app/NOVREL.exe", "MZ ancien launcher");
        s.temp_dir = sandbox.path("tmp");
        s.website_url = site().origin();
        s.api_url = site().api();
        // Records argv and working folder into started and returns start_ok. Tests thus see
        // whether and how the new launcher would be relaunched, and can make that start fail.
        s.start = [this](const std::vector<std::string>& argv, const fs::path& cwd) {
            started.push_back({argv, cwd});
            return start_ok;
        };
        return s;
    }

    // The offer apply_launcher_update consumes: the release file's url and sha256, version 1.6.0
    // by default, and empty notes.
    static Json info(const json& file, const std::string& version = "1.6.0") {
        return Json{{"version", version}, {"url", file["url"]}, {"sha256", file["sha256"]}, {"notes", ""}};
    }

    // One entry per start request made through the hook, in order.
    std::vector<std::pair<std::vector<std::string>, fs::path>> started;
    // What the start hook reports; set to false to simulate a relaunch that fails.
    bool start_ok = true;
    static test::DevSite* site_;
};

test::DevSite* SelfUpdate::site_ = nullptr;

TEST_F(SelfUpdate, VersionCheckAnswers) {
    LauncherSelf self = windows_self();
    std::string long_notes;
    // Each é is two bytes in UTF-8, so long_notes is 2000 bytes; the expected notes keep the first
    // 800 bytes.
    for (int i = 0; i < 1000; ++i) long_notes += "é";
    struct Case {
        const char* name;
        json answer;
        json fault;  // on the version path, or null
        std::optional<json> expected;
    };
    const std::string url = site().origin() + "/f.exe";
    const std::vector<Case> cases{
        {"same version", {{"version", "1.5.0"}, {"url", url}, {"sha256", "ab"}}, nullptr, std::nullopt},
        {"one more piece",
         {{"version", "1.5.0.1"}, {"url", url}, {"sha256", "AB"}},
         nullptr,
         json{{"version", "1.5.0.1"}, {"url", url}, {"sha256", "AB"}, {"notes", ""}}},
        {"leading v",
         {{"version", " v1.5.1 "}, {"url", url}},
         nullptr,
         json{{"version", "v1.5.1"}, {"url", url}, {"sha256", ""}, {"notes", ""}}},
        {"shorter is older", {{"version", "1.5"}, {"url", url}}, nullptr, std::nullopt},
        {"beta digits",
         {{"version", "1.5.0-beta2"}, {"notes", nullptr}},
         nullptr,
         json{{"version", "1.5.0-beta2"},
              {"url", site().origin() + "/download/windows"},
              {"sha256", ""},
              {"notes", ""}}},
        {"notes cut",
         {{"version", "2.0"}, {"url", ""}, {"notes", long_notes}},
         nullptr,
         json{{"version", "2.0"},
              {"url", site().origin() + "/download/windows"},
              {"sha256", ""},
              {"notes", long_notes.substr(0, 800)}}},  // 400 two-byte characters
        {"status 404", {{"version", "9.0"}}, json{{"statuses", {404}}}, std::nullopt},
        {"not JSON",
         {{"version", "9.0"}},
         json{{"statuses", {200}}, {"body", "<html>pas du JSON</html>"}, {"content_type", "text/html"}},
         std::nullopt},
        {"JSON but no object", {{"version", "9.0"}}, json{{"statuses", {200}}, {"body", "[1, 2]"}}, std::nullopt},
        {"time-out", {{"version", "9.0"}}, json{{"delay_ms", 7000}, {"times", 1}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site_->clear_faults();
        announce("windows", c.answer);
        // A fault is only put on the version endpoint's path, never on a file.
        if (!c.fault.is_null()) {
            json fault = c.fault;
            fault["path"] = "/api/launcher/version";
            site_->add_fault(fault);
        }
        // 1.5.0 is passed as the running version that each announced answer is compared with.
        auto got = check_launcher_update(self, "1.5.0");
        // Presence is compared first, so a missing or unexpected offer fails before its fields are
        // read.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? got->dump() : "null");
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

// Each change makes apply_launcher_update refuse before any download. There must be no progress
// message, no request on the file's path, and the running launcher must keep its bytes.
TEST_F(SelfUpdate, RefusalsDownloadNothing) {
    json file = release({{"name", "refus.exe"}, {"kind", "exe"}, {"size", 1000000}});
    const std::string path = "/launcher/files/refus.exe";
    struct Case {
        const char* name;
        std::function<void(LauncherSelf&, Json&)> change;
        std::string error;
    };
    // The pinned-key case uses a 32-byte key with no signature in the offer; each remaining case
    // changes the offer's url or digest instead.
    const std::vector<Case> cases{
        {"development run", [](LauncherSelf& s, Json&) { s.packaged = false; },
         "Pas un exe empaqueté : mets à jour depuis le site."},
        {"installed from the Linux package",
         [](LauncherSelf& s, Json&) {
             s.os_key = "linux";
             s.from_package = true;
         },
         "Launcher installé par le paquet : télécharge le nouveau paquet depuis le site."},
        {"macOS outside a bundle", [](LauncherSelf& s, Json&) { s.os_key = "macos"; },
         "Mise à jour automatique indisponible sur ce système : télécharge-la depuis le site."},
        {"pinned key, no signature", [](LauncherSelf& s, Json&) { s.public_key = std::string(32, 'k'); },
         "Signature de la mise à jour absente ou invalide : mise à jour refusée. (E-UPD-05)"},
        {"plain http",
         [](LauncherSelf&, Json& i) {
             std::string u = i["url"];
             i["url"] = "http://" + u.substr(8);
         },
         "Adresse de téléchargement invalide."},
        {"no digest", [](LauncherSelf&, Json& i) { i.erase("sha256"); },
         "Mise à jour impossible à vérifier (empreinte SHA-256 absente) : télécharge le launcher depuis le site."},
        {"null digest", [](LauncherSelf&, Json& i) { i["sha256"] = nullptr; },
         "Mise à jour impossible à vérifier (empreinte SHA-256 absente) : télécharge le launcher depuis le site."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherSelf self = windows_self();
        Json i = info(file);
        c.change(self, i);
        std::vector<std::string> said;
        Json result = apply_launcher_update(
            i, [&](const std::string& s) { said.push_back(s); }, self);
        EXPECT_EQ(result, (Json{{"ok", false}, {"error", c.error}}));
        EXPECT_TRUE(said.empty());
        // Zero requests on the file's path shows the refusal came before downloading.
        EXPECT_EQ(site().hits(path), 0);
        EXPECT_EQ(sandbox.read("app/NOVREL.exe"), "MZ ancien launcher");
    }
}

// What lies beside the executable after an attempt.
struct Folder {
    // Contents of each file beside the executable after an attempt; a field holds no value when
    // that file cannot be read.
    std::optional<std::string> exe, old_exe, new_exe, new_tmp, part;
};

Folder folder_of(const fs::path& exe) {
    auto read = [](const fs::path& p) { return read_file(p); };
    // The partial download's path: the new-exe path with .part appended.
    fs::path part = new_exe_path(exe);
    part += ".part";
    return {read(exe), read(old_exe_path(exe)), read(new_exe_path(exe)), read(new_tmp_path(exe)), read(part)};
}

TEST_F(SelfUpdate, SwapOutcomes) {
    const std::string before = "MZ ancien launcher";
    // The two sizes bracket the updater's lower limit: 1000000 bytes is accepted, and 999999 is
    // refused as too small.
    json exe_1m = release({{"name", "exact.exe"}, {"kind", "exe"}, {"size", 1000000}});
    json exe_short = release({{"name", "court.exe"}, {"kind", "exe"}, {"size", 999999}});
    // The program installed must be the bin/NOVREL.EXE member. The site lists its digest under
    // members by name, which is what the success check compares against.
    json zipped = release({{"name", "maj.zip"},
                           {"kind", "zip"},
                           {"members",
                            {{{"name", "LISEZMOI.txt"}, {"kind", "text"}, {"size", 300}},
                             {{"name", "bin/NOVREL.EXE"}, {"kind", "exe"}, {"size", 1100000}},
                             {{"name", "autre.exe"}, {"kind", "exe"}, {"size", 10}}}}});
    json zip_no_exe = release({{"name", "vide.zip"},
                               {"kind", "zip"},
                               {"members", {{{"name", "LISEZMOI.txt"}, {"kind", "text"}, {"size", 1000100}}}}});
    // Named like a program but holding text, so the check on the content refuses it.
    json text = release({{"name", "texte.exe"}, {"kind", "text"}, {"size", 1000000}});

    struct Case {
        const char* name;
        json file;
        std::function<void(Json&)> change;  // of the information
        json fault;                         // on the file's path, or null
        std::string error;                  // empty: success
        std::optional<std::string> installed_sha256;
    };
    auto same = [](Json&) {};
    // The same digest in capitals must still match, so the comparison ignores the digest's letter
    // case.
    const std::string upper_digest = [&] {
        std::string d = exe_1m["sha256"];
        for (auto& ch : d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return d;
    }();
    const std::vector<Case> cases{
        {"exactly 1,000,000 bytes", exe_1m, same, nullptr, "", exe_1m["sha256"].get<std::string>()},
        {"digest in capitals", exe_1m, [&](Json& i) { i["sha256"] = upper_digest; }, nullptr, "",
         exe_1m["sha256"].get<std::string>()},
        {"ZIP with an .EXE member", zipped, same, nullptr, "", zipped["members"]["bin/NOVREL.EXE"].get<std::string>()},
        {"999,999 bytes", exe_short, same, nullptr, "Fichier téléchargé trop petit (999999 octets). (E-UPD-01)", {}},
        {"wrong digest",
         exe_1m,
         [](Json& i) { i["sha256"] = std::string(64, 'a'); },
         nullptr,
         "Empreinte SHA-256 différente : téléchargement corrompu. (E-UPD-02)",
         {}},
        {"ZIP without program", zip_no_exe, same, nullptr, "Archive sans exe. (E-UPD-03)", {}},
        {"no program at all",
         text,
         same,
         nullptr,
         "Le fichier téléchargé n'est pas un programme Windows. (E-UPD-04)",
         {}},
        {"HTTP 404",
         exe_1m,
         same,
         json{{"statuses", {404}}},
         "Mise à jour impossible ici (HTTPError). Télécharge-la depuis le site.",
         {}},
        {"connection cut",
         exe_1m,
         same,
         json{{"cut_after", 300000}},
         "Mise à jour impossible ici (ReceiveError). Télécharge-la depuis le site.",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site_->clear_faults();
        // Each case starts from a fresh folder holding only the original launcher.
        fs::remove_all(sandbox.path("app"));
        started.clear();
        LauncherSelf self = windows_self();
        if (!c.fault.is_null()) {
            json fault = c.fault;
            // The fault path is the file's url minus the site's origin, e.g. origin plus
            // /launcher/files/exact.exe gives /launcher/files/exact.exe.
            fault["path"] = c.file["url"].get<std::string>().substr(site().origin().size());
            site_->add_fault(fault);
        }
        Json i = info(c.file);
        c.change(i);
        std::vector<std::string> said;
        Json result = apply_launcher_update(
            i, [&](const std::string& s) { said.push_back(s); }, self);
        Folder f = folder_of(self.executable);
        // Whatever the outcome, no new, temporary or partial file may stay beside the executable.
        EXPECT_FALSE(f.new_exe) << "the download stays behind";
        EXPECT_FALSE(f.new_tmp);
        EXPECT_FALSE(f.part);
        if (c.error.empty()) {
            ASSERT_EQ(result, (Json{{"ok", true}}));
            ASSERT_TRUE(f.exe);
            EXPECT_EQ(sha256_hex(*f.exe), *c.installed_sha256);
            // The previous launcher's bytes are kept under the old-exe name until the next start.
            EXPECT_EQ(f.old_exe, before);
            ASSERT_EQ(started.size(), 1u);
            // The relaunch gets the executable path as its only argument and runs from the
            // executable's folder.
            EXPECT_EQ(started[0].first, std::vector<std::string>{self.executable.string()});
            EXPECT_EQ(started[0].second, self.executable.parent_path());
            ASSERT_GE(said.size(), 4u);
            EXPECT_EQ(said.front(), "Téléchargement du launcher 1.6.0…");
            // The last three messages are the full progress line, installation and relaunch, in
            // that order.
            EXPECT_EQ(said[said.size() - 3], "Téléchargement du launcher… 100 %");
            EXPECT_EQ(said[said.size() - 2], "Installation…");
            EXPECT_EQ(said.back(), "Relance du launcher…");
            // The next start removes the previous launcher.
            nettoyer_ancien_exe(self);
            EXPECT_FALSE(fs::exists(old_exe_path(self.executable)));
            EXPECT_TRUE(fs::exists(self.executable));
        } else {
            EXPECT_EQ(result, (Json{{"ok", false}, {"error", c.error}}));
            // On any failure, the running launcher must be left as it was, with no old copy and no
            // relaunch.
            EXPECT_EQ(f.exe, before) << "the running launcher was touched";
            EXPECT_FALSE(f.old_exe);
            EXPECT_TRUE(started.empty());
        }
    }
}

TEST_F(SelfUpdate, WithoutContentLengthOnlyThreeLines) {
    json file = release({{"name", "flux.exe"}, {"kind", "exe"}, {"size", 1200000}});
    LauncherSelf self = windows_self();
    Json i = info(file);
    // The query asks the site to send the file without a Content-Length, so no percentage can be
    // computed and only the three fixed lines appear.
    i["url"] = i["url"].get<std::string>() + "?chunked=1";
    std::vector<std::string> said;
    EXPECT_EQ(apply_launcher_update(
                  i, [&](const std::string& s) { said.push_back(s); }, self),
              (Json{{"ok", true}}));
    EXPECT_EQ(said,
              (std::vector<std::string>{"Téléchargement du launcher 1.6.0…", "Installation…", "Relance du launcher…"}));
}

// An old-exe file left by an earlier update must be replaced by the current launcher, so the swap
// does not fail on an existing name.
TEST_F(SelfUpdate, LeftoverOldExeGoesBeforeTheSwap) {
    json file = release({{"name", "reste.exe"}, {"kind", "exe"}, {"size", 1000000}});
    LauncherSelf self = windows_self();
    sandbox.write("app/NOVREL.old.exe", "MZ launcher d'avant-hier");
    // A null progress callback is accepted.
    EXPECT_EQ(apply_launcher_update(info(file), nullptr, self), (Json{{"ok", true}}));
    EXPECT_EQ(sandbox.read("app/NOVREL.old.exe"), "MZ ancien launcher");
}

// First case: renaming the new program into place fails, and the original must stay with no old or
// new copy and no relaunch. Second case: the swap succeeds but the relaunch fails; the error is
// reported, yet the new program stays in place for the next start.
TEST_F(SelfUpdate, FailedRenameOrStartLeavesAWorkingLauncher) {
    json file = release({{"name", "bloque.exe"}, {"kind", "exe"}, {"size", 1000000}});
    {
        SCOPED_TRACE("rename of the new program fails");
        LauncherSelf self = windows_self();
        // Throws permission_denied only when the new program is renamed; every other rename goes
        // through normally.
        self.rename = [&](const fs::path& from, const fs::path& to) {
            if (from == new_exe_path(self.executable))
                throw fs::filesystem_error("rename", from, to, std::make_error_code(std::errc::permission_denied));
            fs::rename(from, to);
        };
        EXPECT_EQ(
            apply_launcher_update(info(file), nullptr, self),
            (Json{{"ok", false}, {"error", "Mise à jour impossible ici (OSError). Télécharge-la depuis le site."}}));
        Folder f = folder_of(self.executable);
        EXPECT_EQ(f.exe, "MZ ancien launcher");
        EXPECT_FALSE(f.old_exe);
        EXPECT_FALSE(f.new_exe);
        EXPECT_TRUE(started.empty());
    }
    {
        SCOPED_TRACE("the new launcher does not start");
        fs::remove_all(sandbox.path("app"));
        LauncherSelf self = windows_self();
        // Set on the fixture, so the hook of this LauncherSelf reports the start as failed.
        start_ok = false;
        EXPECT_EQ(
            apply_launcher_update(info(file), nullptr, self),
            (Json{{"ok", false}, {"error", "Mise à jour impossible ici (OSError). Télécharge-la depuis le site."}}));
        // Already in place: used at the next start.
        EXPECT_EQ(file_digest_hex(DigestKind::Sha256, self.executable), file["sha256"].get<std::string>());
        // The downloaded file was moved into place, so nothing stays under the new-exe name.
        EXPECT_FALSE(fs::exists(new_exe_path(self.executable)));
    }
}

// The Linux one-file launcher swaps itself as the Windows one does; with a
// pinned key only the key's signature of the downloaded bytes lets it in.
TEST_F(SelfUpdate, LinuxOneFileSwapChecksTheSignature) {
    const test::SigningKey key, other;
    json file = release({{"name", "novrel-launcher-1.6.0"}, {"kind", "exe"}, {"size", 1000000}});
    // The exact bytes the site serves for this release, read from its data folder, so they can be
    // signed below.
    const std::string bytes = *read_file(site().data_dir() / "launcher_files" / "novrel-launcher-1.6.0");
    std::string changed = bytes;
    // Flips one bit halfway through the 1000000 bytes, so this signature covers different bytes
    // than those served.
    changed[500000] ^= 0x01;
    // The literal is split because a hex escape takes every following hex digit: "\x7fELF" would
    // read \x7fE as one escape.
    const std::string before =
        "\x7f"
        "ELF ancien launcher";
    struct Case {
        const char* name;
        std::string public_key;
        std::optional<std::string> signature;  // Base64 in the answer
        bool ok;
    };
    // Without a pinned key, no signature is needed. With one, the signature must be present, valid
    // Base64 and made by that key over exactly the served bytes.
    const std::vector<Case> cases{
        {"no key pinned, no signature", "", std::nullopt, true},
        {"good signature", key.public_raw(), base64_encode(key.sign(bytes)), true},
        {"one byte changed", key.public_raw(), base64_encode(key.sign(changed)), false},
        {"other key", key.public_raw(), base64_encode(other.sign(bytes)), false},
        {"missing signature", key.public_raw(), std::nullopt, false},
        {"not Base64", key.public_raw(), "pas une signature", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site_->clear_faults();
        fs::remove_all(sandbox.path("app"));
        started.clear();
        LauncherSelf self = windows_self();
        self.os_key = "linux";
        self.executable = sandbox.write("app/novrel-launcher", before);
        // An empty string is the no-key-pinned case.
        self.public_key = c.public_key;
        Json i = info(file);
        if (c.signature) i["signature"] = *c.signature;
        Json result = apply_launcher_update(i, nullptr, self);
        // The paths the swap uses, read from the same LauncherSelf, so the checks look where the
        // update wrote.
        const SwapFiles files = swap_files(self);
        EXPECT_FALSE(fs::exists(files.fresh)) << "the download stays behind";
        if (c.ok) {
            ASSERT_EQ(result, (Json{{"ok", true}}));
            EXPECT_EQ(read_file(self.executable), bytes);
            EXPECT_EQ(read_file(files.old), before);
            // The swapped-in file must keep the owner's execute permission.
            EXPECT_NE(fs::status(self.executable).permissions() & fs::perms::owner_exec, fs::perms::none);
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0].first, std::vector<std::string>{self.executable.string()});
            nettoyer_ancien_exe(self);
            EXPECT_FALSE(fs::exists(files.old));
        } else {
            EXPECT_EQ(
                result,
                (Json{{"ok", false},
                      {"error", "Signature de la mise à jour absente ou invalide : mise à jour refusée. (E-UPD-05)"}}));
            EXPECT_EQ(read_file(self.executable), before) << "the running launcher was touched";
            EXPECT_FALSE(fs::exists(files.old));
            EXPECT_TRUE(started.empty());
        }
    }
}

// The website's signature travels with the offer; a launcher the package
// manager installed is pointed at the package instead.
TEST_F(SelfUpdate, OfferCarriesSignatureAndPackagePage) {
    // The signature in the site's answer passes through into the offer. A launcher installed from
    // a package also gets a paquet entry pointing at the site's /download/linux page.
    const std::string url = site().origin() + "/f";
    announce("linux", json{{"version", "1.6.0"}, {"url", url}, {"sha256", "ab"}, {"signature", "c2ln"}});
    LauncherSelf self = windows_self();
    self.os_key = "linux";
    EXPECT_EQ(check_launcher_update(self, "1.5.0"),
              (Json{{"version", "1.6.0"}, {"url", url}, {"sha256", "ab"}, {"notes", ""}, {"signature", "c2ln"}}));
    self.from_package = true;
    EXPECT_EQ(check_launcher_update(self, "1.5.0"), (Json{{"version", "1.6.0"},
                                                          {"url", url},
                                                          {"sha256", "ab"},
                                                          {"notes", ""},
                                                          {"signature", "c2ln"},
                                                          {"paquet", site().origin() + "/download/linux"}}));
}

// The bridge: the offer kept, the single-operation flag, the exit after success.
TEST_F(SelfUpdate, BridgeOperations) {
    using webapp::ApiAccess;
    // Drives check_update and apply_update through the bridge, with the self-description and the
    // exit hook swapped in; exits counts calls to that hook.
    json file = release({{"name", "pont.exe"}, {"kind", "exe"}, {"size", 1000000}});
    const std::string path = "/launcher/files/pont.exe";
    const json offer{{"version", "1.6.0"}, {"url", file["url"]}, {"sha256", file["sha256"]}, {"notes", "Nouveautés"}};
    webapp::Api api(config::Paths::under(sandbox.path("data")), system_clock(), test::hosts_at(site().origin()));
    auto sink = std::make_shared<test::RecordingSink>();
    api.set_window(sink, nullptr);
    ApiAccess::set_self(api, windows_self());
    auto exits = std::make_shared<std::atomic<int>>(0);
    ApiAccess::set_exit(api, [exits] { ++*exits; });

    announce("windows", offer);
    EXPECT_EQ(api.invoke("check_update", nullptr), (Json{{"update", offer}}));

    // Claiming the flag stands in for a running operation. apply_update must then refuse without
    // touching the file's path.
    ASSERT_TRUE(ApiAccess::try_claim(api));  // a Play runs
    EXPECT_EQ(api.invoke("apply_update", nullptr),
              (Json{{"ok", false}, {"error", "Attends la fin de l'opération en cours."}}));
    EXPECT_EQ(site().hits(path), 0);
    ApiAccess::release(api);

    // With 1.5.0 announced, check_update gives no offer, apply_update reports none available, and
    // the flag is left free.
    announce("windows", json{{"version", "1.5.0"}});
    EXPECT_EQ(api.invoke("check_update", nullptr), (Json{{"update", nullptr}}));
    EXPECT_EQ(api.invoke("apply_update", nullptr), (Json{{"ok", false}, {"error", "Aucune mise à jour disponible."}}));
    EXPECT_FALSE(ApiAccess::busy(api));

    // No offer kept: the attempt asks the site again.
    announce("windows", offer);
    // The offer is fetched again, downloaded once and applied. Success keeps the flag set until
    // the process ends.
    EXPECT_EQ(api.invoke("apply_update", nullptr), (Json{{"ok", true}}));
    EXPECT_TRUE(ApiAccess::busy(api)) << "the flag stays until the process ends";
    EXPECT_EQ(site().hits(path), 1);
    // Status reaches the page as script calls starting with setStatus(; one must mention the
    // installation.
    auto scripts = sink->scripts();
    EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(), [](const std::string& s) {
        return s.rfind("setStatus(", 0) == 0 && s.find("Installation") != std::string::npos;
    }));
    // Hang guard only: the exit comes 0.8 s later.
    for (int i = 0; i < 1000 && *exits == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(*exits, 1);
}

// The macOS steps with stand-ins for ditto, xattr and open.
TEST_F(SelfUpdate, MacBundleSwap) {
    // Writes a shell script under bin/ with owner read, write and execute, and returns its path.
    auto script = [&](const char* name, const std::string& body) {
        fs::path p = sandbox.write(std::string("bin/") + name, "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    };
    const std::string log = sandbox.path("tools.log").string();
    LauncherSelf self = windows_self();
    self.os_key = "macos";
    self.packaged = false;  // a bundle updates itself, packaged flag or not
    sandbox.write("Applications/Novrel.app/Contents/MacOS/novrel", "ancien");
    self.app_bundle = sandbox.path("Applications/Novrel.app");
    fs::create_directories(self.temp_dir);
    self.ditto = script("ditto", "echo ditto \"$@\" >> " + log +
                                     "\nexec python3 -c 'import sys, zipfile; "
                                     "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \"$3\" \"$4\"");
    self.xattr = script("xattr", "echo xattr \"$@\" >> " + log);
    // This path is never run: the start hook only records it.
    self.open = "/usr/bin/open-stand-in";
    self.run = [](const std::vector<std::string>& argv) { return run_program(argv, {}, 60); };

    json bundle = release({{"name", "mac.zip"},
                           {"kind", "zip"},
                           {"members",
                            {{{"name", "Novrel.app/Contents/MacOS/novrel"}, {"kind", "exe"}, {"size", 1000000}},
                             {{"name", "Novrel.app/Contents/Info.plist"}, {"kind", "text"}, {"size", 100}}}}});
    // The bundle's binary must hold the new member's bytes, with the previous bundle kept at
    // old_app_path. The quarantine attribute must be removed recursively, the app relaunched with
    // open -n, the temp folder emptied, and the old bundle removed by the cleanup.
    EXPECT_EQ(apply_launcher_update(info(bundle), nullptr, self), (Json{{"ok", true}}));
    const fs::path app = *self.app_bundle;
    EXPECT_EQ(file_digest_hex(DigestKind::Sha256, app / "Contents/MacOS/novrel"),
              bundle["members"]["Novrel.app/Contents/MacOS/novrel"].get<std::string>());
    EXPECT_EQ(read_file(old_app_path(app) / "Contents/MacOS/novrel"), "ancien");
    EXPECT_EQ(
        read_file(sandbox.path("tools.log")).value_or("").find("xattr -dr com.apple.quarantine " + app.string()) !=
            std::string::npos,
        true);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, (std::vector<std::string>{"/usr/bin/open-stand-in", "-n", app.string()}));
    // Checked after the first update and again after the refused one below.
    EXPECT_TRUE(fs::is_empty(self.temp_dir)) << "the temporary folder stays";
    nettoyer_ancien_exe(self);
    EXPECT_FALSE(fs::exists(old_app_path(app)));

    // An archive without an .app folder is refused with E-UPD-03, and the installed bundle stays
    // in place.
    json no_app = release({{"name", "sans-app.zip"},
                           {"kind", "zip"},
                           {"members", {{{"name", "novrel"}, {"kind", "exe"}, {"size", 1000000}}}}});
    EXPECT_EQ(apply_launcher_update(info(no_app), nullptr, self),
              (Json{{"ok", false}, {"error", "Archive sans application. (E-UPD-03)"}}));
    EXPECT_TRUE(fs::exists(app / "Contents/MacOS/novrel"));
    EXPECT_TRUE(fs::is_empty(self.temp_dir));
}

}  // namespace
}  // namespace novrel::updater
