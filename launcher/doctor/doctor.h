// The crash doctor: reads what the game left when it stopped (its output
// log, the crash report, the JVM's fatal-error file) and names, in French,
// what stopped it, the mod or file at fault and what to do.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace novrel::doctor {

namespace fs = std::filesystem;

// The kinds, by the names the staff's command line prints.
enum class Kind {
    none,
    oom,
    heap_reserve,
    java_version,
    missing_dependency,
    duplicate_mod,
    extracted_jar,
    corrupt_jar,
    mixin,
    mod_load_crash,
    suspected_mod,
    bad_config,
    graphics_driver,
    native_missing,
    ticking,
    class_mismatch,
    incomplete_loader,
    file_in_use,
    exit_code_only,
    unknown,
};
std::string_view kind_name(Kind kind);

// What the launcher can do about it from the crash panel.
enum class Action { none, reset_file, repair, memory, disable_shaders };
std::string_view action_name(Action action);

// One file the game left, as read (bounded).
struct Evidence {
    std::string name;  // shown to the staff: the file's name
    std::string text;  // bytes as found; any encoding
};

struct Diagnosis {
    Kind kind = Kind::unknown;
    std::string title;
    std::string advice;
    std::vector<std::string> culprits;  // mod ids, jar names, a Java release, a class
    std::vector<std::string> files;     // files named by the evidence
    std::vector<std::string> details;   // one French line each (a dependency, a position)
    std::string matched;                // the line that decided, valid UTF-8
    std::string source;                 // the evidence it came from
    Action action = Action::none;
    std::vector<Kind> also;  // other kinds that matched, most actionable first
    std::vector<std::string> also_titles;
};

// The most actionable reading of the evidence; `exit_code` when known
// (0 is a normal stop).
Diagnosis diagnose(const std::vector<Evidence>& evidence, std::optional<int> exit_code);

// The object of `--diagnose --json`: kind, culprits, files, title, advice, matched, also.
Json to_json(const Diagnosis& d);
// The same in French text, for the staff's terminal.
std::string to_text(const Diagnosis& d);

// ---- Evidence ----------------------------------------------------------------

// Most of a file the analysis reads: a log is read from its end, so the
// failure, which comes last, is always inside.
inline constexpr std::size_t EVIDENCE_MAX_BYTES = 3u << 20;

// The last `max_bytes` of a file (whole lines only when cut), or nothing.
std::optional<std::string> read_end(const fs::path& path, std::size_t max_bytes = EVIDENCE_MAX_BYTES);

// What the game left since `since`: the output log, the newest crash report,
// the game's own latest.log and the newest JVM fatal-error file of the game folder.
std::vector<Evidence> gather(const fs::path& game_dir, const fs::path& output_log, fs::file_time_type since);

// ---- Remedies ------------------------------------------------------------------

// The memory to give the game after a memory failure, in MiB: more after an
// exhausted heap, less when the machine could not reserve what was asked;
// never above what the machine can spare. Nothing when no change would help
// or the machine's memory is unknown.
std::optional<long long> recommended_ram_mb(Kind kind, long long current_mb, long long machine_mb);

// The configuration file named `name` by the evidence, found under `config_dir`
// (the name alone, or a path ending inside it); nothing when absent or outside.
std::optional<fs::path> find_config_file(const fs::path& config_dir, std::string_view name);

// Moves a file aside, keeping it as "<name>.<date-time>.bak" in its folder,
// so that the game or the next sync writes a fresh one. Gives the new path.
fs::path move_aside(const fs::path& file, std::string_view stamp);

}  // namespace novrel::doctor
