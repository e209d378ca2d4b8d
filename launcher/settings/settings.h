// The player's settings: the map kept in "settings.json" in the data
// directory, and the typed value read through the table of keys.
// A module of its own because it protects the token through secret, which
// itself uses config.
#pragma once

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json.h"
#include "settings/settings_table.h"

namespace novrel::config {

// Keys, order and defaults of the settings map, from SETTINGS_TABLE
// ("graphics" is filled in at load).
const Json& DEFAULT_SETTINGS();

// The settings map with typed reads. The map keeps whatever it was given
// (values of any type, keys outside the table) so a load and a save change
// nothing; the table's conversion applies where a value is read.
class Settings {
public:
    // Every key of the table at its default.
    Settings();
    // `map` as it stands; std::invalid_argument when it is not an object.
    explicit Settings(Json map);

    // The map itself: what is saved, and what the report shows.
    const Json& map() const { return map_; }
    // The stored value, or the table's default when the map lacks the key
    // (null for a key outside the table).
    const Json& stored(std::string_view key) const;
    void put(std::string_view key, Json value);

    // A key of the table read by its kind. A whole number is clamped where
    // its bounds say so, and throws std::invalid_argument when the stored
    // value is not one; a flag reads by its truth; a text that is neither
    // text nor a whole number reads as the default. Asking a key for a type
    // of another kind is std::logic_error.
    template <class T>
    T get(std::string_view key) const {
        if constexpr (std::is_same_v<T, bool>) {
            return flag(key);
        } else if constexpr (std::is_integral_v<T>) {
            long long n = whole(key);
            if (n > static_cast<long long>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
            if (n < static_cast<long long>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
            return static_cast<T>(n);
        } else {
            static_assert(std::is_same_v<T, std::string>, "bool, a whole number type or std::string");
            return text(key);
        }
    }

    long long ram_mb() const { return whole("ram_mb"); }
    long long res_w() const { return whole("res_w"); }
    long long res_h() const { return whole("res_h"); }
    bool auto_connect() const { return flag("auto_connect"); }
    bool fullscreen() const { return flag("fullscreen"); }
    bool keep_open() const { return flag("keep_open"); }
    bool shaders() const { return flag("shaders"); }
    std::string username() const { return text("username"); }
    std::string token() const { return text("token"); }
    std::string jvm_args() const { return text("jvm_args"); }
    std::string graphics() const { return text("graphics"); }
    std::string shader_pack() const { return text("shader_pack"); }
    std::string dh_distance() const { return text("dh_distance"); }
    std::string render_distance() const { return text("render_distance"); }
    std::string max_fps() const { return text("max_fps"); }

    bool operator==(const Settings&) const = default;

private:
    long long whole(std::string_view key) const;
    bool flag(std::string_view key) const;
    std::string text(std::string_view key) const;

    Json map_;
};

// The settings map; never fails. A missing, damaged, non-object or
// BOM-prefixed file gives the defaults, and the file is left as it is.
Json load_settings(const std::filesystem::path& settings_file);
// The same map with "token" as the file holds it (protected form), without
// asking the credential store: for a caller that must not wait on it.
Json load_settings_protected(const std::filesystem::path& settings_file);

// Writes the map whole with the token protected, through settings.json.tmp and
// an atomic rename, then restricts the file to its owner. Throws on failure,
// leaving the previous file intact.
void save_settings(const Json& settings, const std::filesystem::path& settings_file);
// The same with the token's protected form given (secret::protect done by the
// caller, outside its lock); the map's own "token" is not written.
void save_settings(const Json& settings, const std::filesystem::path& settings_file, const std::string& stored_token);

// The exact file text of `settings` (token as given, not protected).
std::string settings_text(const Json& settings);

}  // namespace novrel::config
