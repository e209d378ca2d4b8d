// The status ping over Windows sockets against the development site on
// Linux's loopback, and the clipboard through "clip".
#include <gtest/gtest.h>

#include "common/path_text.h"
#include "mcping/mcping.h"
#include "platform/desktop.h"
#include "ui/webapp/report.h"
#include "win_support.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

TEST(StatusPing, DevelopmentSiteAnswersOverWindowsSockets) {
    const auto port = wintest::env_text(L"NOVREL_STATUS_PORT");
    ASSERT_TRUE(port) << "run through tests/windows/wine-run with NOVREL_DEVSITE_BIN set";
    auto r = mcping::ping("127.0.0.1", std::stoi(*port), 10.0);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json::parse(R"({"online":true,"players":7,"max":50,"motd":"Ouvert à tous",
                                  "sample":["Zoé","Alex"]})"));
}

TEST(StatusPing, NoServerGivesAbsent) {
    // Port 1 on loopback: nothing listens there.
    EXPECT_FALSE(mcping::ping("127.0.0.1", 1, 2.0));
    EXPECT_FALSE(mcping::ping("nothing.invalid", 25565, 2.0));
}

class Clipboard : public wintest::SandboxTest {};

const std::string REPORT = "Rapport NOVREL\nDossier : C:\\Users\\Hélène Martin\nÉmoji : \xF0\x9F\x98\x80";

// The bytes "clip" reads: UTF-16LE without BOM, through standard input.
TEST_F(Clipboard, ClipGetsTheTextAsUtf16) {
    const fs::path bin = root / L"outils é";
    fs::create_directories(bin);
    fs::copy_file(wintest::program("fake_clip"), bin / "clip.exe");
    const fs::path out = root / L"presse-papiers.bin";
    wintest::ScopedEnv path(L"PATH", bin.wstring() + L";" + widen(wintest::env_text(L"PATH").value_or("")));
    wintest::ScopedEnv target(L"NOVREL_CLIP_OUT", out.wstring());
    ASSERT_TRUE(desktop::copy_text(REPORT));
    EXPECT_EQ(wintest::read_all(out), desktop::utf16le(REPORT));
}

// Without any "clip" the report is still saved and handed to the page, with
// the clipboard's failure in "ok".
TEST_F(Clipboard, SystemClipOrTheFallback) {
    const bool has_clip = fs::exists(L"C:\\windows\\system32\\clip.exe");
    const fs::path file = root / L"Hélène" / L"rapport.txt";
    fs::create_directories(file.parent_path());
    const Json r = webapp::copy_report(REPORT, file, [](std::string_view t) { return desktop::copy_text(t); });
    EXPECT_EQ(r["ok"], has_clip) << "clip.exe present: " << has_clip;
    EXPECT_EQ(r["text"], REPORT);
    EXPECT_EQ(r["path"], path_text(file));
    EXPECT_EQ(wintest::read_all(file),
              "Rapport NOVREL\r\nDossier : C:\\Users\\Hélène Martin\r\nÉmoji : \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace novrel
