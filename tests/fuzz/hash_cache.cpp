// The hash cache file: whatever it holds, loading keeps the well-formed
// entries, and what the cache writes reads back as the same cache.
#include "updater/hash_cache.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace novrel;
    const auto dir = fuzz::fresh_scratch();
    const auto file = dir / "hashes.json";
    fuzz::write_bytes(file, fuzz::bytes_of(data, size));

    updater::HashCache cache(file);
    const std::string text = cache.text();
    const size_t entries = cache.size();

    // A file hashed through the cache, then the cache saved and read again.
    fuzz::write_bytes(dir / "mods" / "a.jar", "A");
    (void)cache.sha1(dir / "mods" / "a.jar");
    cache.save();
    updater::HashCache again(file);
    fuzz::require(again.text() == cache.text(), "a saved cache reads back whole");
    fuzz::require(again.find(dir / "mods" / "a.jar") != nullptr, "the new entry was kept");

    const auto copy = dir / "copy.json";
    fuzz::write_bytes(copy, text);
    updater::HashCache reread(copy);
    fuzz::require(reread.size() == entries && reread.text() == text, "the loaded map's text is a fixed point");
    return 0;
}
