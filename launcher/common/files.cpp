#include "common/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "common/fsync.h"
#include "common/path_text.h"

namespace novrel {

std::optional<std::string> read_file(const fs::path& path) {
    // libstdc++ throws on a read error (a folder in the file's place), and a
    // caller asking for a file's bytes only wants them or nothing.
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::error_code ec;
        if (fs::is_directory(path, ec)) return std::nullopt;
        std::string data;
        auto size = fs::file_size(path, ec);
        if (!ec) data.reserve(static_cast<size_t>(size));
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return data;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

fs::path unique_tmp(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = target;
    tmp += "." + std::to_string(current_pid()) + "." + std::to_string(counter++) + ".tmp";
    return tmp;
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view bytes, const std::optional<fs::path>& tmp) {
    const fs::path tmp_path = tmp ? *tmp : unique_tmp(target);
    try {
        write_and_sync(tmp_path, bytes);
        std::error_code ec;
        fs::rename(tmp_path, target, ec);
        if (ec) throw std::system_error(ec, "rename " + path_text(tmp_path));
    } catch (...) {
        std::error_code ignored;
        if (!fs::is_directory(tmp_path, ignored)) fs::remove(tmp_path, ignored);
        throw;
    }
}

}  // namespace novrel
