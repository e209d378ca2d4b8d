// What the game left: read bounded, the newest of each kind written since the launch.
#include <fstream>
#include <system_error>

#include "common/path_text.h"
#include "doctor/doctor.h"

namespace novrel::doctor {

namespace {

// The newest regular file of `folder` named "<prefix>…<suffix>" written since `since`.
std::optional<fs::path> newest(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                               fs::file_time_type since) {
    std::optional<fs::path> best;
    fs::file_time_type best_time = since;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_text(it->path().filename());
        if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const auto time = it->last_write_time(e2);
        if (e2 || time < best_time) continue;
        best_time = time;
        best = it->path();
    }
    return best;
}

}  // namespace

std::optional<std::string> read_end(const fs::path& path, std::size_t max_bytes) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    const auto take = static_cast<std::size_t>(std::min<std::streamoff>(size, static_cast<std::streamoff>(max_bytes)));
    in.seekg(size - static_cast<std::streamoff>(take));
    std::string text(take, '\0');
    in.read(text.data(), static_cast<std::streamsize>(take));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (take < static_cast<std::size_t>(size)) {
        // Cut inside a line: start at the next whole one.
        const auto nl = text.find('\n');
        text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
    }
    return text;
}

std::vector<Evidence> gather(const fs::path& game_dir, const fs::path& output_log, fs::file_time_type since) {
    std::vector<Evidence> out;
    const auto take = [&](const fs::path& path) {
        if (auto text = read_end(path)) out.push_back({path_text(path.filename()), std::move(*text)});
    };
    // The crash report and the JVM's fatal-error file say the most: first.
    if (auto report = newest(game_dir / "crash-reports", "crash-", ".txt", since)) take(*report);
    if (auto fatal = newest(game_dir, "hs_err_pid", ".log", since)) take(*fatal);
    take(output_log);
    if (auto latest = newest(game_dir / "logs", "latest", ".log", since)) take(*latest);
    return out;
}

}  // namespace novrel::doctor
