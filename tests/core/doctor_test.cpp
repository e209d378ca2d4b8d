// The crash doctor on excerpts of what Forge 1.18 to 1.20 and the JVM write
// when the game stops: the kind, the culprit, the order between kinds, very
// large logs, bytes that are not UTF-8, and the remedies.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/text.h"
#include "doctor/command_line.h"
#include "doctor/doctor.h"
#include "support/sandbox.h"
#include "updater/game_files.h"

namespace novrel::doctor {
namespace {

// Fixtures sit in the crash subfolder of the directory given by NOVREL_TEST_DATA_DIR, and every
// name passed to evidence_of is looked up there.
const fs::path CRASH_DATA = fs::path(NOVREL_TEST_DATA_DIR) / "crash";

// Reads the fixture through read_end, the same bounded tail reader the huge-log test checks. A
// missing fixture records a non-fatal failure and yields empty text, so the table loop goes on and
// still reports every other row.
Evidence evidence_of(const std::string& name) {
    auto text = read_end(CRASH_DATA / name);
    if (!text) ADD_FAILURE() << "missing fixture tests/data/crash/" << name;
    return {name, text.value_or("")};
}

// Gives each test that writes files its own fresh sandbox directory.
class DoctorFiles : public test::SandboxTest {};

// Returns the front element, or "" for an empty vector, so a row can expect "no culprit" as an
// empty string instead of indexing into nothing.
std::string first(const std::vector<std::string>& items) { return items.empty() ? "" : items.front(); }

// Each row feeds one fixture and one exit code to diagnose, then checks the kind, the first
// culprit, the first named file, and that both title and advice are filled in.
TEST(Doctor, EachExcerptGivesItsKindAndCulprit) {
    struct Case {
        const char* file;
        std::optional<int> exit_code;
        Kind kind;
        std::string culprit;  // the first one, "" when the evidence names none
        std::string named;    // the first file named, "" when none
    };
    // The silent.log rows show that the exit code alone decides when the text holds nothing.
    // -1073741819 and -805306369 give exit_code_only with the code in hex as culprit, 1 gives
    // unknown, and 0 gives none. normal_stop.log with no code at all also gives none.
    const std::vector<Case> cases = {
        {"oom_heap.log", 1, Kind::oom, "", ""},
        {"heap_reserve.log", 1, Kind::heap_reserve, "", ""},
        {"java_version.log", 1, Kind::java_version, "Java 21", ""},
        {"missing_dependency_1201.log", 1, Kind::missing_dependency, "geckolib", ""},
        {"missing_dependency_118.log", 1, Kind::missing_dependency, "balm", ""},
        {"duplicate_mod.log", 1, Kind::duplicate_mod, "jei", "jei-1.20.1-forge-15.2.0.27.jar"},
        {"extracted_jar.log", 1, Kind::extracted_jar, "create-1.20.1-0.5.1.f", "create-1.20.1-0.5.1.f"},
        {"corrupt_jar_module.log", 1, Kind::corrupt_jar, "sophisticatedcore-1.20.1-0.5.107.jar",
         "sophisticatedcore-1.20.1-0.5.107.jar"},
        {"corrupt_jar_zip.log", 1, Kind::corrupt_jar, "waystones-forge-1.20-14.1.3.jar",
         "waystones-forge-1.20-14.1.3.jar"},
        {"mixin_apply.log", 1, Kind::mixin, "immersive_armors", "immersive_armors.mixins.json"},
        {"mixin_config.log", 1, Kind::mixin, "epicfight", "mixins.epicfight.json"},
        {"mod_load_caught.log", 1, Kind::mod_load_crash, "alexsmobs", ""},
        {"mod_load_instance.log", 1, Kind::mod_load_crash, "waystones", ""},
        {"crash-suspected.txt", 1, Kind::suspected_mod, "farmersdelight", ""},
        {"crash-mod-file.txt", 1, Kind::mod_load_crash, "supplementaries", "supplementaries-1.20-2.8.10.jar"},
        {"bad_config.log", 1, Kind::bad_config, "alexsmobs", "alexsmobs.toml"},
        {"bad_config_parsing.log", 1, Kind::bad_config, "", "jei-client.toml"},
        {"hs_err_pid12345.log", -1073741819, Kind::graphics_driver, "atio6axx.dll", "atio6axx.dll"},
        {"graphics_glfw.log", 1, Kind::graphics_driver, "", ""},
        {"native_missing.log", 1, Kind::native_missing, "lwjgl.dll", ""},
        {"native_missing_path.log", 1, Kind::native_missing, "lwjgl_opengl", ""},
        {"crash-ticking.txt", 1, Kind::ticking, "alexsmobs:crocodile", ""},
        {"crash-ticking-block.txt", 1, Kind::ticking, "create:mechanical_press", ""},
        {"class_mismatch.log", 1, Kind::class_mismatch, "software.bernie.geckolib.core.animatable.GeoAnimatable", ""},
        {"class_method.log", 1, Kind::class_mismatch, "net.minecraft.world.entity.LivingEntity", ""},
        {"incomplete_loader.log", 1, Kind::incomplete_loader, "cpw.mods.bootstraplauncher.BootstrapLauncher", ""},
        {"file_in_use.log", 1, Kind::file_in_use, "", "latest.log"},
        {"silent.log", -1073741819, Kind::exit_code_only, "0xC0000005", ""},
        {"silent.log", -805306369, Kind::exit_code_only, "0xCFFFFFFF", ""},
        {"silent.log", 1, Kind::unknown, "", ""},
        {"silent.log", 0, Kind::none, "", ""},
        {"normal_stop.log", std::nullopt, Kind::none, "", ""},
    };
    for (const auto& c : cases) {
        const Diagnosis d = diagnose({evidence_of(c.file)}, c.exit_code);
        // Labels each failure with the fixture and its exit code, or "-" when there is none, so a
        // failing row can be identified.
        const std::string what = std::string(c.file) + " " + (c.exit_code ? std::to_string(*c.exit_code) : "-");
        // Kinds are compared through kind_name so a failure prints readable names, followed by the
        // whole diagnosis as text.
        EXPECT_EQ(kind_name(d.kind), kind_name(c.kind)) << what << "\n" << to_text(d);
        EXPECT_EQ(first(d.culprits), c.culprit) << what;
        EXPECT_EQ(first(d.files), c.named) << what;
        EXPECT_FALSE(d.title.empty()) << what;
        EXPECT_FALSE(d.advice.empty()) << what;
        // A rule's decision always shows the line it read.
        if (c.kind != Kind::none && c.kind != Kind::unknown && c.kind != Kind::exit_code_only) {
            EXPECT_FALSE(d.matched.empty()) << what;
        }
    }
}

TEST(Doctor, TheDetailsNameEachDependencyAndThePosition) {
    // Both dependencies from the one log become culprits, in the order geckolib then citadel.
    // details[i] explains culprits[i], and the advice quotes that detail line word for word.
    const Diagnosis deps = diagnose({evidence_of("missing_dependency_1201.log")}, 1);
    EXPECT_EQ(deps.culprits, (std::vector<std::string>{"geckolib", "citadel"}));
    EXPECT_EQ(deps.details[0], "alexsmobs demande geckolib [4.2,) : absent");
    EXPECT_EQ(deps.details[1], "alexsmobs demande citadel [2.4.9,) : version 2.1.4 trouvée");
    EXPECT_NE(deps.advice.find("alexsmobs demande geckolib [4.2,) : absent"), std::string::npos);
    EXPECT_EQ(deps.action, Action::repair);

    // The two ticking reports give differently shaped positions in the advice: decimals separated
    // by commas for the entity, and integers in parentheses for the block.
    const Diagnosis entity = diagnose({evidence_of("crash-ticking.txt")}, 1);
    EXPECT_NE(entity.advice.find("Position : 152.50, 63.00, -871.23"), std::string::npos) << entity.advice;
    const Diagnosis block = diagnose({evidence_of("crash-ticking-block.txt")}, 1);
    EXPECT_NE(block.advice.find("Position : (-120,70,455)"), std::string::npos) << block.advice;

    const Diagnosis java = diagnose({evidence_of("java_version.log")}, 1);
    // The advice names the Java version together with the class file number it was read from.
    EXPECT_NE(java.advice.find("Java 21 (fichier de classe 65)"), std::string::npos) << java.advice;
}

TEST(Doctor, TheMostActionableKindWinsAndTheOthersFollow) {
    // two_kinds.log holds both a missing dependency and a mixin failure. missing_dependency is
    // chosen and mixin is only listed in also.
    const Diagnosis d = diagnose({evidence_of("two_kinds.log")}, 1);
    EXPECT_EQ(d.kind, Kind::missing_dependency);
    EXPECT_EQ(d.culprits, std::vector<std::string>{"architectury"});
    EXPECT_EQ(d.also, std::vector<Kind>{Kind::mixin});

    // Evidence of several files: the crash report's suspect comes after a
    // failure the log names more precisely, and a known exit code is listed too.
    const Diagnosis joined = diagnose({evidence_of("crash-suspected.txt"), evidence_of("bad_config.log")}, -1073741819);
    EXPECT_EQ(joined.kind, Kind::bad_config);
    EXPECT_EQ(joined.also, (std::vector<Kind>{Kind::suspected_mod, Kind::exit_code_only}));

    // The key order of the JSON is checked as well, and the expected order is not alphabetical.
    const Json json = to_json(d);
    std::vector<std::string> keys;
    for (const auto& [key, _] : json.items()) keys.push_back(key);
    // source, details and action are fields of Diagnosis that do not appear among these keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "culprits", "files", "title", "advice", "matched", "also"}));
    EXPECT_EQ(json["kind"], "missing_dependency");
    EXPECT_EQ(json["also"], Json::array({"mixin"}));
    // matched holds the whole deciding line, timestamp and logger name included, not just the part
    // a rule looked for.
    EXPECT_EQ(json["matched"],
              "[18:40:05] [main/ERROR] "
              "[net.minecraftforge.fml.loading.ModSorter/"
              "LOADING]: Missing or unsupported "
              "mandatory dependencies:");
}

TEST(Doctor, BytesThatAreNotUtf8AreReadAndNeverPassedOn) {
    // A French Windows writes Java's messages in its own code page; a cut
    // file may end inside a sequence.
    const std::string cp1252 =
        "java.nio.file.FileSystemException: C:\\Jeux\\mods\\caf\xe9.jar: Le "
        "processus ne peut pas acc\xe9"
        "der au "
        "fichier car ce fichier est utilis\xe9 par un autre processus\r\n";
    // Holds the bytes 0xff and 0xfe, a lone lead byte 0xc3, and a text that ends after two bytes
    // of a three-byte sequence.
    const std::string broken = "[main/ERROR]: Caught exception from Mod \xff\xfe (\xc3)\n\xe2\x82";
    // Evidence is built directly as name and text pairs, with no file on disk.
    const Diagnosis d = diagnose({{"a.log", cp1252}, {"b.log", broken}}, 1);
    EXPECT_EQ(d.kind, Kind::file_in_use);
    // The single cp1252 byte in the file name becomes U+FFFD (bytes EF BF BD). It is replaced, not
    // converted into the accented letter.
    EXPECT_EQ(first(d.files), "caf\xef\xbf\xbd.jar");
    EXPECT_TRUE(is_valid_utf8(d.matched));
    EXPECT_TRUE(is_valid_utf8(to_text(d)));
    // Serialising the JSON must not throw, even though the input bytes were invalid.
    EXPECT_NO_THROW(to_json(d).dump());
}

TEST_F(DoctorFiles, ReadsAHugeLogFromItsEndWithinItsBound) {
    // 50 MiB: a game that ran for hours, one absurd line of a megabyte made
    // of anchors, and the failure at the end.
    const fs::path log = sandbox.path("latest_launch.log");
    {
        // Binary mode writes "\n" unchanged, so sizes and line boundaries are exactly what the
        // loops build.
        std::ofstream out(log, std::ios::binary);
        // Each filler line carries fragments that look like the phrases the rules search for, yet
        // the expected outcome is still only geckolib.
        const std::string filler =
            "[12:00:00] [Server thread/INFO] [minecraft/MinecraftServer]: Zoé a "
            "rejoint la partie, ModID: , "
            "Mod ID: 'x' from\n";
        // Whole filler lines are added until the block reaches 1u << 20 = 1,048,576 bytes. Writing
        // it 50 times gives at least 50 MiB.
        std::string block;
        while (block.size() < (1u << 20)) block += filler;
        for (int i = 0; i < 50; ++i) out << block;
        // A single line of at least 1 MiB with no newline inside, again made of rule-like
        // fragments.
        std::string line;
        while (line.size() < (1u << 20)) line += "Caught exception from (((( Mod File: -- MOD ";
        out << line << "\n";
        // The real failure is the last few lines of the file.
        out << "[18:22:07] [main/ERROR] [ModSorter/LOADING]: Missing or "
               "unsupported mandatory dependencies:\n"
               "\tMod ID: 'geckolib', Requested by: 'alexsmobs', Expected range: "
               "'[4.2,)', Actual version: "
               "'[MISSING]'\n";
    }
    // 50u << 20 = 52,428,800 bytes, so the file is far larger than the bound before read_end reads
    // it.
    ASSERT_GE(fs::file_size(log), 50u << 20);
    const auto text = read_end(log);
    ASSERT_TRUE(text);
    EXPECT_LE(text->size(), EVIDENCE_MAX_BYTES);
    // rfind with position 0 can only match at index 0, so this is a prefix test. The kept text
    // starts on a filler line, which means the window reaches back past the whole megabyte line.
    EXPECT_EQ(text->rfind("[12:00:00] ", 0),
              0u);  // whole lines only: the cut one is dropped
    const Diagnosis d = diagnose({{"latest_launch.log", *text}}, 1);
    EXPECT_EQ(d.kind, Kind::missing_dependency);
    EXPECT_EQ(d.culprits, std::vector<std::string>{"geckolib"});
}

TEST_F(DoctorFiles, GathersWhatTheGameLeftSinceTheLaunch) {
    const fs::path game = sandbox.path("minecraft");
    // The two old files are backdated by two hours, so they fall before since and must be ignored.
    sandbox.write("minecraft/crash-reports/crash-old.txt", "Description: Ticking entity\n");
    sandbox.write("minecraft/hs_err_pid1.log", "# Problematic frame:\n# C  [nvoglv64.dll+0x10]\n");
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(game / "crash-reports/crash-old.txt", old_time);
    fs::last_write_time(game / "hs_err_pid1.log", old_time);
    // since is one minute ago, so only files written after this line count.
    const auto since = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    sandbox.write("minecraft/crash-reports/crash-new.txt", "Suspected Mod: \n\tCreate (create), Version: 0.5\n");
    sandbox.write("minecraft/logs/latest.log", "java.lang.OutOfMemoryError: Java heap space\n");
    sandbox.write("latest_launch.log", "[main/INFO]: lancement\n");

    const auto found = gather(game, sandbox.path("latest_launch.log"), since);
    std::vector<std::string> names;
    for (const auto& e : found) names.push_back(e.name);
    // The crash report comes first, then the launch log given by path, then the game's own log.
    // Neither backdated file is listed.
    EXPECT_EQ(names, (std::vector<std::string>{"crash-new.txt", "latest_launch.log", "latest.log"}));
    const Diagnosis d = diagnose(found, 1);
    // The heap error from latest.log wins over the suspect named in the new crash report. source
    // names the file whose line decided.
    EXPECT_EQ(d.kind, Kind::oom);
    EXPECT_EQ(d.also, std::vector<Kind>{Kind::suspected_mod});
    EXPECT_EQ(d.source, "latest.log");
}

TEST(Doctor, RecommendedMemoryStaysWithinTheMachine) {
    struct Case {
        Kind kind;
        long long current, machine;
        std::optional<long long> expected;
    };
    // Worked values: for oom, 4096 on a 16384 machine becomes 6144, and 8192 becomes 10240. For
    // heap_reserve, 8192 on 8192 becomes half the machine, 4096, while 4096 on 16384 drops to
    // 3072. With 6144 on an 8192 machine there is nothing higher to offer, so the answer is
    // nullopt.
    const std::vector<Case> cases = {
        {Kind::oom, 4096, 16384, 6144},         // more, 6 GiB at least
        {Kind::oom, 8192, 16384, 10240},        // 2 GiB more
        {Kind::oom, 6144, 8192, std::nullopt},  // 8 GiB machine: 6 GiB is all it can spare
        {Kind::oom, 4096, 8192, 6144},
        {Kind::oom, 4096, 0, std::nullopt},       // machine unknown: no guess
        {Kind::oom, 30720, 65536, 32768},         // the setting's own ceiling
        {Kind::heap_reserve, 8192, 8192, 4096},   // half the machine
        {Kind::heap_reserve, 4096, 16384, 3072},  // less than what failed
        {Kind::heap_reserve, 2048, 4096, std::nullopt},
        {Kind::exit_code_only, 12288, 16384, 8192},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recommended_ram_mb(c.kind, c.current, c.machine), c.expected)
            << kind_name(c.kind) << " " << c.current << " " << c.machine;
        // Every suggestion must lie between 2048 and the machine's memory minus 2048. On a 4096
        // machine that leaves only 2048, which is why the 2048/4096 heap_reserve row gets nothing.
        if (auto mb = recommended_ram_mb(c.kind, c.current, c.machine)) {
            EXPECT_LE(*mb, c.machine - 2048);
            EXPECT_GE(*mb, 2048);
        }
    }
}

TEST_F(DoctorFiles, FindsAndMovesAsideOnlyConfigFiles) {
    const fs::path config = sandbox.path("minecraft/config");
    sandbox.write("minecraft/config/alexsmobs.toml", "broken = \"\n");
    sandbox.write("minecraft/config/jei/jei-client.toml", "x\n");
    sandbox.write("minecraft/options.txt", "fov:0.5\n");
    // A file is found by its bare name, even inside a subfolder, and by a Windows absolute path
    // whose tail below config is kept. A ".." escape, files outside config, and absent files all
    // give nothing.
    EXPECT_EQ(find_config_file(config, "alexsmobs.toml"), config / "alexsmobs.toml");
    EXPECT_EQ(find_config_file(config, "C:\\Users\\Jean\\.novrel\\minecraft\\config\\jei\\jei-client.toml"),
              config / "jei" / "jei-client.toml");
    EXPECT_EQ(find_config_file(config, "jei-client.toml"), config / "jei" / "jei-client.toml");
    EXPECT_FALSE(find_config_file(config, "../options.txt"));
    EXPECT_FALSE(find_config_file(config, "options.txt"));
    EXPECT_FALSE(find_config_file(config, "absent.toml"));

    // The file is moved, not copied, to its name plus "." plus the stamp plus ".bak".
    const fs::path first_aside = move_aside(config / "alexsmobs.toml", "2026-12-17_093000");
    EXPECT_EQ(first_aside, config / "alexsmobs.toml.2026-12-17_093000.bak");
    EXPECT_EQ(sandbox.read("minecraft/config/alexsmobs.toml.2026-12-17_093000.bak"), "broken = \"\n");
    EXPECT_FALSE(fs::exists(config / "alexsmobs.toml"));
    // Twice in the same second: the first copy stays.
    sandbox.write("minecraft/config/alexsmobs.toml", "again\n");
    // When that name is taken, "-2" goes before ".bak", and the earlier backup is left untouched.
    EXPECT_EQ(move_aside(config / "alexsmobs.toml", "2026-12-17_093000"),
              config / "alexsmobs.toml.2026-12-17_093000-2.bak");
    EXPECT_EQ(sandbox.read("minecraft/config/alexsmobs.toml.2026-12-17_093000.bak"), "broken = \"\n");
}

TEST_F(DoctorFiles, AConfigMovedAsideComesBackFromItsWriter) {
    // Zeros where the text was: what a PC cut off while writing leaves.
    const auto paths = config::Paths::under(sandbox.path("NOVREL"));
    sandbox.write("NOVREL/minecraft/config/oculus.properties", std::string("\0\0\0\0", 4));
    // The log gives a path of another machine. Only the file name is used, since find_config_file
    // searches under the sandbox's config folder.
    const Diagnosis d = diagnose({{"latest.log", "Failed to load config file C:\\x\\config\\oculus.properties\n"}}, 1);
    ASSERT_EQ(d.kind, Kind::bad_config);
    const auto file = find_config_file(paths.minecraft_dir / "config", first(d.files));
    ASSERT_TRUE(file);
    const fs::path aside = move_aside(*file, "2026-12-17_093000");
    // apply_graphics must return the same properties path that was just moved aside, meaning it
    // wrote that file again.
    EXPECT_EQ(updater::apply_graphics(paths, "balanced", Json::array({{{"name", "MakeUp-Ultra.zip"}}}), "", true),
              *file);
    // The rewritten file has no NUL bytes, while the zeroed content survives only in the backup.
    EXPECT_EQ(sandbox.read("NOVREL/minecraft/config/oculus.properties").find('\0'), std::string::npos);
    EXPECT_EQ(sandbox.read("NOVREL/minecraft/config/oculus.properties.2026-12-17_093000.bak"),
              std::string("\0\0\0\0", 4));
    EXPECT_EQ(aside.filename(), "oculus.properties.2026-12-17_093000.bak");
}

TEST(Doctor, TheStaffsCommandLine) {
    const std::string deps = (CRASH_DATA / "missing_dependency_1201.log").string();
    const std::string silent = (CRASH_DATA / "silent.log").string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;  // a piece of what it prints
        std::string err;
    };
    // Success returns 0 and prints to out. Usage and reading errors return 2 and explain on err.
    // Each row checks only that its piece appears in the output.
    const std::vector<Case> cases = {
        {{deps},
         0,
         "Diagnostic : Un mod a besoin d'un autre mod\nEn cause : geckolib, "
         "citadel\n",
         ""},
        {{"--exit-code", "1", deps}, 0, "Ligne décisive (missing_dependency_1201.log) : [18:22:07] [main/ERROR]", ""},
        {{"--json", deps}, 0, "\"kind\": \"missing_dependency\"", ""},
        // Windows codes as the signed or the unsigned value.
        {{"--json", "--exit-code", "3221225477", silent}, 0, "\"culprits\": [\n    \"0xC0000005\"", ""},
        {{"--json", "--exit-code", "-1073741819", silent}, 0, "\"kind\": \"exit_code_only\"", ""},
        {{"--exit-code", "0", deps}, 0, "Diagnostic : Partie terminée", ""},
        {{}, 2, "", "Aucun fichier à lire."},
        {{"--exit-code", "x", deps}, 2, "", "Code de sortie invalide"},
        {{"--bavard", deps}, 2, "", "Option inconnue : --bavard"},
        {{"absent.log"}, 2, "", "Fichier illisible : absent.log"},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(diagnose_command(c.args, out, err), c.code) << join(c.args, " ");
        // An expected "" always matches, because find("") returns 0.
        EXPECT_NE(out.str().find(c.out), std::string::npos) << out.str();
        EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
    }
    std::ostringstream out, err;
    // Adding silent.log changes nothing: the culprits come from the dependency log alone, and also
    // stays empty.
    diagnose_command({"--json", deps, silent}, out, err);
    const Json j = Json::parse(out.str());
    EXPECT_EQ(j["culprits"], Json::array({"geckolib", "citadel"}));
    EXPECT_EQ(j["also"], Json::array());
}

}  // namespace
}  // namespace novrel::doctor
