// The website's modpack manifest through the sync plan: whatever the
// manifest names, no download lands and no deletion happens outside the game
// folder.
#include "fuzz_support.h"
#include "updater/sync_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace novrel;
    Json document = Json::parse(fuzz::bytes_of(data, size), nullptr, false);
    if (document.is_discarded()) return 0;

    const auto dir = fuzz::fresh_scratch();
    const auto paths = config::Paths::under(dir / "data");
    // A few files already there, so that the plan has something to keep or delete.
    for (const char* rel : {"mods/a.jar", "mods/b.jar", "shaderpacks/s.zip", "config/c.toml", "tacz/t.zip"})
        fuzz::write_bytes(paths.minecraft_dir / rel, rel);
    fuzz::write_bytes(dir / "outside.jar", "outside");

    try {
        const updater::Manifest manifest(std::move(document));
        updater::HashCache cache(paths.hash_cache_file);
        for (bool shaders : {false, true}) {
            const updater::Plan plan = updater::build_plan(manifest, cache, paths, {}, {}, shaders);
            for (const auto& [entry, dest] : plan.downloads)
                fuzz::require(fuzz::inside(dest, paths.minecraft_dir), "a download stays in the game folder");
            for (const auto& gone : plan.deletions)
                fuzz::require(fuzz::inside(gone, paths.minecraft_dir), "a deletion stays in the game folder");
        }
    } catch (const UpdateError&) {
        // The manifest's own refusal (not a manifest, bad entry): the sync stops there.
    }
    return 0;
}
