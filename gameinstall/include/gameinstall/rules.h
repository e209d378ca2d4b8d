// Rule evaluation of the vendor metadata. The operating system, architecture
// and features are values, so every platform's rules can be checked anywhere.
#pragma once

#include <map>
#include <string>

#include "common/json.h"

namespace gameinstall {

struct Environment {
    std::string os_name = "linux";         // the vendor's names: "linux", "windows", "osx"
    std::string arch = "x86_64";           // "x86_64", "x86" (32-bit), "arm64"
    std::string os_version;                // tested by "os.version" patterns
    std::map<std::string, bool> features;  // unknown features count as false
};

// The machine this program runs on (features empty).
Environment current_environment();

// True when an item with this "rules" value applies. A null or absent value
// means no rules: it applies. Otherwise the last matching rule decides and
// nothing matching means it does not apply.
bool rules_allow(const novrel::Json& rules, const Environment& env);

// The vendor's runtime platform key ("linux", "windows-x64", "mac-os-arm64",
// ...), empty when the vendor publishes no runtime for this machine.
std::string runtime_platform(const Environment& env);

}  // namespace gameinstall
