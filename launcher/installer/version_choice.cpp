// Which Forge version to install, and its installed-version id.
#include <regex>
#include <string>
#include <vector>

#include "common/text.h"
#include "config/config.h"
#include "gameinstall/loader.h"
#include "installer/installer.h"
#include "installer/installer_internal.h"

namespace novrel::installer {

namespace {

// A remote Forge version must match this in full.
const std::regex& FORGE_RE() {
    // std::regex's \d is ASCII only, which is what a version may hold.
    static const std::regex re(R"(^\d+\.\d+(?:\.\d+)?-\d+(?:\.\d+)+$)");
    return re;
}

constexpr size_t MAX_FORGE_VERSION_CHARS = 64;

}  // namespace

// Every run of decimal digits, in order, as a number (digits without
// leading zeros, so any length compares right).
std::vector<std::string> _forge_tuple(std::string_view version) {
    std::vector<std::string> out;
    for (size_t i = 0; i < version.size();) {
        if (version[i] < '0' || version[i] > '9') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < version.size() && version[j] >= '0' && version[j] <= '9') ++j;
        std::string_view run = version.substr(i, j - i);
        while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
        out.emplace_back(run);
        i = j;
    }
    return out;
}

// Element by element; a prefix is the smaller.
bool _tuple_less(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i].size() != b[i].size()) return a[i].size() < b[i].size();
        if (a[i] != b[i]) return a[i] < b[i];
    }
    return a.size() < b.size();
}

std::pair<std::string, std::string> _split(std::string_view version) {
    auto hyphen = version.find('-');
    if (hyphen == std::string_view::npos) return {std::string(version), std::string()};
    return {std::string(version.substr(0, hyphen)), std::string(version.substr(hyphen + 1))};
}

std::string forge_version(const Json& manifest) {
    if (manifest.is_object())
        if (auto it = manifest.find("forge_version"); it != manifest.end() && it->is_string())
            return forge_version_of(it->get_ref<const std::string&>());
    return forge_version_of("");
}

std::string forge_version_of(std::string_view announced) {
    const std::string builtin(config::FORGE_VERSION);
    const std::string candidate(trim(announced));
    // std::regex recurses once per character: a long text, which is no
    // version anyway, would exhaust the stack.
    if (candidate.empty() || candidate.size() > MAX_FORGE_VERSION_CHARS || !std::regex_match(candidate, FORGE_RE()))
        return builtin;
    if (_split(candidate).first != config::MC_VERSION) return builtin;
    if (!_tuple_less(_forge_tuple(builtin), _forge_tuple(candidate))) return builtin;
    return candidate;
}

std::string forge_version_id(const std::optional<std::string>& version) {
    auto [game, loader] = _split(version.value_or(std::string(config::FORGE_VERSION)));
    return gameinstall::loader_version_id(game, loader);
}

}  // namespace novrel::installer
