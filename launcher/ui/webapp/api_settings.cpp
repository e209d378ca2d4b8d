// set_opt: the page changes one setting; each key has its conversion and its
// accepted values, and an accepted value is saved at once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/text.h"
#include "log/log.h"
#include "settings/settings.h"
#include "ui/webapp/api.h"

namespace novrel::webapp {

namespace {

const log::Logger logger("novrel.ui");

using Accept = std::optional<Json> (*)(const Json&);

// Saturating, so a huge number still clamps to the top of its range.
long long saturate(double d) {
    if (d >= 9.2e18) return std::numeric_limits<long long>::max();
    if (d <= -9.2e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(d);
}

std::optional<long long> parse_decimal(std::string_view s) {
    s = trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    long long n = 0;
    constexpr long long cap = std::numeric_limits<long long>::max() / 10 - 9;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        if (n < cap) n = n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

// A number truncated toward zero, true/false as 1/0, or a text holding a
// whole decimal number; anything else cannot be converted.
std::optional<long long> to_whole(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(u);
    }
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return saturate(std::trunc(d));
    }
    if (v.is_string()) return parse_decimal(v.get_ref<const std::string&>());
    return std::nullopt;
}

bool truth(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_number()) return v.get<long long>() != 0;
    // Json::empty() is false for every text, so texts are tested apart.
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

std::optional<std::string> to_text(const Json& v) {
    if (v.is_string()) return utf8_replace_invalid(v.get_ref<const std::string&>());
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return std::nullopt;
}

template <long long Lo, long long Hi>
std::optional<Json> whole_clamped(const Json& v) {
    auto n = to_whole(v);
    if (!n) return std::nullopt;
    return Json(std::clamp(*n, Lo, Hi));
}

std::optional<Json> boolean(const Json& v) { return Json(truth(v)); }

std::optional<Json> graphics(const Json& v) {
    if (v.is_string() && config::one_of(config::GRAPHICS_LEVELS, v.get<std::string>())) return v;
    return std::nullopt;
}

std::optional<Json> shader_pack(const Json& v) {
    auto t = to_text(v);
    if (!t) return std::nullopt;
    auto s = first_chars(std::move(*t), 200);
    if (s.empty() || s == "none" || ends_with_ci(s, ".zip")) return Json(s);
    return std::nullopt;
}

template <const auto& Set>
std::optional<Json> text_in(const Json& v) {
    auto t = to_text(v);
    if (t && config::one_of(Set, *t)) return Json(*t);
    return std::nullopt;
}

std::optional<Json> free_text(const Json& v) {
    auto t = to_text(v);
    if (!t) return std::nullopt;
    return Json(first_chars(std::move(*t), 2000));
}

struct Rule {
    std::string_view key;
    Accept accept;
};

// Keys of the settings table not listed here take free text.
constexpr Rule RULES[] = {
    {"ram_mb", whole_clamped<2048, 32768>},
    {"res_w", whole_clamped<640, 7680>},
    {"res_h", whole_clamped<640, 7680>},
    {"shaders", boolean},
    {"keep_open", boolean},
    {"fullscreen", boolean},
    {"auto_connect", boolean},
    {"graphics", graphics},
    {"shader_pack", shader_pack},
    {"dh_distance", text_in<config::DH_DISTANCES>},
    {"render_distance", text_in<config::RENDER_DISTANCES>},
    {"max_fps", text_in<config::MAX_FPS>},
};

Accept rule_for(std::string_view key) {
    for (const auto& r : RULES)
        if (r.key == key) return r.accept;
    return free_text;
}

}  // namespace

Json Api::set_opt(const Json& key, const Json& value) {
    const Json refused{{"ok", false}};
    if (!key.is_string()) return refused;
    const auto& name = key.get_ref<const std::string&>();
    // The sign-in owns these two; the page never sets them.
    if (name == "token" || name == "username" || !config::DEFAULT_SETTINGS().contains(name)) return refused;
    auto stored = rule_for(name)(value);
    if (!stored) return refused;

    // A failed save is not caught: the value stays in memory and the page's
    // call fails.
    _with_settings([&](Json& settings) {
        settings[name] = *stored;
        _save_settings_locked();
    });
    if (name == "shaders") logger.info("Shaders %s par le joueur", stored->get<bool>() ? "activés" : "désactivés");
    return Json{{"ok", true}, {"value", *stored}};
}

}  // namespace novrel::webapp
