// The vendor's Java runtimes: the runtime index, a component's manifest and
// its install under <game dir>/runtime/<component>/<platform>/<component>.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gameinstall/context.h"
#include "gameinstall/plan.h"

namespace gameinstall {

namespace fs = std::filesystem;

// The runtime's home folder (holds bin/, lib/, ...).
fs::path runtime_home(const fs::path& game_dir, std::string_view component, std::string_view platform);

// Path of the Java executable inside a home for a platform
// ("bin/java", "bin/javaw.exe", "jre.bundle/Contents/Home/bin/java").
fs::path java_relative_path(std::string_view platform);

// The Java executable of an installed component, or nothing. A component
// counts as installed only once an install has finished: its record file
// next to the home is written last, so a cut install is not taken for one.
std::optional<fs::path> java_executable(std::string_view component, const fs::path& game_dir,
                                        const Environment& env = current_environment());

// Fetches the runtime index, picks the component for runtime_platform(env),
// fetches its manifest and installs every folder, file (raw, or lzma then
// decompressed; both checked by SHA-1) and link, with execute bits. Files
// already present with the right SHA-1 are kept. A path or link target that
// would leave the home raises UnsafePathError before anything is written;
// a component the index does not offer raises VersionNotFoundError.
void install_runtime(std::string_view component, const Context& ctx);
// The same worked out and not run: the index and the component's manifest
// are fetched now. Run on an installed component, it checks every file
// against the manifest (size and SHA-1) and fetches the damaged ones again.
Plan plan_runtime(std::string_view component, const Context& ctx);

// Decodes an .xz or legacy .lzma stream (liblzma auto-detect) from `src`
// into `dest`, returning the SHA-1 hex of the decoded bytes. Throws
// DownloadError on corrupt input.
std::string decompress_lzma_file(const fs::path& src, const fs::path& dest);

}  // namespace gameinstall
