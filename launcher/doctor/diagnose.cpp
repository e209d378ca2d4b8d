// The engine: every rule's anchors searched in every piece of evidence, the
// hits read by their rule, the most actionable kind kept.
#include <algorithm>
#include <functional>

#include "common/text.h"
#include "doctor/doctor_internal.h"

namespace novrel::doctor {

using namespace detail;

namespace {

// Hits read per anchor and evidence: enough for every dependency of a
// block, and a log repeating one line a million times costs no more.
constexpr int MAX_HITS = 16;
// Each merged list (culprits, files, details) keeps at most MAX_ITEMS entries, and each shown
// string keeps at most MAX_SHOWN characters.
constexpr std::size_t MAX_ITEMS = 8;
constexpr std::size_t MAX_SHOWN = 300;

// Trims, replaces invalid UTF-8, then cuts to MAX_SHOWN. This is how `matched` and `source` end up
// valid UTF-8 whatever the evidence's encoding.
std::string clean(std::string_view s) { return first_chars(utf8_replace_invalid(trim(s)), MAX_SHOWN); }

// Items are appended in order, cleaned first. Empty ones and ones equal to an entry already held,
// compared after cleaning, are skipped. Once the list holds MAX_ITEMS, later hits add nothing, so
// the earliest evidence fills the lists.
void merge(std::vector<std::string>& into, const std::vector<std::string>& items) {
    for (const auto& item : items) {
        if (into.size() >= MAX_ITEMS) return;
        std::string c = clean(item);
        if (!c.empty() && std::find(into.begin(), into.end(), c) == into.end()) into.push_back(std::move(c));
    }
}

// One per rule, gathered over all the evidence. `seen` is set by the first hit that the rule's
// reader accepted, and `matched` and `source` come from that hit alone.
struct Match {
    bool seen = false;
    Found found;
    std::string matched;
    std::string source;
};

// Used only for the "Stopping!" check on the tail of each piece of evidence.
bool contains(std::string_view text, std::string_view what) {
    return std::search(text.begin(), text.end(), std::boyer_moore_horspool_searcher(what.begin(), what.end())) !=
           text.end();
}

}  // namespace

namespace detail {

// Looks back and ahead at most MAX_LINE bytes from `pos`. For a hit at 10000 in a 20000-byte line
// with no break, lo is 5904, so the line runs from 5904 to 14096. The result may therefore start
// or end inside a longer line.
LineRef line_at(std::string_view text, std::size_t pos) {
    const std::size_t lo = pos > MAX_LINE ? pos - MAX_LINE : 0;
    const std::size_t back = text.substr(lo, pos - lo).rfind('\n');
    const std::size_t begin = back == std::string_view::npos ? lo : lo + back + 1;
    const std::size_t ahead = text.substr(pos, MAX_LINE).find('\n');
    const std::size_t end = ahead == std::string_view::npos ? std::min(text.size(), pos + MAX_LINE) : pos + ahead;
    return {begin, end};
}

// When the current line was cut short of its break, the break is searched for at most MAX_LINE
// further on. It answers false at the end of the text, when a break is the text's last byte, or
// when the break is too far.
bool next_line(std::string_view text, LineRef& line) {
    std::size_t nl = line.end;
    if (nl >= text.size()) return false;
    if (text[nl] != '\n') {
        // A line cut at MAX_LINE: its break is further on, or too far.
        const std::size_t ahead = text.substr(nl, MAX_LINE).find('\n');
        if (ahead == std::string_view::npos) return false;
        nl += ahead;
    }
    if (nl + 1 >= text.size()) return false;
    line = line_at(text, nl + 1);
    line.begin = nl + 1;
    return true;
}

// Only a line that starts right after a break has a previous one. A line whose start was cut by
// line_at stops the walk backwards. The previous line's start is itself searched for at most
// MAX_LINE back.
bool prev_line(std::string_view text, LineRef& line) {
    if (line.begin == 0 || text[line.begin - 1] != '\n') return false;
    const std::size_t end = line.begin - 1;
    const std::size_t lo = end > MAX_LINE ? end - MAX_LINE : 0;
    const std::size_t back = text.substr(lo, end - lo).rfind('\n');
    line = {back == std::string_view::npos ? lo : lo + back + 1, end};
    return true;
}

// Drops a trailing '\r', so lines written with Windows line endings compare and print like the
// others.
std::string_view view(std::string_view text, LineRef line) {
    std::string_view v = text.substr(line.begin, line.end - line.begin);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    return v;
}

}  // namespace detail

// An exit code of 0 answers "none" at once, whatever the evidence says.
Diagnosis diagnose(const std::vector<Evidence>& evidence, std::optional<int> exit_code) {
    Diagnosis d;
    const auto& table = rules();
    if (exit_code && *exit_code == 0) {
        d.kind = Kind::none;
        d.title = wording(Kind::none).title;
        d.advice = wording(Kind::none).advice;
        return d;
    }

    // Indexed like the rule table, so table order can be replayed below as priority.
    std::vector<Match> matches(table.size());
    for (const auto& piece : evidence) {
        const std::string_view text = piece.text;
        for (std::size_t r = 0; r < table.size(); ++r) {
            const Rule& rule = table[r];
            Match& match = matches[r];
            for (const std::string_view anchor : rule.anchors) {
                const std::boyer_moore_horspool_searcher searcher(anchor.begin(), anchor.end());
                auto from = text.begin();
                // Each anchor is read at most MAX_HITS times per piece of evidence. Hits the
                // rule's reader rejects still use up one of these tries.
                for (int hits = 0; hits < MAX_HITS; ++hits) {
                    const auto at = std::search(from, text.end(), searcher);
                    if (at == text.end()) break;
                    const Hit hit{text, line_at(text, static_cast<std::size_t>(at - text.begin())), anchor};
                    // The rest of this line holds nothing more for this anchor.
                    from = text.begin() + static_cast<std::ptrdiff_t>(std::max(hit.line.end, hit.line.begin + 1));
                    if (from > text.end()) from = text.end();
                    Found found;
                    // A rejected hit leaves `seen` unset, so the rule counts only once some hit
                    // has been accepted.
                    if (!rule.extract(hit, found)) continue;
                    // Evidence is read in the order given, so the decisive line comes from the
                    // earliest piece that holds an accepted hit.
                    if (!match.seen) {
                        match.seen = true;
                        match.matched = clean(view(text, hit.line));
                        match.source = clean(piece.name);
                    }
                    merge(match.found.culprits, found.culprits);
                    merge(match.found.files, found.files);
                    merge(match.found.details, found.details);
                }
            }
        }
    }

    // Looked up before the text rules are weighed, because a known code either joins `also` or
    // decides alone.
    const ExitCodeMeaning* meaning = exit_code ? exit_code_meaning(*exit_code) : nullptr;
    // The first rule that was seen, in table order, gives the kind and every field. Each later
    // rule of a different kind is added to `also` once, with its title.
    for (std::size_t r = 0; r < table.size(); ++r) {
        if (!matches[r].seen) continue;
        const Rule& rule = table[r];
        if (d.title.empty()) {
            d.kind = rule.kind;
            d.title = rule.title;
            d.advice = rule.advice;
            d.action = rule.action;
            d.culprits = matches[r].found.culprits;
            d.files = matches[r].found.files;
            d.details = matches[r].found.details;
            d.matched = matches[r].matched;
            d.source = matches[r].source;
        } else if (rule.kind != d.kind && std::find(d.also.begin(), d.also.end(), rule.kind) == d.also.end()) {
            d.also.push_back(rule.kind);
            d.also_titles.emplace_back(rule.title);
        }
    }
    // When a text rule decided, a known exit code only adds its title at the end of `also`.
    if (!d.title.empty()) {
        if (meaning) {
            d.also.push_back(Kind::exit_code_only);
            d.also_titles.emplace_back(meaning->title);
        }
    } else if (meaning) {
        d.kind = Kind::exit_code_only;
        d.title = meaning->title;
        d.advice = meaning->advice;
        d.action = meaning->action;
        d.culprits.push_back(format("0x%08X", static_cast<unsigned>(*exit_code)));
    } else {
        // A game closed normally says so on its last lines.
        bool stopped = false;
        // Looked for only when no exit code is known: a non-zero code that is not listed always
        // ends as unknown. Only the last 65536 bytes of each piece are searched.
        if (!exit_code)
            for (const auto& piece : evidence) {
                const std::string_view text = piece.text;
                stopped = stopped || contains(text.substr(text.size() > 65536 ? text.size() - 65536 : 0), "Stopping!");
            }
        d.kind = stopped ? Kind::none : Kind::unknown;
        d.title = wording(d.kind).title;
        d.advice = wording(d.kind).advice;
    }
    // The code is printed signed, so 3221225477 shows as -1073741819. Every detail then becomes
    // one more line of the advice, and this is where the text and JSON outputs show details.
    if (exit_code && *exit_code != 0) d.details.push_back(format("Code de sortie : %d", *exit_code));
    for (const auto& line : d.details) d.advice += "\n" + line;
    return d;
}

// These names are what the JSON's `kind` and `also` hold. The trailing return covers values
// outside the listed enumerators.
std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::none:
            return "none";
        case Kind::oom:
            return "oom";
        case Kind::heap_reserve:
            return "heap_reserve";
        case Kind::java_version:
            return "java_version";
        case Kind::missing_dependency:
            return "missing_dependency";
        case Kind::duplicate_mod:
            return "duplicate_mod";
        case Kind::extracted_jar:
            return "extracted_jar";
        case Kind::corrupt_jar:
            return "corrupt_jar";
        case Kind::mixin:
            return "mixin";
        case Kind::mod_load_crash:
            return "mod_load_crash";
        case Kind::suspected_mod:
            return "suspected_mod";
        case Kind::bad_config:
            return "bad_config";
        case Kind::graphics_driver:
            return "graphics_driver";
        case Kind::native_missing:
            return "native_missing";
        case Kind::ticking:
            return "ticking";
        case Kind::class_mismatch:
            return "class_mismatch";
        case Kind::incomplete_loader:
            return "incomplete_loader";
        case Kind::file_in_use:
            return "file_in_use";
        case Kind::exit_code_only:
            return "exit_code_only";
        case Kind::unknown:
            return "unknown";
    }
    return "unknown";
}

std::string_view action_name(Action action) {
    switch (action) {
        case Action::none:
            return "";
        case Action::reset_file:
            return "reset_file";
        case Action::repair:
            return "repair";
        case Action::memory:
            return "memory";
        case Action::disable_shaders:
            return "disable_shaders";
    }
    return "";
}

// Details reach this object only inside `advice`; `source` and `action` are not written.
Json to_json(const Diagnosis& d) {
    Json also = Json::array();
    for (Kind k : d.also) also.push_back(std::string(kind_name(k)));
    return Json{{"kind", std::string(kind_name(d.kind))},
                {"culprits", d.culprits},
                {"files", d.files},
                {"title", d.title},
                {"advice", d.advice},
                {"matched", d.matched},
                {"also", also}};
}

// The culprit and file lines appear only when not empty. The decisive line names its source in
// parentheses when known.
std::string to_text(const Diagnosis& d) {
    std::string out = "Diagnostic : " + d.title + "\n";
    if (!d.culprits.empty()) out += "En cause : " + join(d.culprits, ", ") + "\n";
    if (!d.files.empty()) out += "Fichiers : " + join(d.files, ", ") + "\n";
    out += "Conseil : " + d.advice + "\n";
    if (!d.matched.empty())
        out += "Ligne décisive" + (d.source.empty() ? std::string() : " (" + d.source + ")") + " : " + d.matched + "\n";
    if (!d.also_titles.empty()) out += "Autres causes possibles : " + join(d.also_titles, " ; ") + "\n";
    return out;
}

}  // namespace novrel::doctor
