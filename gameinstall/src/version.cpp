/*
 * Parses game version metadata and derives from it what an install needs. parse_json and
 * parse_download turn JSON into checked values and raise InvalidMetadataError on bad input.
 * load_version follows inheritsFrom chains on disk, merging each child over its parent.
 * resolve_libraries and resolve_arguments filter entries through rules_allow for the environment.
 * parse_asset_index streams the asset index through a SAX reader into a list of objects without
 * duplicates. The path helpers check names before joining them under game_dir.
 */
#include "gameinstall/version.h"

#include <cstdint>
#include <set>
#include <unordered_set>

#include "common/files.h"
#include "common/path_text.h"
#include "common/text.h"
#include "gameinstall/errors.h"
#include "gameinstall/maven.h"
#include "gameinstall/paths.h"
#include "metadata_util.h"

namespace gameinstall {

using novrel::Json;

namespace detail {

// Every JSON parse error becomes InvalidMetadataError tagged with `what`.
Json parse_json(std::string_view bytes, std::string_view what) {
    try {
        return novrel::parse_json_limited(bytes);
    } catch (const Json::exception& e) {
        throw InvalidMetadataError(std::string(what) + ": invalid JSON (" + e.what() + ")");
    }
}

// url defaults to empty. sha1 is lowercased and may be empty; otherwise it must be SHA-1 hex. size
// is optional, and null counts as absent, but it must be a non-negative integer, so 1.5 and -1 are
// refused.
Download parse_download(const Json& obj, std::string_view what) {
    if (!obj.is_object()) throw InvalidMetadataError(std::string(what) + ": download is not an object");
    Download d;
    try {
        d.url = obj.value("url", std::string());
        std::string sha1 = novrel::lower(obj.value("sha1", std::string()));
        if (!sha1.empty() && !is_sha1_hex(sha1))
            throw InvalidMetadataError(std::string(what) + ": bad SHA-1 \"" + sha1 + "\"");
        d.sha1 = std::move(sha1);
        if (auto it = obj.find("size"); it != obj.end() && !it->is_null()) {
            if (!it->is_number_integer() || it->get<std::int64_t>() < 0)
                throw InvalidMetadataError(std::string(what) + ": bad size");
            d.size = it->get<std::int64_t>();
        }
    } catch (const Json::exception& e) {
        throw InvalidMetadataError(std::string(what) + ": " + e.what());
    }
    return d;
}

std::string url_join(std::string_view base, std::string_view rel) {
    std::string out(base);
    while (!out.empty() && out.back() == '/') out.pop_back();
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    return out + "/" + std::string(rel);
}

}  // namespace detail

using detail::parse_download;
using detail::parse_json;

// Each entry needs "id" and "url"; "type" and "sha1" are optional, and sha1 is lowercased and
// checked when present.
std::vector<ManifestEntry> parse_manifest(std::string_view bytes) {
    Json doc = parse_json(bytes, "version manifest");
    std::vector<ManifestEntry> out;
    try {
        for (const auto& v : doc.at("versions")) {
            ManifestEntry e;
            e.id = v.at("id").get<std::string>();
            e.type = v.value("type", std::string());
            e.url = v.at("url").get<std::string>();
            e.sha1 = novrel::lower(v.value("sha1", std::string()));
            if (!e.sha1.empty() && !is_sha1_hex(e.sha1))
                throw InvalidMetadataError("version manifest: bad SHA-1 for " + e.id);
            out.push_back(std::move(e));
        }
    } catch (const Json::exception& e) {
        throw InvalidMetadataError(std::string("version manifest: ") + e.what());
    }
    return out;
}

// The document is accepted only when it is an object with a string "id".
Json parse_version_json(std::string_view bytes) {
    Json doc = parse_json(bytes, "version JSON");
    if (!doc.is_object() || !doc.contains("id") || !doc["id"].is_string())
        throw InvalidMetadataError("version JSON: no \"id\"");
    return doc;
}

// The child's keys overwrite the parent's, except for two keys. "libraries" puts the child's
// entries first and drops any parent entry whose Maven key the child already has. "arguments"
// appends each child list after the parent's list of the same kind: parent game [a,b] with child
// game [c] gives [a,b,c]. inheritsFrom never appears in the result.
Json merge_versions(const Json& child, const Json& parent) {
    Json out = parent;
    out.erase("inheritsFrom");
    for (const auto& [key, value] : child.items()) {
        if (key == "inheritsFrom") continue;
        if (key == "libraries") {
            // Child first; a parent entry the child already provides is dropped
            // so that two versions of one library never share the class path.
            Json libs = Json::array();
            std::set<std::string> taken;
            for (const auto& lib : value) {
                libs.push_back(lib);
                if (lib.contains("name")) {
                    try {
                        // A child name that cannot be parsed takes no key, so it shadows nothing
                        // in the parent.
                        taken.insert(parse_maven(lib["name"].get<std::string>()).key());
                    } catch (const std::exception&) {}
                }
            }
            for (const auto& lib : parent.value("libraries", Json::array())) {
                std::string k;
                try {
                    k = parse_maven(lib.at("name").get<std::string>()).key();
                } catch (const std::exception&) {}
                // A parent library whose name is missing or cannot be parsed is always kept.
                if (k.empty() || !taken.count(k)) libs.push_back(lib);
            }
            out["libraries"] = std::move(libs);
        } else if (key == "arguments" && value.is_object() && parent.contains("arguments") &&
                   parent["arguments"].is_object()) {
            Json args = parent["arguments"];
            for (const auto& [kind, list] : value.items()) {
                if (list.is_array() && args.contains(kind) && args[kind].is_array()) {
                    for (const auto& item : list) args[kind].push_back(item);
                } else {
                    // When the kind is new, or either side is not a list, the child's value
                    // replaces the parent's.
                    args[kind] = list;
                }
            }
            out["arguments"] = std::move(args);
        } else {
            out[key] = value;
        }
    }
    return out;
}

fs::path version_json_path(const fs::path& game_dir, std::string_view id) {
    check_plain_name(id);
    return game_dir / "versions" / novrel::path_from_text(id) / novrel::path_from_text(std::string(id) + ".json");
}

namespace {

// Each id goes into seen, so a repeat anywhere on the chain, such as A to B to A, throws. The
// parent chain is merged before this document is laid over it, so merges fold from the root
// ancestor down.
Json load_chain(const fs::path& game_dir, std::string_view id, std::set<std::string>& seen) {
    if (!seen.insert(std::string(id)).second)
        throw InvalidMetadataError("version " + std::string(id) + " inherits from itself");
    auto bytes = novrel::read_file(version_json_path(game_dir, id));
    if (!bytes) throw VersionNotFoundError("version " + std::string(id) + " is not installed");
    Json doc = parse_version_json(*bytes);
    // A non-string inheritsFrom is ignored and the document stands alone.
    if (auto it = doc.find("inheritsFrom"); it != doc.end() && it->is_string())
        return merge_versions(doc, load_chain(game_dir, it->get<std::string>(), seen));
    return doc;
}

}  // namespace

Json load_version(const fs::path& game_dir, std::string_view id) {
    std::set<std::string> seen;
    return load_chain(game_dir, id, seen);
}

namespace {

LibraryFile library_file(const Json& obj, std::string_view fallback_path, std::string_view what) {
    LibraryFile f;
    f.download = parse_download(obj, what);
    // A string "path" wins; otherwise the Maven path is used. safe_join is called only so that it
    // throws on an unsafe path.
    f.path =
        obj.contains("path") && obj["path"].is_string() ? obj["path"].get<std::string>() : std::string(fallback_path);
    safe_join("libraries", f.path);  // refuses "..", absolute paths and the like
    return f;
}

}  // namespace

// For each entry that rules_allow admits, the artifact comes from downloads.artifact. When there
// is neither "downloads" nor "natives", the artifact is built from the Maven path under the
// entry's "url" or libraries_url. The native comes from the classifier listed for env.os_name. An
// entry that ends with neither an artifact nor a native is dropped.
std::vector<Library> resolve_libraries(const Json& version, const Environment& env, std::string_view libraries_url) {
    std::vector<Library> out;
    auto it = version.find("libraries");
    if (it == version.end() || it->is_null()) return out;
    if (!it->is_array()) throw InvalidMetadataError("\"libraries\" is not a list");
    try {
        for (const auto& entry : *it) {
            if (!entry.is_object() || !entry.contains("name"))
                throw InvalidMetadataError("library entry without \"name\"");
            if (!rules_allow(entry.contains("rules") ? entry["rules"] : Json(), env)) continue;
            Library lib;
            lib.name = entry["name"].get<std::string>();
            MavenCoordinate coord = parse_maven(lib.name);
            const Json* downloads = entry.contains("downloads") ? &entry["downloads"] : nullptr;
            const Json* natives = entry.contains("natives") ? &entry["natives"] : nullptr;

            if (downloads && downloads->contains("artifact")) {
                lib.artifact = library_file((*downloads)["artifact"], coord.path(), lib.name);
            } else if (!downloads && !natives) {
                LibraryFile f;
                f.path = coord.path();
                std::string base = entry.value("url", std::string());
                f.download.url = detail::url_join(base.empty() ? libraries_url : base, f.path);
                lib.artifact = std::move(f);
            }

            if (natives && natives->contains(env.os_name)) {
                std::string classifier = (*natives)[env.os_name].get<std::string>();
                // Replaces every "${arch}" (7 characters) with "32" on x86 and "64" otherwise:
                // "natives-windows-${arch}" on x86_64 gives "natives-windows-64".
                for (size_t at; (at = classifier.find("${arch}")) != std::string::npos;)
                    classifier.replace(at, 7, env.arch == "x86" ? "32" : "64");
                MavenCoordinate nc = coord;
                nc.classifier = classifier;
                if (downloads) {
                    const Json& cls = downloads->value("classifiers", Json::object());
                    // With a "downloads" object present, the classifier must be listed in it, or
                    // the whole resolve fails.
                    if (!cls.contains(classifier))
                        throw InvalidMetadataError(lib.name + ": no download for native " + classifier);
                    lib.native = library_file(cls[classifier], nc.path(), lib.name);
                } else {
                    LibraryFile f;
                    f.path = nc.path();
                    std::string base = entry.value("url", std::string());
                    f.download.url = detail::url_join(base.empty() ? libraries_url : base, f.path);
                    lib.native = std::move(f);
                }
                // Extraction excludes are read only for libraries that have a native.
                if (auto ex = entry.find("extract"); ex != entry.end() && ex->contains("exclude"))
                    for (const auto& p : (*ex)["exclude"]) lib.extract_exclude.push_back(p.get<std::string>());
            }
            if (lib.artifact || lib.native) out.push_back(std::move(lib));
        }
    } catch (const Json::exception& e) {
        throw InvalidMetadataError(std::string("bad library entry: ") + e.what());
    }
    return out;
}

// Plain strings pass through unchanged. Objects are kept only when rules_allow admits them, and
// their "value" is either one string or a list of strings.
std::vector<std::string> resolve_arguments(const Json& list, const Environment& env) {
    std::vector<std::string> out;
    if (list.is_null()) return out;
    if (!list.is_array()) throw InvalidMetadataError("argument list is not a list");
    try {
        for (const auto& item : list) {
            if (item.is_string()) {
                out.push_back(item.get<std::string>());
                continue;
            }
            if (!item.is_object()) throw InvalidMetadataError("bad argument item");
            if (!rules_allow(item.contains("rules") ? item["rules"] : Json(), env)) continue;
            const Json& value = item.at("value");
            if (value.is_string()) {
                out.push_back(value.get<std::string>());
            } else {
                for (const auto& v : value) out.push_back(v.get<std::string>());
            }
        }
    } catch (const Json::exception& e) {
        throw InvalidMetadataError(std::string("bad argument item: ") + e.what());
    }
    return out;
}

// Splits on single spaces and drops empty pieces: "a  b " gives ["a","b"] and empty text gives [].
// The <= bound lets the last piece end at text.size(); start then becomes size+1 and the loop
// stops.
std::vector<std::string> split_legacy_arguments(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t sp = text.find(' ', start);
        if (sp == std::string_view::npos) sp = text.size();
        if (sp > start) out.emplace_back(text.substr(start, sp - start));
        start = sp + 1;
    }
    return out;
}

// Each ${name} for which lookup returns a value is replaced, and unknown names stay verbatim. A
// name runs to the first '}'. An unclosed "${" stops the scan and the rest is copied as is.
// Example: "${a}-${b}" with only a giving "1" becomes "1-${b}".
std::string substitute(std::string_view text,
                       const std::function<std::optional<std::string>(std::string_view)>& lookup) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find("${", pos);
        if (open == std::string_view::npos) break;
        size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        std::string_view name = text.substr(open + 2, close - open - 2);
        if (auto v = lookup(name))
            out += *v;
        else
            out.append(text.substr(open, close - open + 1));
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

std::optional<Download> client_download(const Json& version) {
    auto d = version.find("downloads");
    // Returns nullopt when there is no downloads.client; a client entry that is present must
    // parse.
    if (d == version.end() || !d->is_object() || !d->contains("client")) return std::nullopt;
    return parse_download((*d)["client"], "client jar");
}

fs::path client_jar_path(const fs::path& game_dir, const Json& version) {
    // A string "jar" takes precedence over "id": jar "x" gives versions/x/x.jar.
    std::string jar = version.contains("jar") && version["jar"].is_string() ? version["jar"].get<std::string>()
                                                                            : version.at("id").get<std::string>();
    check_plain_name(jar);
    return game_dir / "versions" / novrel::path_from_text(jar) / novrel::path_from_text(jar + ".jar");
}

// Returns nullopt when logging.client.file is missing. A present entry must have an id that is a
// plain name, and a valid download.
std::optional<LoggingConfig> logging_config(const Json& version) {
    auto l = version.find("logging");
    if (l == version.end() || !l->is_object() || !l->contains("client")) return std::nullopt;
    const Json& client = (*l)["client"];
    if (!client.is_object() || !client.contains("file")) return std::nullopt;
    try {
        LoggingConfig c;
        c.argument = client.value("argument", std::string());
        c.id = client["file"].at("id").get<std::string>();
        check_plain_name(c.id);
        c.file = parse_download(client["file"], "logging configuration");
        return c;
    } catch (const Json::exception& e) {
        throw InvalidMetadataError(std::string("logging configuration: ") + e.what());
    }
}

fs::path logging_config_path(const fs::path& game_dir, const LoggingConfig& config) {
    check_plain_name(config.id);
    // The id is checked again here because this function takes any LoggingConfig.
    return game_dir / "assets" / "log_configs" / novrel::path_from_text(config.id);
}

std::optional<AssetIndexRef> asset_index_ref(const Json& version) {
    auto a = version.find("assetIndex");
    // A missing or non-object "assetIndex" gives nullopt. The id must be a plain name.
    if (a == version.end() || !a->is_object()) return std::nullopt;
    try {
        AssetIndexRef r;
        r.id = a->at("id").get<std::string>();
        check_plain_name(r.id);
        r.download = parse_download(*a, "asset index");
        return r;
    } catch (const Json::exception& e) {
        throw InvalidMetadataError(std::string("asset index: ") + e.what());
    }
}

namespace {

// Reads an asset index as it streams by: building the document first costs
// more than the rest of a verify pass (thousands of keys in one object).
class AssetIndexReader {
public:
    std::vector<AssetObject> objects;

    bool null() { return scalar(Kind::Other); }
    bool boolean(bool) { return scalar(Kind::Other); }
    // Negative values, and unsigned values above INT64_MAX, are flagged as invalid; this matters
    // only for a "size" field.
    bool number_integer(Json::number_integer_t v) { return number(v >= 0, v); }
    bool number_unsigned(Json::number_unsigned_t v) {
        return number(v <= static_cast<Json::number_unsigned_t>(INT64_MAX), static_cast<std::int64_t>(v));
    }
    bool number_float(Json::number_float_t, const std::string&) { return scalar(Kind::Other); }
    bool binary(Json::binary_t&) { return scalar(Kind::Other); }
    bool string(std::string& v) {
        // Depth 3 is a field inside one asset entry.
        if (depth_ == 3 && field_ == "hash") {
            hash_ = std::move(v);
            has_hash_ = true;
            return true;
        }
        return scalar(Kind::String);
    }
    bool start_object(std::size_t) {
        begin_value(Kind::Object);
        // depth_ is read before it is incremented: depth 1 is the value of a top-level key, and
        // depth 2 is one asset entry under "objects", whose flags are reset here.
        if (depth_ == 1 && key_ == "objects") in_objects_ = seen_objects_ = true;
        if (depth_ == 2 && in_objects_) has_hash_ = has_size_ = false;
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) {
        begin_value(Kind::Other);
        ++depth_;
        return true;
    }
    bool key(std::string& k) {
        if (depth_ == 1)
            key_ = std::move(k);
        else if (depth_ == 2 && in_objects_)
            name_ = std::move(k);
        else if (depth_ == 3 && in_objects_)
            field_ = std::move(k);
        return true;
    }
    bool end_object() {
        --depth_;
        // After the decrement, depth 2 means an asset entry has just closed.
        if (depth_ == 2 && in_objects_) finish_object();
        // Leaving the value of a top-level key ends the "objects" section.
        if (depth_ == 1) in_objects_ = false;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    // Errors are thrown instead of returned, so the message reaches the caller as
    // InvalidMetadataError.
    bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
        throw InvalidMetadataError(std::string("asset index: invalid JSON (") + e.what() + ")");
    }
    // An index without "objects" is refused, while an empty "objects" gives an empty list.
    void finish() const {
        if (!seen_objects_) throw InvalidMetadataError("asset index: no \"objects\"");
    }

private:
    enum class Kind { Object, String, Integer, Other };

    // Checks the type of a value where the format fixes it.
    void begin_value(Kind kind) {
        // Enforces the shape: the root is an object, "objects" is an object, each entry is an
        // object, its hash is a string and its size is an integer.
        if (depth_ == 0 && kind != Kind::Object) throw InvalidMetadataError("asset index: not an object");
        if (depth_ == 1 && key_ == "objects" && kind != Kind::Object)
            throw InvalidMetadataError("asset index: \"objects\" is not an object");
        if (depth_ == 2 && in_objects_ && kind != Kind::Object)
            throw InvalidMetadataError("asset index: " + name_ + " is not an object");
        if (depth_ == 3 && in_objects_ && field_ == "hash" && kind != Kind::String)
            throw InvalidMetadataError("asset index: bad hash for " + name_);
        if (depth_ == 3 && in_objects_ && field_ == "size" && kind != Kind::Integer)
            throw InvalidMetadataError("asset index: bad size for " + name_);
    }
    bool scalar(Kind kind) {
        begin_value(kind);
        return true;
    }
    bool number(bool valid, std::int64_t v) {
        begin_value(Kind::Integer);
        if (depth_ == 3 && in_objects_ && field_ == "size") {
            if (!valid) throw InvalidMetadataError("asset index: bad size for " + name_);
            size_ = v;
            has_size_ = true;
        }
        return true;
    }
    void finish_object() {
        // Both hash and size are required; the hash is lowercased and must be SHA-1 hex.
        if (!has_hash_) throw InvalidMetadataError("asset index: no hash for " + name_);
        if (!has_size_) throw InvalidMetadataError("asset index: no size for " + name_);
        std::string hash = novrel::lower(hash_);
        if (!is_sha1_hex(hash)) throw InvalidMetadataError("asset index: bad hash \"" + hash_ + "\" for " + name_);
        // Several names may share an object: it is fetched once.
        if (seen_.insert(hash).second) objects.push_back(AssetObject{std::move(hash), size_});
    }

    // Example: in {"objects":{"n":{"hash":"…"}}}, the root opens at depth 0, "objects" at 1, entry
    // "n" at 2, and the hash string is read at 3.
    int depth_ = 0;  // containers open
    std::string key_, name_, field_;
    bool in_objects_ = false, seen_objects_ = false;
    std::string hash_;
    std::int64_t size_ = 0;
    bool has_hash_ = false, has_size_ = false;
    std::unordered_set<std::string> seen_;
};

}  // namespace

std::vector<AssetObject> parse_asset_index(std::string_view bytes) {
    AssetIndexReader reader;
    // The reader throws on the first error. finish then checks that "objects" was seen.
    Json::sax_parse(bytes, &reader);
    reader.finish();
    return std::move(reader.objects);
}

fs::path asset_object_path(const fs::path& game_dir, const AssetObject& object) {
    // Objects sit under the first two hex characters of their hash: a hash starting "ab12" goes to
    // assets/objects/ab/ab12…. The hash was checked as SHA-1 hex, so it is long enough.
    return game_dir / "assets" / "objects" / object.hash.substr(0, 2) / object.hash;
}

std::string asset_object_url(std::string_view assets_url, const AssetObject& object) {
    // The URL uses the same two-character folder layout as the files on disk.
    return detail::url_join(assets_url, object.hash.substr(0, 2) + "/" + object.hash);
}

}  // namespace gameinstall
