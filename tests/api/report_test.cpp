/*
 * Checks the plain-text report a player can copy. It has header lines built from ReportPieces, an
 * optional block for the last error and its diagnosis, then the tails of the launcher and game
 * logs; copying it saves a file and fills the clipboard. Each test checks that the website token
 * from settings never appears and that any value after -Dnovrel.sas= shows as ***.
 * ReportTest::pieces gives one full set of inputs, which each test then varies.
 */
#include <gtest/gtest.h>

#include "common/text.h"
#include "support/sandbox.h"
#include "ui/webapp/report.h"

namespace novrel::webapp {

namespace {

class ReportTest : public test::SandboxTest {
protected:
    // The log paths point into the sandbox, but nothing creates those files, so unless a test
    // writes them both log sections stay empty.
    ReportPieces pieces() {
        ReportPieces p;
        p.version = "1.5.0";
        p.now = "2026-12-16 07:00:00";
        p.os_name = "Linux";
        p.os_release = "6.1.0";
        p.os_machine = "x86_64";
        p.runtime = "C++ libstdc++ (GCC 12.2.0)";
        p.ram_mb = 16000;
        p.settings = Json::parse(R"({"username": "Zoé", "token": "SECRET-WEBSITE-TOKEN", "ram_mb": 6144,
            "res_w": 1280, "res_h": 720, "fullscreen": false, "shaders": true, "graphics": "balanced",
            "shader_pack": "", "dh_distance": "auto", "render_distance": "12", "max_fps": "auto", "jvm_args": ""})");
        p.data_dir = sandbox.path("NOVREL");
        p.forge_version = "1.20.1-47.4.13";
        p.installed = true;
        p.log_file = sandbox.path("NOVREL/launcher.log");
        p.game_log_file = sandbox.path("NOVREL/latest_launch.log");
        return p;
    }
};

}  // namespace

TEST(MaskGameToken, EveryOccurrenceUpToTheNextBlank) {
    struct Case {
        std::string in, out;
    };
    // The mask replaces everything after the = up to the next space, tab, CR or LF, even an empty
    // value, and repeats for each occurrence; text without the marker is left alone.
    const std::vector<Case> cases = {
        {"java -Dnovrel.sas=abc.DEF-123 -jar x", "java -Dnovrel.sas=*** -jar x"},
        {"-Dnovrel.sas=abc", "-Dnovrel.sas=***"},
        {"a -Dnovrel.sas=x\tb\n-Dnovrel.sas=y\r\nc", "a -Dnovrel.sas=***\tb\n-Dnovrel.sas=***\r\nc"},
        {"-Dnovrel.sas= next", "-Dnovrel.sas=*** next"},
        {"no token here", "no token here"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_game_token(c.in), c.out) << c.in;
}

TEST_F(ReportTest, WithoutErrorAndWithoutLogs) {
    // Worked header: booleans print as False/True, shaders true as ACTIVÉS, an empty shader_pack
    // as auto and empty jvm_args as (aucun).
    std::string report = build_report(pieces());
    std::string dir = sandbox.path("NOVREL").string();
    EXPECT_EQ(report,
              "NOVREL Launcher v1.5.0 — rapport du 2026-12-16 07:00:00\n"
              "Système : Linux 6.1.0 (x86_64) — C++ libstdc++ (GCC 12.2.0)\n"
              "RAM machine : 16000 Mo — RAM jeu : 6144 Mo — Résolution : 1280x720 — Plein écran : False"
              " — Shaders : ACTIVÉS — Graphismes : balanced / pack : auto / DH : auto / rendu : 12 / fps : auto"
              " — JVM : (aucun)\n"
              "Dossier : " +
                  dir +
                  "\n"
                  "Forge cible : 1.20.1-47.4.13 — installé : True\n"
                  "\n"
                  "---- launcher.log (40 dernières lignes) ----\n"
                  "\n"
                  "\n"
                  "---- latest_launch.log (30 dernières lignes) ----\n");
    EXPECT_EQ(report.find("SECRET-WEBSITE-TOKEN"), std::string::npos);
}

TEST_F(ReportTest, SettingsVariants) {
    ReportPieces p = pieces();
    p.settings["shaders"] = false;
    p.settings["fullscreen"] = true;
    p.settings["shader_pack"] = "ComplementaryReimagined.zip";
    p.settings["jvm_args"] = "-XX:+UseZGC";
    p.installed = false;
    // lines[2] is the settings line and lines[4] the Forge line, so these indices rely on the
    // header keeping its five lines.
    auto lines = split_lines(build_report(p));
    EXPECT_NE(lines[2].find(" — Plein écran : True — Shaders : désactivés — "), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(" / pack : ComplementaryReimagined.zip / "), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(" — JVM : -XX:+UseZGC"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[4], "Forge cible : 1.20.1-47.4.13 — installé : False");
}

TEST_F(ReportTest, CrashBlockAndMaskedLogTails) {
    std::string launcher_log, game_log;
    // The launcher log has 50 numbered lines and then a command line carrying a token, 51 in all.
    for (int i = 1; i <= 50; ++i) launcher_log += "ligne " + std::to_string(i) + "\n";
    launcher_log += "Commande : java -Dnovrel.sas=tok-LAUNCHER-1 -cp x\n";
    // The game log uses CRLF endings, yet the expected lines below carry no trailing CR.
    for (int i = 1; i <= 35; ++i) game_log += "jeu " + std::to_string(i) + "\r\n";
    game_log += "JVM args: -Dnovrel.sas=tok-GAME-2 -Xmx6G\r\n";
    sandbox.write("NOVREL/launcher.log", launcher_log);
    sandbox.write("NOVREL/latest_launch.log", game_log);
    ReportPieces p = pieces();
    p.last_error = Json{{"code", "E-CRASH-01"},
                        {"message", "Le jeu a planté au démarrage (code 1)."},
                        {"detail", "jeu 34\nargs -Dnovrel.sas=tok-DETAIL-3"},
                        {"at", "2026-12-16 06:59:00"}};
    std::string report = build_report(p);
    for (const char* secret : {"tok-LAUNCHER-1", "tok-GAME-2", "tok-DETAIL-3", "SECRET-WEBSITE-TOKEN"})
        EXPECT_EQ(report.find(secret), std::string::npos) << secret;

    auto lines = split_lines(report);
    // With last_error set, a blank line, the heading, one line per detail line and another blank
    // line come before the log sections.
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Dernière erreur [E-CRASH-01] 2026-12-16 06:59:00 : Le jeu a planté au démarrage (code 1).");
    EXPECT_EQ(lines[7], "jeu 34");
    // A token in the detail is masked too.
    EXPECT_EQ(lines[8], "args -Dnovrel.sas=***");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], "---- launcher.log (40 dernières lignes) ----");
    EXPECT_EQ(lines[11], "ligne 12");  // the last 40 lines: 39 numbered ones and the command
    EXPECT_EQ(lines[50], "Commande : java -Dnovrel.sas=*** -cp x");
    EXPECT_EQ(lines[52], "---- latest_launch.log (30 dernières lignes) ----");
    // The last 30 game lines are jeu 7 through jeu 35 (29 lines) plus the token line.
    EXPECT_EQ(lines[53], "jeu 7");
    EXPECT_EQ(lines.back(), "JVM args: -Dnovrel.sas=*** -Xmx6G");
    EXPECT_EQ(lines.size(), 83u);
    // The report ends on the last log line, with no closing newline.
    EXPECT_NE(report.back(), '\n');
}

TEST_F(ReportTest, ACrashCarriesItsDiagnosisInTheErrorBlock) {
    ReportPieces p = pieces();
    p.last_error = Json{{"code", "E-CRASH-02"},
                        {"message", "Le jeu s'est arrêté avec une erreur (code 1)."},
                        {"detail", "fin du journal"},
                        {"at", "2026-12-17 09:30:00"},
                        {"diagnosis",
                         {{"kind", "missing_dependency"},
                          {"title", "Un mod a besoin d'un autre mod"},
                          {"culprits", {"geckolib", "citadel"}},
                          {"matched", "Missing or unsupported mandatory dependencies: -Dnovrel.sas=tok-LINE-4"}}}};
    const auto lines = split_lines(build_report(p));
    EXPECT_EQ(lines[6],
              "Dernière erreur [E-CRASH-02] 2026-12-17 09:30:00 : Le jeu s'est arrêté avec une erreur (code 1).");
    // A diagnosis adds two lines between the heading and the detail: the kind, the title and the
    // culprits joined with commas, then the matched line.
    EXPECT_EQ(lines[7],
              "Diagnostic : missing_dependency — Un mod a besoin d'un autre mod — en cause : geckolib, citadel");
    // The matched line goes through the same mask as the logs.
    EXPECT_EQ(lines[8], "Ligne décisive : Missing or unsupported mandatory dependencies: -Dnovrel.sas=***");
    EXPECT_EQ(lines[9], "fin du journal");
}

TEST_F(ReportTest, CopySavesWithPlatformBreaksAndAnswersTheText) {
    std::string report = "ligne 1\nligne — 2";
    std::string clipboard_got;
    fs::path file = sandbox.path("rapport.txt");
    // The clipboard writer is passed in. It receives the report with its \n breaks unchanged,
    // while the saved file uses the platform's EOL.
    Json r = copy_report(report, file, [&](std::string_view t) {
        clipboard_got = t;
        return true;
    });
    // A success returns the path and the full text along with ok.
    EXPECT_EQ(r, (Json{{"ok", true}, {"path", file.string()}, {"text", report}}));
    EXPECT_EQ(clipboard_got, report);
    EXPECT_EQ(sandbox.read("rapport.txt"), "ligne 1" + std::string(EOL) + "ligne — 2");

    // Neither the file nor the clipboard work: the text still comes back.
    fs::path unwritable = sandbox.path("rapport.txt/inside");
    r = copy_report(report, unwritable, [](std::string_view) { return false; });
    // ok is false only because both outputs failed; path and text still come back.
    EXPECT_EQ(r, (Json{{"ok", false}, {"path", unwritable.string()}, {"text", report}}));
}

}  // namespace novrel::webapp
