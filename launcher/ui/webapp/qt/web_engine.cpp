/*
 * Filters what reaches the web engine before it starts. engine_inputs decides which environment
 * values and command-line arguments survive. prepare_web_engine writes that result back into the
 * process environment and argv, then registers the page's scheme. When devtools are allowed,
 * everything passes through unchanged.
 */
#include "ui/webapp/qt/web_engine.h"

#include <QtGlobal>
#include <algorithm>
#include <array>
#include <sstream>
#include <string_view>

#include "ui/webapp/qt/page_scheme.h"

namespace novrel::webapp {

namespace {

// Switches a player may need on a broken graphics driver; none of them
// reaches the page or opens anything.
constexpr std::array<std::string_view, 3> GRAPHICS_SWITCHES{"--disable-gpu", "--disable-gpu-compositing",
                                                            "--ignore-gpu-blocklist"};
// Everything after it goes to Chromium.
constexpr std::string_view ENGINE_ARGS = "--webEngineArgs";
// Chromium switches that open the page to other programs, wherever they stand.
constexpr std::array<std::string_view, 3> DEBUGGING_SWITCHES{"--remote-debugging", "--auto-open-devtools",
                                                             "--remote-allow-origins"};

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Tells an unset variable from a set but empty one, so an empty value is restored as empty rather
// than removed.
std::optional<std::string> getenv_opt(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name).toStdString();
}

void setenv_opt(const char* name, const std::optional<std::string>& value) {
    if (value)
        qputenv(name, QByteArray::fromStdString(*value));
    else
        qunsetenv(name);
}

}  // namespace

EngineInputs engine_inputs(EngineInputs given, bool devtools) {
    if (devtools) return given;
    // kept starts empty, so remote_debugging stays absent and the debugging variable is dropped.
    EngineInputs kept;
    // Each whitespace-separated word survives only if it is a graphics switch, in its original
    // order: "--disable-gpu --foo" keeps "--disable-gpu". When no word survives, the variable ends
    // up unset.
    if (given.chromium_flags) {
        std::istringstream words(*given.chromium_flags);
        std::string word, flags;
        while (words >> word) {
            if (std::find(GRAPHICS_SWITCHES.begin(), GRAPHICS_SWITCHES.end(), word) == GRAPHICS_SWITCHES.end())
                continue;
            flags += (flags.empty() ? "" : " ") + word;
        }
        if (!flags.empty()) kept.chromium_flags = flags;
    }
    for (const auto& arg : given.args) {
        // The marker and everything after it are dropped. Debugging switches match by prefix, so a
        // switch with a suffix or value goes too.
        if (arg == ENGINE_ARGS) break;
        if (std::any_of(DEBUGGING_SWITCHES.begin(), DEBUGGING_SWITCHES.end(),
                        [&](std::string_view s) { return starts_with(arg, s); }))
            continue;
        kept.args.push_back(arg);
    }
    return kept;
}

void prepare_web_engine(int& argc, char** argv) {
    EngineInputs given{getenv_opt("QTWEBENGINE_REMOTE_DEBUGGING"), getenv_opt("QTWEBENGINE_CHROMIUM_FLAGS"),
                       std::vector<std::string>(argv, argv + argc)};
    EngineInputs kept = engine_inputs(given, DEVTOOLS_ALLOWED);
    // The environment and argv are touched only when something was dropped.
    if (kept != given) {
        setenv_opt("QTWEBENGINE_REMOTE_DEBUGGING", kept.remote_debugging);
        setenv_opt("QTWEBENGINE_CHROMIUM_FLAGS", kept.chromium_flags);
        // The kept arguments are a subsequence of argv: compact in place.
        int out = 0;
        // The kept arguments keep argv's order, so each argv entry equal to the next kept one
        // moves down. For example, [prog, --auto-open-devtools, -x] with kept [prog, -x] becomes
        // [prog, -x].
        for (int in = 0; in < argc && out < static_cast<int>(kept.args.size()); ++in)
            if (kept.args[static_cast<size_t>(out)] == argv[in]) argv[out++] = argv[in];
        argc = out;
        // argc only shrank, so argv[argc] is still inside the array main received and can take the
        // closing null.
        argv[argc] = nullptr;
    }
    register_page_scheme();
}

}  // namespace novrel::webapp
