/*
 * Reads an installer jar's install profile and the version JSON it names, checks both against the
 * expected loader id and game version, and keeps the processors that apply to the client in
 * profile order. resolve_data turns the profile's client data values into a name-to-text map:
 * library paths, literal text, or installer entries extracted to disk. replace_tokens substitutes
 * names from such a map, the env's vars, into processor arguments and output checksums.
 * run_processors then walks the client processors, skips any whose declared outputs already match,
 * runs each other one as a java command built from its jar's manifest, and checks its outputs
 * afterwards. Every failure is thrown as a typed error.
 */
#include "loader_profile.h"

#include "common/digest.h"
#include "common/files.h"
#include "common/path_text.h"
#include "common/text.h"
#include "gameinstall/errors.h"
#include "gameinstall/loader.h"
#include "gameinstall/maven.h"
#include "gameinstall/paths.h"
#include "gameinstall/version.h"
#include "metadata_util.h"

namespace gameinstall::detail {

using novrel::Json;

namespace {

// True only for at least two characters with the given ends, so "[x]" qualifies while a lone "["
// does not count as both its opening and its closing.
bool wrapped(std::string_view s, char open, char close) {
    return s.size() >= 2 && s.front() == open && s.back() == close;
}

// "/version.json" and "version.json" both name the entry at the jar's root.
std::string entry_name(std::string_view value) {
    while (!value.empty() && value.front() == '/') value.remove_prefix(1);
    // Every leading slash is dropped, so "//a" gives "a"; an all-slash value gives an empty name,
    // which JarReader::read reports as absent.
    return std::string(value);
}

// Only a JSON string is accepted; a missing key or a number, null or object throws
// InvalidMetadataError naming `what` and the key.
std::string text_field(const Json& obj, const char* key, std::string_view what) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        throw InvalidMetadataError(std::string(what) + ": no text \"" + key + "\"");
    return it->get<std::string>();
}

// A missing or null "sides" means every side, so the processor is kept; a list keeps it only if
// some item is exactly "client" (["server"] gives false), and a value that is neither null nor a
// list throws.
bool for_client(const Json& processor) {
    auto sides = processor.find("sides");
    if (sides == processor.end() || sides->is_null()) return true;
    if (!sides->is_array()) throw InvalidMetadataError("install profile: processor \"sides\" is not a list");
    for (const auto& s : *sides)
        if (s.is_string() && s.get<std::string>() == "client") return true;
    return false;
}

// The coordinate's Maven path goes through safe_join, which throws on a leading slash or an empty,
// "." or ".." part, so the result cannot leave lib_dir.
fs::path library_path(const ProcessorEnv& env, std::string_view coordinate) {
    return safe_join(env.lib_dir, maven_path(coordinate));
}

// An argument or output key: a whole "[coordinate]" is a library path.
std::string resolve_value(std::string_view value, const ProcessorEnv& env) {
    // "[a:b:1]" becomes that library's path with no token replacement inside the brackets; any
    // other value goes through replace_tokens, so "{KEY}" becomes its value.
    if (wrapped(value, '[', ']')) return novrel::path_text(library_path(env, value.substr(1, value.size() - 2)));
    return replace_tokens(value, env.vars);
}

// A missing or null key gives an empty list; a non-list or any non-text item throws, and the items
// keep their profile order.
std::vector<std::string> string_list(const Json& processor, const char* key) {
    std::vector<std::string> out;
    auto it = processor.find(key);
    if (it == processor.end() || it->is_null()) return out;
    if (!it->is_array())
        throw InvalidMetadataError(std::string("install profile: processor \"") + key + "\" is not a list");
    for (const auto& v : *it) {
        if (!v.is_string())
            throw InvalidMetadataError(std::string("install profile: processor \"") + key + "\" holds a non-text item");
        out.push_back(v.get<std::string>());
    }
    return out;
}

// file is absolute and under the game directory; sha1 is 40 lower-case hex digits.
struct Output {
    fs::path file;
    std::string sha1;
};

// "outputs" maps an output key to its SHA-1; the key is resolved like an argument and the value
// has its tokens replaced, then lower-cased before the check, so upper-case hex in the profile
// passes.
std::vector<Output> processor_outputs(const Json& processor, const ProcessorEnv& env) {
    std::vector<Output> out;
    auto it = processor.find("outputs");
    if (it == processor.end() || it->is_null()) return out;
    if (!it->is_object()) throw InvalidMetadataError("install profile: processor \"outputs\" is not an object");
    for (const auto& [key, value] : it->items()) {
        if (!value.is_string()) throw InvalidMetadataError("install profile: output SHA-1 is not text");
        Output o{novrel::path_from_text(resolve_value(key, env)).lexically_normal(),
                 novrel::lower(replace_tokens(value.get<std::string>(), env.vars))};
        if (!is_sha1_hex(o.sha1)) throw InvalidMetadataError("install profile: output " + key + " has no valid SHA-1");
        // Outputs are deleted when wrong, so they must lie in the game directory.
        // They come back from text, which drops the game directory's long-path
        // prefix (Windows): compared in that form, kept under the real one.
        const fs::path game_dir_text = novrel::path_from_text(novrel::path_text(env.game_dir));
        auto rel = o.file.lexically_relative(game_dir_text);
        // A relative path, an empty relative form (no common root) or one whose first part is ".."
        // all count as outside the game directory.
        if (!o.file.is_absolute() || rel.empty() || *rel.begin() == "..")
            throw UnsafePathError("install profile: output outside the game directory: " + novrel::path_text(o.file));
        o.file = env.game_dir / rel;
        out.push_back(std::move(o));
    }
    return out;
}

// True only for a regular file whose SHA-1 hex equals o.sha1; a missing file or a digest that
// cannot be computed counts as a mismatch.
bool output_ok(const Output& o) {
    std::error_code ec;
    if (!fs::is_regular_file(o.file, ec)) return false;
    auto got = novrel::file_digest_hex(novrel::DigestKind::Sha1, o.file);
    return got && *got == o.sha1;
}

std::string last_lines(const std::string& text, size_t count) {
    auto lines = novrel::split_lines(text);
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return novrel::join(lines, " | ");
}

}  // namespace

InstallProfile read_install_profile(const JarReader& jar, std::string_view game_version, std::string_view id) {
    InstallProfile p;
    auto bytes = jar.read("install_profile.json");
    if (!bytes) throw InvalidMetadataError("loader installer has no install_profile.json");
    p.profile = parse_json(*bytes, "install profile");
    if (!p.profile.is_object()) throw InvalidMetadataError("install profile is not an object");
    auto spec = p.profile.find("spec");
    // Spec 0 differs only in what the installer itself supports; any newer
    // spec may mean things this code does not know.
    int spec_value = spec == p.profile.end() ? 0 : (spec->is_number_integer() ? spec->get<int>() : -1);
    if (spec_value != 0 && spec_value != 1)
        throw InvalidMetadataError("install profile spec " +
                                   (spec == p.profile.end() ? std::string("?") : spec->dump()) + " is not supported");
    if (text_field(p.profile, "version", "install profile") != id)
        throw InvalidMetadataError("install profile is for " + text_field(p.profile, "version", "install profile") +
                                   ", not " + std::string(id));
    if (text_field(p.profile, "minecraft", "install profile") != game_version)
        throw InvalidMetadataError("install profile is for game version " +
                                   text_field(p.profile, "minecraft", "install profile"));

    // The profile's "json" field names the version JSON's entry in the installer.
    auto version = jar.read(entry_name(text_field(p.profile, "json", "install profile")));
    if (!version) throw InvalidMetadataError("loader installer lacks its version JSON");
    // The raw bytes are kept next to the parsed form so they can be stored exactly as shipped.
    p.version_bytes = std::move(*version);
    p.version = parse_version_json(p.version_bytes);
    if (p.version["id"].get<std::string>() != id)
        throw InvalidMetadataError("loader version JSON is for " + p.version["id"].get<std::string>());

    // Missing or null "processors" means none; non-client processors are dropped without error.
    if (auto procs = p.profile.find("processors"); procs != p.profile.end() && !procs->is_null()) {
        if (!procs->is_array()) throw InvalidMetadataError("install profile: \"processors\" is not a list");
        for (const auto& proc : *procs) {
            if (!proc.is_object()) throw InvalidMetadataError("install profile: a processor is not an object");
            if (for_client(proc)) p.client_processors.push_back(proc);
        }
    }
    return p;
}

// Extracted entries land under data_dir at their entry path, so "/data/x.bin" is read as
// "data/x.bin" and written to data_dir/data/x.bin; the map then holds that file's path text.
std::map<std::string, std::string> resolve_data(const InstallProfile& profile, const JarReader& jar,
                                                const ProcessorEnv& env, const fs::path& data_dir) {
    std::map<std::string, std::string> vars;
    auto data = profile.profile.find("data");
    if (data == profile.profile.end() || data->is_null()) return vars;
    if (!data->is_object()) throw InvalidMetadataError("install profile: \"data\" is not an object");
    for (const auto& [key, sides] : data->items()) {
        // A key with no client value gives no variable, so a client argument that names it later
        // fails in replace_tokens as an unknown value.
        if (!sides.is_object() || !sides.contains("client")) continue;
        if (!sides["client"].is_string()) throw InvalidMetadataError("install profile: data " + key + " is not text");
        const std::string value = sides["client"].get<std::string>();
        if (wrapped(value, '[', ']')) {
            vars[key] = novrel::path_text(library_path(env, std::string_view(value).substr(1, value.size() - 2)));
        } else if (wrapped(value, '\'', '\'')) {
            vars[key] = value.substr(1, value.size() - 2);
        } else {
            const std::string entry = entry_name(value);
            // The destination is checked before the entry is read, so an unsafe entry name throws
            // UnsafePathError before anything is written.
            const fs::path dest = safe_join(data_dir, entry);
            auto bytes = jar.read(entry);
            if (!bytes) throw InvalidMetadataError("loader installer lacks its data entry " + value);
            fs::create_directories(dest.parent_path());
            novrel::write_file_atomic(dest, *bytes);
            vars[key] = novrel::path_text(dest);
        }
    }
    return vars;
}

// One left-to-right pass; replaced values are not rescanned. With ROOT = "/g", "{ROOT}/x\{y}"
// gives "/g/x{y}": the backslash makes "{" plain and the rest is copied as is.
std::string replace_tokens(std::string_view text, const std::map<std::string, std::string>& vars) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            if (i + 1 == text.size())
                throw InvalidMetadataError("install profile: dangling \\ in " + std::string(text));
            // The escaped character is copied literally and skipped, whatever it is.
            out += text[++i];
        } else if (c == '{' || c == '\'') {
            const char close = c == '{' ? '}' : '\'';
            const size_t end = text.find(close, i + 1);
            if (end == std::string_view::npos)
                throw InvalidMetadataError("install profile: unclosed " + std::string(1, c) + " in " +
                                           std::string(text));
            const std::string inner(text.substr(i + 1, end - i - 1));
            if (c == '\'') {
                out += inner;
            } else {
                auto it = vars.find(inner);
                if (it == vars.end()) throw InvalidMetadataError("install profile: unknown value {" + inner + "}");
                out += it->second;
            }
            // Moves to the closing character; the loop's ++i then steps past it.
            i = end;
        } else {
            out += c;
        }
    }
    return out;
}

void run_processors(const InstallProfile& profile, const ProcessorEnv& env, const Callbacks& callbacks) {
    // The processors move no bytes: the installation's count stands still
    // while they run, and each one's status tells how far they are.
    const auto& procs = profile.client_processors;
    for (size_t n = 0; n < procs.size(); ++n) {
        const Json& proc = procs[n];
        const std::string jar_name = text_field(proc, "jar", "install profile processor");
        // The status is sent before the skip test, so a skipped processor still shows its place in
        // the count.
        callbacks.status("Running processor " + std::to_string(n + 1) + "/" + std::to_string(procs.size()) + ": " +
                         jar_name);
        const auto outputs = processor_outputs(proc, env);
        // A processor that declares no outputs is never skipped, because done starts false when
        // the list is empty.
        bool done = !outputs.empty();
        for (const auto& o : outputs) done = done && output_ok(o);
        if (done) continue;

        const fs::path jar = library_path(env, jar_name);
        std::vector<fs::path> jars{jar};
        // The processor jar comes first on the classpath, then its "classpath" coordinates in
        // order.
        for (const auto& c : string_list(proc, "classpath")) jars.push_back(library_path(env, c));
        std::vector<std::string> classpath;
        for (const auto& j : jars) {
            std::error_code ec;
            classpath.push_back(novrel::path_text(j));
            // Every classpath jar must exist as a regular file before the processor runs.
            if (!fs::is_regular_file(j, ec)) throw ProcessorError("processor library missing: " + classpath.back());
        }
        // JarReader throws DownloadError if the processor jar is not a readable zip.
        auto manifest = JarReader(jar).read("META-INF/MANIFEST.MF");
        auto main_class = manifest ? manifest_main_class(*manifest) : std::nullopt;
        if (!main_class) throw ProcessorError("processor " + jar_name + " names no Main-Class");

        std::vector<std::string> argv{novrel::path_text(env.java), "-cp",
                                      novrel::join(classpath, env.classpath_separator), *main_class};
        // Each argument is resolved with resolve_value, so "[coordinate]" arguments become library
        // paths.
        for (const auto& a : string_list(proc, "args")) argv.push_back(resolve_value(a, env));

        RunOutput result;
        // An Error thrown by the runner passes unchanged; any other std::exception becomes a
        // ProcessorError saying it could not start.
        try {
            result = env.run(argv, env.work_dir);
        } catch (const Error&) {
            throw;
        } catch (const std::exception& e) {
            throw ProcessorError("processor " + jar_name + " could not start: " + e.what());
        }
        // A non-zero exit carries the last 10 lines of the captured output in the message.
        if (result.exit_code != 0)
            throw ProcessorError("processor " + jar_name + " failed with exit code " +
                                 std::to_string(result.exit_code) + ": " + last_lines(result.output, 10));
        // The first output that does not match is removed, ignoring removal errors, and fails the
        // install; later outputs are not checked.
        for (const auto& o : outputs) {
            if (!output_ok(o)) {
                std::error_code ec;
                fs::remove(o.file, ec);
                throw ChecksumError("processor " + jar_name + " output " + novrel::path_text(o.file.filename()) +
                                    " does not match its SHA-1");
            }
        }
    }
}

}  // namespace gameinstall::detail
