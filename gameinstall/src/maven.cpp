/*
 * Parses a "group:artifact:version[:classifier][@extension]" coordinate and builds its repository
 * path and its version-less key. Every part is checked so that each can become a single folder or
 * file name.
 */
#include "gameinstall/maven.h"

#include <vector>

#include "gameinstall/errors.h"

namespace gameinstall {

namespace {

// Empty fields are kept: "a::b" gives "a", "" and "b", and a trailing separator gives a trailing
// empty field.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        out.emplace_back(s.substr(start, at == s.npos ? s.npos : at - start));
        if (at == s.npos) return out;
        start = at + 1;
    }
}

// One part becomes a folder or file name: it must not be able to climb out.
void check_part(std::string_view part, std::string_view name) {
    // "." or ".." alone, or any slash, backslash or NUL inside a part, could climb out of its
    // folder.
    if (part == "." || part == ".." || part.find('/') != part.npos || part.find('\\') != part.npos ||
        part.find('\0') != part.npos)
        throw UnsafePathError("unsafe Maven coordinate: \"" + std::string(name) + "\"");
}

}  // namespace

MavenCoordinate parse_maven(std::string_view name) {
    auto parts = split(name, ':');
    if (parts.size() < 3 || parts.size() > 4)
        throw InvalidMetadataError("bad Maven coordinate: \"" + std::string(name) + "\"");
    MavenCoordinate c;
    // Only the last part may carry "@extension"; without "@" the extension keeps the value
    // MavenCoordinate gives it.
    if (auto at = parts.back().find('@'); at != std::string::npos) {
        c.extension = parts.back().substr(at + 1);
        parts.back().resize(at);
    }
    c.group = parts[0];
    c.artifact = parts[1];
    c.version = parts[2];
    if (parts.size() == 4) c.classifier = parts[3];
    // An "@" with nothing after it leaves an empty extension and is rejected here.
    if (c.group.empty() || c.artifact.empty() || c.version.empty() || c.extension.empty() ||
        (parts.size() == 4 && c.classifier.empty()))
        throw InvalidMetadataError("bad Maven coordinate: \"" + std::string(name) + "\"");
    // Each dot-separated group segment must be non-empty, so "a..b" is rejected.
    for (const auto& g : split(c.group, '.')) {
        if (g.empty()) throw InvalidMetadataError("bad Maven coordinate: \"" + std::string(name) + "\"");
        check_part(g, name);
    }
    for (const auto* p : {&c.artifact, &c.version, &c.classifier, &c.extension}) check_part(*p, name);
    return c;
}

// "net.x:lib:1.0:natives@zip" gives "net/x/lib/1.0/lib-1.0-natives.zip".
std::string MavenCoordinate::path() const {
    std::string g = group;
    for (char& ch : g)
        if (ch == '.') ch = '/';
    std::string file = artifact + "-" + version;
    if (!classifier.empty()) file += "-" + classifier;
    file += "." + extension;
    return g + "/" + artifact + "/" + version + "/" + file;
}

// The key leaves out the version and extension: "net.x:lib:1.0:natives" gives "net.x:lib:natives".
std::string MavenCoordinate::key() const {
    std::string k = group + ":" + artifact;
    if (!classifier.empty()) k += ":" + classifier;
    return k;
}

}  // namespace gameinstall
