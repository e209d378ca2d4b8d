// The player's settings file as the launcher reads it at start: whatever the
// file holds, loading gives a map, every key of the table reads by its kind,
// and the file text of that map reads back as the same map.
#include <cstdlib>

#include "fuzz_support.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A "keyring:" token must not reach a real Secret Service.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/novrel-fuzz", 1);
    ::unsetenv("DISPLAY");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace novrel;
    const auto dir = fuzz::fresh_scratch();
    const auto file = dir / "settings.json";
    fuzz::write_bytes(file, fuzz::bytes_of(data, size));

    const Json map = config::load_settings(file);
    fuzz::require(map.is_object(), "the loaded settings are an object");
    const config::Settings settings(map);
    for (const auto& key : config::SETTINGS_TABLE) {
        try {
            switch (key.kind) {
                case config::Kind::Whole:
                    (void)settings.get<long long>(key.name);
                    break;
                case config::Kind::Flag:
                    (void)settings.get<bool>(key.name);
                    break;
                case config::Kind::Text:
                    (void)settings.get<std::string>(key.name);
                    break;
            }
        } catch (const std::invalid_argument&) {
            // A whole number stored as something else: the caller's to refuse.
        }
    }
    const std::string text = config::settings_text(map);
    fuzz::require(Json::parse(text) == map, "the settings text reads back as the same map");
    fuzz::require(fuzz::read_bytes(file) == fuzz::bytes_of(data, size), "loading leaves the file as it was");
    return 0;
}
