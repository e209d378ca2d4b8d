// Maven coordinates "group:artifact:version[:classifier][@ext]" and the
// relative path of their file in a Maven-layout folder.
#pragma once

#include <string>
#include <string_view>

namespace gameinstall {

struct MavenCoordinate {
    std::string group;
    std::string artifact;
    std::string version;
    std::string classifier;  // empty when absent
    std::string extension = "jar";

    // "group/with/slashes/artifact/version/artifact-version[-classifier].ext"
    std::string path() const;
    // "group:artifact[:classifier]", the identity used to drop duplicates.
    std::string key() const;
};

// Throws InvalidMetadataError for a malformed coordinate and UnsafePathError
// for a part that could leave the libraries folder ("..", "/", "\\").
MavenCoordinate parse_maven(std::string_view name);

inline std::string maven_path(std::string_view name) { return parse_maven(name).path(); }

}  // namespace gameinstall
