/*
 * Decides whether metadata rules admit the running environment, and names the Java runtime
 * platform for an OS and architecture. rules_allow walks a rule list in order and asks os_matches
 * and features_match whether each rule applies. Each rule that applies sets the answer to its own
 * action, so the last matching rule wins. Malformed rules or JSON type errors become
 * InvalidMetadataError. runtime_platform returns an empty string for any combination it has no
 * name for.
 */
#include "gameinstall/rules.h"

#include <regex>

#include "gameinstall/errors.h"

namespace gameinstall {

namespace {

constexpr size_t MAX_OS_VERSION_PATTERN = 256;

// Every key present in "os" must match and a missing key matches anything. "version" is a regular
// expression searched in env.os_version; a pattern that is too long or will not compile counts as
// no match rather than an error.
bool os_matches(const novrel::Json& os, const Environment& env) {
    if (!os.is_object()) throw InvalidMetadataError("rule \"os\" is not an object");
    if (auto it = os.find("name"); it != os.end() && it->get<std::string>() != env.os_name) return false;
    if (auto it = os.find("arch"); it != os.end() && it->get<std::string>() != env.arch) return false;
    if (auto it = os.find("version"); it != os.end()) {
        const std::string pattern = it->get<std::string>();
        // The vendor's patterns are a few characters; std::regex recurses per
        // character and group, so a long one could exhaust the stack.
        if (pattern.size() > MAX_OS_VERSION_PATTERN) return false;
        try {
            // A search: the vendor's patterns carry their own anchors.
            if (!std::regex_search(env.os_version, std::regex(pattern))) return false;
        } catch (const std::regex_error&) {
            return false;
        }
    }
    return true;
}

// Each listed feature must equal whether env has it set to true, and a feature env does not know
// counts as false. So {"x": false} matches when env has no "x".
bool features_match(const novrel::Json& features, const Environment& env) {
    if (!features.is_object()) throw InvalidMetadataError("rule \"features\" is not an object");
    for (const auto& [name, wanted] : features.items()) {
        auto it = env.features.find(name);
        bool have = it != env.features.end() && it->second;
        if (have != wanted.get<bool>()) return false;
    }
    return true;
}

}  // namespace

// Null rules allow everything, but an empty list allows nothing, since allowed starts false.
// Example: [{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}] gives false on osx (the
// second rule overrides) and true on linux.
bool rules_allow(const novrel::Json& rules, const Environment& env) {
    if (rules.is_null()) return true;
    if (!rules.is_array()) throw InvalidMetadataError("\"rules\" is not a list");
    bool allowed = false;
    try {
        for (const auto& rule : rules) {
            if (!rule.is_object()) throw InvalidMetadataError("a rule is not an object");
            const std::string action = rule.at("action").get<std::string>();
            if (action != "allow" && action != "disallow")
                throw InvalidMetadataError("unknown rule action \"" + action + "\"");
            // A rule with neither "os" nor "features" matches every environment.
            bool match = true;
            if (auto it = rule.find("os"); it != rule.end()) match = os_matches(*it, env);
            // "features" is only looked at once "os" has matched, so a failed os test is never
            // overturned.
            if (match)
                if (auto it = rule.find("features"); it != rule.end()) match = features_match(*it, env);
            if (match) allowed = action == "allow";
        }
    } catch (const novrel::Json::exception& e) {
        throw InvalidMetadataError(std::string("bad rule: ") + e.what());
    }
    return allowed;
}

// Example: osx with x86_64 gives "mac-os", osx with arm64 gives "mac-os-arm64", linux with arm64
// gives "". A windows arch not listed falls through to "".
std::string runtime_platform(const Environment& env) {
    if (env.os_name == "linux") {
        if (env.arch == "x86_64") return "linux";
        if (env.arch == "x86") return "linux-i386";
        return "";
    }
    if (env.os_name == "osx") return env.arch == "arm64" ? "mac-os-arm64" : "mac-os";
    if (env.os_name == "windows") {
        if (env.arch == "x86_64") return "windows-x64";
        if (env.arch == "x86") return "windows-x86";
        if (env.arch == "arm64") return "windows-arm64";
    }
    return "";
}

}  // namespace gameinstall
