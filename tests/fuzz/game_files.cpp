// The four game files the launcher writes into (oculus.properties,
// DistantHorizons.toml, options.txt, CustomSkinLoader.json), each starting
// from the same arbitrary text: the result reads again, every line or key the
// launcher does not own is left byte for byte, and a second write changes
// nothing.
#include <functional>
#include <set>

#include "common/text.h"
#include "fuzz_support.h"
#include "updater/game_files.h"

namespace {

namespace fs = std::filesystem;
using novrel::Json;
using novrel::updater::read_text_lf;
using novrel::updater::split_cr_lf;

// When read_text_lf gives no text, for example when the file is missing, this returns no lines, so
// `before` is empty.
std::vector<std::string> lines_of(const fs::path& file) {
    auto text = read_text_lf(file);
    return text ? split_cr_lf(*text) : std::vector<std::string>{};
}

// The lines whose key (`key_of`) is not one of `owned`, in order.
std::vector<std::string> others(const std::vector<std::string>& lines, const std::set<std::string>& owned,
                                const std::function<std::optional<std::string>(const std::string&)>& key_of) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        auto key = key_of(l);
        // Lines that have no key are kept along with lines whose key is not owned, so the
        // comparison covers every line the launcher must not touch.
        if (!key || !owned.count(*key)) out.push_back(l);
    }
    return out;
}

std::string trimmed(std::string_view s) { return std::string(novrel::trim(s)); }

void check_properties(const novrel::config::Paths& paths) {
    const fs::path file = paths.minecraft_dir / "config" / "oculus.properties";
    const auto before = lines_of(file);
    const Json packs = Json::array({Json{{"name", "ComplementaryUnbound.zip"}}});
    // apply_graphics returns true only when it changed the file. When it returns false there is
    // nothing to check.
    if (!novrel::updater::apply_graphics(paths, "ultra", packs, "", true)) return;
    // The key is the trimmed text before the first '='. A line with no '=' uses the whole trimmed
    // line as its key.
    auto key = [](const std::string& l) -> std::optional<std::string> {
        return trimmed(std::string_view(l).substr(0, l.find('=')));
    };
    const std::set<std::string> owned{"enableShaders", "shaderPack"};
    // If the file had no lines to begin with, there is nothing that had to be kept.
    if (!before.empty())
        novrel::fuzz::require(others(lines_of(file), owned, key) == others(before, owned, key),
                              "oculus.properties keeps the lines it does not own");
    // Calling again with the same arguments must report no change, so the write is idempotent.
    novrel::fuzz::require(!novrel::updater::apply_graphics(paths, "ultra", packs, "", true),
                          "oculus.properties: a second write changes nothing");
}

void check_toml(const novrel::config::Paths& paths) {
    const fs::path file = paths.minecraft_dir / "config" / "DistantHorizons.toml";
    const auto before = lines_of(file);
    if (!novrel::updater::apply_dh(paths, "64")) return;
    const auto after = lines_of(file);
    // The edit replaces a line in place and never adds or removes one, so the lines can be
    // compared by index.
    novrel::fuzz::require(after.size() == before.size(), "DistantHorizons.toml keeps its lines");
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] == before[i]) continue;
        ++changed;
        novrel::fuzz::require(trimmed(after[i]) == "lodChunkRenderDistanceRadius = 64",
                              "DistantHorizons.toml changes only its own key");
    }
    // Exactly one line may differ, because a key already set to 64 would have made apply_dh return
    // false above.
    novrel::fuzz::require(changed == 1, "DistantHorizons.toml changes one line");
    novrel::fuzz::require(!novrel::updater::apply_dh(paths, "64"),
                          "DistantHorizons.toml: a second write changes nothing");
}

void check_options(const novrel::config::Paths& paths) {
    const fs::path file = paths.minecraft_dir / "options.txt";
    const auto before = lines_of(file);
    if (!novrel::updater::apply_options(paths, "12", "120")) return;
    // The key is the untrimmed text before the first ':'. A line with no colon has no key and is
    // always kept as another line.
    auto key = [](const std::string& l) -> std::optional<std::string> {
        const auto colon = l.find(':');
        if (colon == std::string::npos) return std::nullopt;
        return l.substr(0, colon);
    };
    const std::set<std::string> owned{"renderDistance", "maxFps"};
    const auto after = lines_of(file);
    novrel::fuzz::require(others(after, owned, key) == others(before, owned, key),
                          "options.txt keeps the lines it does not own");
    // Both chosen values must appear as exact, whole lines.
    for (const char* line : {"renderDistance:12", "maxFps:120"})
        novrel::fuzz::require(std::find(after.begin(), after.end(), line) != after.end(),
                              "options.txt holds the chosen values");
    novrel::fuzz::require(!novrel::updater::apply_options(paths, "12", "120"),
                          "options.txt: a second write changes nothing");
}

void check_csl(const novrel::config::Paths& paths) {
    const fs::path file = paths.minecraft_dir / "CustomSkinLoader" / "CustomSkinLoader.json";
    const auto text = read_text_lf(file, true);
    // Parsing without exceptions gives a discarded value for bad JSON. That value is not an
    // object, so the key check below is skipped.
    Json before = text ? Json::parse(*text, nullptr, false) : Json();
    if (!novrel::updater::csl_config(paths, "https://site.example")) return;
    const auto written = read_text_lf(file, true);
    novrel::fuzz::require(written.has_value(), "CustomSkinLoader.json is UTF-8");
    const Json after = Json::parse(*written, nullptr, false);
    novrel::fuzz::require(after.is_object(), "CustomSkinLoader.json reads again as an object");
    // The unowned keys can only be compared when the original file held a JSON object.
    if (before.is_object()) {
        const std::set<std::string> owned{"loadlist", "enableDynamicSkull", "enableTransparentSkin",
                                          "forceLoadAllTextures"};
        for (const auto& [key, value] : before.items()) {
            if (owned.count(key)) continue;
            novrel::fuzz::require(after.contains(key) && after[key] == value,
                                  "CustomSkinLoader.json keeps the keys it does not own");
        }
    }
    novrel::fuzz::require(!novrel::updater::csl_config(paths, "https://site.example"),
                          "CustomSkinLoader.json: a second write changes nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    namespace fuzz = novrel::fuzz;
    // fresh_scratch empties the folder, so each input starts with only the four files written
    // below.
    const auto dir = fuzz::fresh_scratch();
    const auto paths = novrel::config::Paths::under(dir / "data");
    const auto text = fuzz::bytes_of(data, size);
    // All four files get the same fuzz bytes, whatever format each one expects.
    for (const char* rel : {"config/oculus.properties", "config/DistantHorizons.toml", "options.txt",
                            "CustomSkinLoader/CustomSkinLoader.json"})
        fuzz::write_bytes(paths.minecraft_dir / rel, text);
    // The four checks touch separate files, so running one does not change what the next one
    // reads.
    check_properties(paths);
    check_toml(paths);
    check_options(paths);
    check_csl(paths);
    return 0;
}
