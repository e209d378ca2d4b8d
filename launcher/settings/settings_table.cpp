/*
 * Looks up keys in SETTINGS_TABLE by name and turns a value sent by the page into the stored form
 * for the key's kind. accept_from_page finds the key and refuses keys the page may not set. It
 * then converts the value through to_whole, truth or to_text, clamps numbers to the key's bounds,
 * and cuts texts before checking them against the key's choices or accepts function. level_number
 * reads the number of a bounded text key for the game files. Whole numbers saturate at the long
 * long limits instead of wrapping, since callers clamp them afterwards.
 */
#include "settings/settings_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "common/text.h"

namespace novrel::config {

namespace {

constexpr long long MAX_WHOLE = std::numeric_limits<long long>::max();
constexpr long long MIN_WHOLE = std::numeric_limits<long long>::min();

// Maps a double that is already cut toward zero onto long long, pinning anything at or beyond
// ±9.2e18 to the ends of the range so the cast stays in range; for example 1e19 gives MAX_WHOLE.
long long saturate(double d) {
    if (d >= 9.2e18) return MAX_WHOLE;
    if (d <= -9.2e18) return MIN_WHOLE;
    return static_cast<long long>(d);
}

// A list of choices, when present, is the only test and takes precedence over accepts; otherwise a
// key without accepts takes any text.
bool accepted_text(const SettingKey& key, const std::string& text) {
    if (!key.choices.empty()) return std::find(key.choices.begin(), key.choices.end(), text) != key.choices.end();
    return !key.accepts || key.accepts(text);
}

}  // namespace

// A string_view fallback is copied into a std::string before it is wrapped in Json.
Json SettingKey::default_value() const {
    return std::visit(
        [](auto v) {
            if constexpr (std::is_same_v<decltype(v), std::string_view>)
                return Json(std::string(v));
            else
                return Json(v);
        },
        fallback);
}

bool shader_pack_name(std::string_view name) { return name.empty() || name == "none" || ends_with_ci(name, ".zip"); }

// Linear scan in table order; the first key with that name wins, and an unknown name gives
// nullptr.
const SettingKey* find_setting(std::string_view name) {
    for (const auto& key : SETTINGS_TABLE)
        if (key.name == name) return &key;
    return nullptr;
}

const SettingKey& setting(std::string_view name) {
    if (const SettingKey* key = find_setting(name)) return *key;
    throw std::logic_error("réglage inconnu : " + std::string(name));
}

std::optional<long long> parse_whole(std::string_view text) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign or a blank text is not a number.
    if (text.empty()) return std::nullopt;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Once n passes (MAX_WHOLE - 9) / 10 the next digit could overflow, so n stays at
        // MAX_WHOLE for every later digit; a negative result is therefore never below -MAX_WHOLE,
        // so "-99999999999999999999" gives -MAX_WHOLE.
        n = n > (MAX_WHOLE - 9) / 10 ? MAX_WHOLE : n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

std::optional<long long> to_whole(const Json& v) {
    // Booleans are tested before numbers. Unsigned values above MAX_WHOLE saturate. Floats are cut
    // toward zero, so 2.9 gives 2 and -2.9 gives -2, and NaN or infinity gives nothing.
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(MAX_WHOLE) ? MAX_WHOLE : static_cast<long long>(u);
    }
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return saturate(std::trunc(d));
    }
    if (v.is_string()) return parse_whole(v.get_ref<const std::string&>());
    return std::nullopt;
}

bool truth(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    // Both 0.0 and -0.0 read as false; any value that is not null, a boolean, a number or a text
    // falls through to Json::empty().
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_number()) return v.get<long long>() != 0;
    // Json::empty() is false for every text, so texts are tested apart.
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

std::optional<std::string> to_text(const Json& v) {
    if (v.is_string()) return utf8_replace_invalid(v.get_ref<const std::string&>());
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    // Booleans and floats give nothing, so 1.5 is refused rather than stored as text.
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    return std::nullopt;
}

std::optional<Json> accept_from_page(std::string_view name, const Json& value) {
    const SettingKey* key = find_setting(name);
    // An unknown name and a key with page_sets false both give nothing, the same answer as a
    // refused value.
    if (!key || !key->page_sets) return std::nullopt;
    switch (key->kind) {
        case Kind::Whole: {
            auto n = to_whole(value);
            if (!n) return std::nullopt;
            // For example, ram_mb sent 1000 stores 2048, its lower bound; a key without bounds
            // keeps the number as read.
            return Json(key->bounds ? std::clamp(*n, key->bounds->lo, key->bounds->hi) : *n);
        }
        case Kind::Flag:
            return Json(truth(value));
        case Kind::Text: {
            auto text = to_text(value);
            if (!text) return std::nullopt;
            // The text is cut before the choice or accepts check, so the check applies to the
            // stored form.
            if (key->max_chars) *text = first_chars(*text, key->max_chars);
            if (!accepted_text(*key, *text)) return std::nullopt;
            return Json(std::move(*text));
        }
    }
    // Reached only for a Kind value outside the three cases.
    return std::nullopt;
}

std::optional<long long> level_number(std::string_view name, std::string_view text) {
    const SettingKey& key = setting(name);
    // An unknown name or a key without bounds is a programming error and throws. For max_fps,
    // "500" gives 260 and "auto" gives nothing.
    if (!key.bounds) throw std::logic_error("réglage sans bornes : " + std::string(name));
    if (text.empty() || text == "auto") return std::nullopt;
    auto n = parse_whole(text);
    if (!n) return std::nullopt;
    return std::clamp(*n, key.bounds->lo, key.bounds->hi);
}

}  // namespace novrel::config
