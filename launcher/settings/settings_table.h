// The one table of the player's settings: each key's default, how a value is
// read, and its bounds. The page's changes, the launch command, the game-file
// writers, the state object and the support report all read through it, so a
// key's limits are written once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "config/config.h"

namespace novrel::config {

// How a value is read, from the page or from the map.
enum class Kind {
    Whole,  // a number cut toward zero, true/false as 1/0, or decimal text
    Flag,   // true/false by the value's truth
    Text,   // a text as it is, a whole number as its digits
};

// Where a key's range applies. The page's value of a number key is always
// clamped before it is stored; only some keys are clamped again where used.
enum class Clamp {
    WhenSet,         // a hand-edited file's value is used as it stands
    WhenSetAndUsed,  // clamped from the page and again where used
    WhenUsed,        // a text key whose number is clamped where used ("auto" aside)
};

struct Bounds {
    long long lo;
    long long hi;
    Clamp clamp;
};

struct SettingKey {
    std::string_view name;
    Kind kind;
    std::variant<long long, bool, std::string_view> fallback;  // the default
    std::optional<Bounds> bounds = std::nullopt;
    std::span<const std::string_view> choices = {};  // Text: the only values the page may set
    bool (*accepts)(std::string_view) = nullptr;     // Text: the page's values, when not a list
    std::size_t max_chars = 0;                       // Text: the page's value is cut to this (0: never)
    bool only_true = false;                          // Flag: only the JSON value true reads as true
    bool page_sets = true;                           // false: the sign-in alone writes it
    bool page_sees = true;                           // false: never in the state object

    Json default_value() const;
};

// "" lets the level choose, "none" means no pack, otherwise a ".zip" name.
bool shader_pack_name(std::string_view name);

namespace keys {
constexpr SettingKey whole(std::string_view name, long long fallback, Bounds bounds) {
    return {.name = name, .kind = Kind::Whole, .fallback = fallback, .bounds = bounds};
}
constexpr SettingKey flag(std::string_view name, bool fallback, bool only_true = false) {
    return {.name = name, .kind = Kind::Flag, .fallback = fallback, .only_true = only_true};
}
constexpr SettingKey text(std::string_view name, std::string_view fallback, std::size_t max_chars,
                          bool (*accepts)(std::string_view) = nullptr) {
    return {.name = name, .kind = Kind::Text, .fallback = fallback, .accepts = accepts, .max_chars = max_chars};
}
constexpr SettingKey choice(std::string_view name, std::string_view fallback, std::span<const std::string_view> choices,
                            std::optional<Bounds> bounds = std::nullopt) {
    return {.name = name, .kind = Kind::Text, .fallback = fallback, .bounds = bounds, .choices = choices};
}
constexpr SettingKey sign_in(std::string_view name, bool page_sees) {
    return {
        .name = name, .kind = Kind::Text, .fallback = std::string_view(), .page_sets = false, .page_sees = page_sees};
}
}  // namespace keys

// Keys in the file's order. "graphics" is empty until loading picks the
// machine's level; "260" tops MAX_FPS because the writer's range ends there.
inline constexpr SettingKey SETTINGS_TABLE[] = {
    keys::whole("ram_mb", 4096, {2048, 32768, Clamp::WhenSetAndUsed}),
    keys::sign_in("username", true),
    keys::sign_in("token", false),
    keys::flag("auto_connect", true),
    keys::whole("res_w", 1280, {640, 7680, Clamp::WhenSet}),
    keys::whole("res_h", 720, {640, 7680, Clamp::WhenSet}),
    keys::flag("fullscreen", false),
    keys::text("jvm_args", "", 2000),
    keys::flag("keep_open", true),
    // Files from before 1.4.7 may hold anything there; only true turns shaders on.
    keys::flag("shaders", false, true),
    keys::choice("graphics", "", GRAPHICS_LEVELS),
    keys::text("shader_pack", "", 200, shader_pack_name),
    keys::choice("dh_distance", "auto", DH_DISTANCES, Bounds{16, 512, Clamp::WhenUsed}),
    keys::choice("render_distance", "auto", RENDER_DISTANCES, Bounds{2, 32, Clamp::WhenUsed}),
    keys::choice("max_fps", "auto", MAX_FPS, Bounds{10, 260, Clamp::WhenUsed}),
};

// The key of that name, or nothing.
const SettingKey* find_setting(std::string_view name);
// The key of that name; std::logic_error for a name outside the table.
const SettingKey& setting(std::string_view name);

// The names of the keys of one kind, in table order.
template <Kind K>
constexpr auto setting_names() {
    constexpr std::size_t n = [] {
        std::size_t count = 0;
        for (const auto& k : SETTINGS_TABLE) count += k.kind == K;
        return count;
    }();
    std::array<std::string_view, n> names{};
    std::size_t i = 0;
    for (const auto& k : SETTINGS_TABLE)
        if (k.kind == K) names[i++] = k.name;
    return names;
}

// ---- Conversions shared by every reader ----

// A decimal whole number, optionally signed, blanks around it allowed;
// saturated, since every use clamps it.
std::optional<long long> parse_whole(std::string_view text);
// Kind::Whole; nothing for a fraction in a text, letters, null, a list or an object.
std::optional<long long> to_whole(const Json& value);
// Kind::Flag: false, 0, the empty text, null and an empty list or object are false.
bool truth(const Json& value);
// Kind::Text: nothing for anything but a text or a whole number.
std::optional<std::string> to_text(const Json& value);

// The value the page may store for `key` (already converted, clamped and
// cut), or nothing when the key or the value is refused.
std::optional<Json> accept_from_page(std::string_view key, const Json& value);

// The number a game file gets for a text key with bounds (the distances and
// the frame cap): nothing for "", "auto" or a text that is not a whole
// number, otherwise the number clamped to the key's bounds.
std::optional<long long> level_number(std::string_view key, std::string_view text);

}  // namespace novrel::config
