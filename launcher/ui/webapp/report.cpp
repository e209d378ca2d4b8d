/*
 * Builds the French support report and saves and copies it. build_report formats settings as
 * stored, adds the last error with its diagnosis when one is given, then the tails of the launcher
 * and game logs. Every free-text part that may carry the game token passes through mask_game_token
 * first: the decisive line, the error detail and both log tails. copy_report writes the file with
 * platform line breaks while the clipboard and the returned JSON keep "\n".
 */
#include "ui/webapp/report.h"

#include <vector>

#include "common/files.h"
#include "common/path_text.h"
#include "common/text.h"
#include "log/log.h"
#include "settings/settings.h"

namespace novrel::webapp {

namespace {

// The same six characters the C locale treats as white space; any of them ends a masked token.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A settings value as stored: texts unchanged, numbers in decimal, booleans
// as "True" / "False".
std::string value_text(const config::Settings& settings, const char* key) {
    // Reads the raw stored value, so the report shows what is saved rather than an interpreted
    // setting.
    const Json& v = settings.stored(key);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    // A missing value gives an empty text, which or_default below turns into its fallback.
    if (v.is_null()) return {};
    // Numbers and any other kind are dumped as JSON; for example 4096 gives "4096".
    return dump_json(v);
}

// For example an empty shader_pack shows as "auto" and empty jvm_args as "(aucun)".
std::string or_default(std::string value, const char* fallback) { return value.empty() ? fallback : value; }

std::string field(const Json& record, const char* key) {
    // A missing or non-string field gives an empty text, so a malformed record still yields its
    // line.
    return record.contains(key) && record[key].is_string() ? record[key].get<std::string>() : std::string();
}

}  // namespace

// Example: "java -Dnovrel.sas=abc x" becomes "java -Dnovrel.sas=*** x"; "-Dnovrel.sas= x", with an
// empty token, also becomes "-Dnovrel.sas=*** x".
std::string mask_game_token(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (true) {
        size_t at = text.find(SAS_PROPERTY, i);
        if (at == std::string_view::npos) break;
        out.append(text.substr(i, at - i)).append(SAS_PROPERTY).append("***");
        // Skips the token itself, up to the next blank or the end of the text, so none of it is
        // copied.
        i = at + SAS_PROPERTY.size();
        while (i < text.size() && !is_blank(text[i])) ++i;
    }
    // The rest after the last match, or the whole text when there is none.
    out.append(text.substr(i));
    return out;
}

std::string build_report(const ReportPieces& p) {
    // Wraps the settings map only to read the shaders flag; every other value goes through
    // value_text.
    const config::Settings s(p.settings);
    std::vector<std::string> lines;
    lines.push_back("NOVREL Launcher v" + p.version + " — rapport du " + p.now);
    lines.push_back("Système : " + p.os_name + " " + p.os_release + " (" + p.os_machine + ") — " + p.runtime);
    lines.push_back(
        "RAM machine : " + std::to_string(p.ram_mb) + " Mo — RAM jeu : " + value_text(s, "ram_mb") +
        " Mo — Résolution : " + value_text(s, "res_w") + "x" + value_text(s, "res_h") +
        " — Plein écran : " + value_text(s, "fullscreen") + " — Shaders : " + (s.shaders() ? "ACTIVÉS" : "désactivés") +
        " — Graphismes : " + value_text(s, "graphics") +
        " / pack : " + or_default(value_text(s, "shader_pack"), "auto") + " / DH : " + value_text(s, "dh_distance") +
        " / rendu : " + value_text(s, "render_distance") + " / fps : " + value_text(s, "max_fps") +
        " — JVM : " + or_default(value_text(s, "jvm_args"), "(aucun)"));
    lines.push_back("Dossier : " + path_text(p.data_dir));
    lines.push_back("Forge cible : " + p.forge_version + " — installé : " + (p.installed ? "True" : "False"));
    if (p.last_error) {
        const Json& e = *p.last_error;
        lines.emplace_back();
        lines.push_back("Dernière erreur [" + field(e, "code") + "] " + field(e, "at") + " : " + field(e, "message"));
        // What the crash doctor read, for the staff: the kind, who is at fault, the deciding line.
        if (e.contains("diagnosis") && e["diagnosis"].is_object()) {
            const Json& d = e["diagnosis"];
            std::vector<std::string> culprits;
            if (d.contains("culprits") && d["culprits"].is_array())
                for (const auto& c : d["culprits"])
                    if (c.is_string()) culprits.push_back(c.get<std::string>());
            lines.push_back("Diagnostic : " + field(d, "kind") + " — " + field(d, "title") +
                            (culprits.empty() ? std::string() : " — en cause : " + join(culprits, ", ")));
            // The decisive line is added only when the diagnosis has a non-empty one.
            if (!field(d, "matched").empty())
                lines.push_back("Ligne décisive : " + mask_game_token(field(d, "matched")));
        }
        // A crash's detail is the end of the game log, which may carry the token too.
        lines.push_back(mask_game_token(field(e, "detail")));
    }
    lines.emplace_back();
    lines.push_back(format("---- launcher.log (%d dernières lignes) ----", REPORT_LOG_LINES));
    // Both log tails are masked as well, since the launch command may have been logged.
    lines.push_back(mask_game_token(log::tail(p.log_file, REPORT_LOG_LINES)));
    lines.emplace_back();
    lines.push_back(format("---- latest_launch.log (%d dernières lignes) ----", REPORT_GAME_LOG_LINES));
    lines.push_back(mask_game_token(log::tail(p.game_log_file, REPORT_GAME_LOG_LINES)));
    // Joined with "\n" only; platform line breaks are added only when the file is written.
    return join(lines, "\n");
}

Json copy_report(const std::string& report, const fs::path& report_file,
                 const std::function<bool(std::string_view)>& clipboard) {
    std::string file_text;
    // Turns each "\n" into EOL for the saved file only.
    for (char c : report) {
        if (c == '\n')
            file_text += EOL;
        else
            file_text += c;
    }
    // A failed write is swallowed, so the clipboard copy is still attempted and the page still
    // gets the text.
    try {
        write_file_atomic(report_file, file_text, std::nullopt, FileAccess::Private);
    } catch (const std::exception&) {
        // The page still gets the text to show; the clipboard may still work.
    }
    bool ok = clipboard(report);
    // "ok" reflects only the clipboard, not whether the file was written.
    return {{"ok", ok}, {"path", path_text(report_file)}, {"text", report}};
}

}  // namespace novrel::webapp
