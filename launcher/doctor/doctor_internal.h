// The rule table and the small line parsing its rules share with the engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "doctor/doctor.h"

namespace novrel::doctor::detail {

// Longest line looked at around a hit: a longer line is cut, so no parse
// ever walks a whole megabyte line.
inline constexpr std::size_t MAX_LINE = 4096;

// A line of the evidence, [begin, end) without its break.
struct LineRef {
    std::size_t begin = 0;
    std::size_t end = 0;
};

LineRef line_at(std::string_view text, std::size_t pos);
bool next_line(std::string_view text, LineRef& line);
bool prev_line(std::string_view text, LineRef& line);
std::string_view view(std::string_view text, LineRef line);

// What a rule read from one hit.
struct Found {
    std::vector<std::string> culprits;
    std::vector<std::string> files;
    std::vector<std::string> details;
};

struct Hit {
    std::string_view text;  // the whole evidence
    LineRef line;           // the line holding the anchor
    std::string_view anchor;
};

// Reads one hit; false when the hit is not the failure the rule is about.
using Extract = bool (*)(const Hit& hit, Found& found);

struct Rule {
    Kind kind;
    std::vector<std::string_view> anchors;  // plain text, case as the game writes it
    Extract extract;
    std::string_view title;
    std::string_view advice;
    Action action;
};

// In priority order: the failure a support person acts on first comes first.
const std::vector<Rule>& rules();

// Title and advice of the kinds that no text rule gives.
struct Wording {
    std::string_view title;
    std::string_view advice;
};
Wording wording(Kind kind);

// A Windows exit code that says more than "non-zero".
struct ExitCodeMeaning {
    unsigned code;
    std::string_view title;
    std::string_view advice;
    Action action;
};
const ExitCodeMeaning* exit_code_meaning(int code);

}  // namespace novrel::doctor::detail
