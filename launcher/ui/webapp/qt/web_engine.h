// What the web engine takes from outside before it starts: the environment
// and the command line can open a debugging port that drives the page (and
// through it the bridge) from any local program. Only test and demo builds
// keep that door.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "novrel/build_settings.h"

namespace novrel::webapp {

// Test and demo builds: the ones that also take host overrides.
inline constexpr bool DEVTOOLS_ALLOWED = NOVREL_ALLOW_HOST_OVERRIDES;

struct EngineInputs {
    std::optional<std::string> remote_debugging;  // QTWEBENGINE_REMOTE_DEBUGGING
    std::optional<std::string> chromium_flags;    // QTWEBENGINE_CHROMIUM_FLAGS
    std::vector<std::string> args;                // the command line, program first

    bool operator==(const EngineInputs&) const = default;
};

// `given` as the engine may see it. Without `devtools`: no debugging port,
// Chromium switches from the environment only when they are graphics
// work-arounds, and nothing of the command line meant for the engine.
EngineInputs engine_inputs(EngineInputs given, bool devtools);

// Applies engine_inputs(…, DEVTOOLS_ALLOWED) to this process (environment,
// and argc/argv rewritten in place) and registers the page's scheme. Runs
// before the QApplication is created.
void prepare_web_engine(int& argc, char** argv);

}  // namespace novrel::webapp
