// What the crash panel's buttons do, apart from the settings the bridge holds.
#include <algorithm>
#include <system_error>

#include "common/path_text.h"
#include "doctor/doctor.h"

namespace novrel::doctor {

namespace {

long long down_512(long long mb) { return mb / 512 * 512; }

// Memory the game may take: the machine keeps a quarter, and at least 2 GiB, for itself.
long long spare_mb(long long machine_mb) {
    return std::clamp(down_512(machine_mb - std::max<long long>(2048, machine_mb / 4)), 2048LL, 32768LL);
}

bool inside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    const fs::path c = fs::weakly_canonical(p, ec);
    if (ec) return false;
    const auto [end, _] = std::mismatch(r.begin(), r.end(), c.begin(), c.end());
    return end == r.end();
}

}  // namespace

std::optional<long long> recommended_ram_mb(Kind kind, long long current_mb, long long machine_mb) {
    if (machine_mb <= 0) return std::nullopt;
    const long long spare = spare_mb(machine_mb);
    long long target = 0;
    if (kind == Kind::oom) {
        // An exhausted heap: 2 GiB more, 6 GiB at least, as far as the machine allows.
        target = std::min(spare, std::max(current_mb + 2048, 6144LL));
        if (target <= current_mb) return std::nullopt;
    } else {
        // Too much asked of the machine: half of it at most, and less than now.
        target = std::max(2048LL, down_512(std::min({spare, machine_mb / 2, current_mb - 1024})));
        if (target >= current_mb) return std::nullopt;
    }
    return target;
}

std::optional<fs::path> find_config_file(const fs::path& config_dir, std::string_view name) {
    std::string rel(name);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // A full path: what lies under its "config/" folder.
    if (const auto at = rel.rfind("config/"); at != std::string::npos) rel = rel.substr(at + 7);
    std::error_code ec;
    if (!rel.empty() && rel.find("..") == std::string::npos && rel.front() != '/') {
        const fs::path direct = config_dir / path_from_text(rel);
        if (fs::is_regular_file(direct, ec) && inside(config_dir, direct)) return direct;
    }
    // The name alone: the first file of that name in the config folder.
    const std::string base = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
    if (base.empty()) return std::nullopt;
    int looked = 0;
    for (fs::recursive_directory_iterator it(config_dir, fs::directory_options::none, ec), end;
         !ec && it != end && looked < 5000; it.increment(ec), ++looked) {
        if (it.depth() > 4) it.disable_recursion_pending();
        std::error_code e2;
        if (path_text(it->path().filename()) == base && it->is_regular_file(e2) && inside(config_dir, it->path()))
            return it->path();
    }
    return std::nullopt;
}

fs::path move_aside(const fs::path& file, std::string_view stamp) {
    fs::path target;
    std::error_code ec;
    for (int n = 1;; ++n) {
        target = file;
        target += "." + std::string(stamp) + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".bak";
        if (!fs::exists(target, ec)) break;
    }
    fs::rename(file, target);  // throws, naming the file, when it cannot
    return target;
}

}  // namespace novrel::doctor
