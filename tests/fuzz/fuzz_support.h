// Shared bits of the fuzz targets: a scratch folder per process, bytes to a
// file, and a check that stops the run (so libFuzzer keeps the input) when a
// property of the code under test does not hold.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace novrel::fuzz {

namespace fs = std::filesystem;

inline std::string_view bytes_of(const std::uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// One folder per process, emptied at every call: inputs never see each
// other's files. Removed at exit so runs leave nothing in /tmp.
inline fs::path fresh_scratch() {
    static const fs::path root = [] {
        fs::path p = fs::temp_directory_path() / ("novrel-fuzz-" + std::to_string(::getpid()));
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("novrel-fuzz-" + std::to_string(::getpid()))); });
        return p;
    }();
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    return root;
}

inline void write_bytes(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) broken(what);
}

// True when `p`, made absolute and normalised, lies at or below `root`.
inline bool inside(const fs::path& p, const fs::path& root) {
    const fs::path a = fs::absolute(p).lexically_normal();
    const fs::path r = fs::absolute(root).lexically_normal();
    auto [end, _] = std::mismatch(r.begin(), r.end(), a.begin(), a.end());
    return end == r.end() || (std::next(end) == r.end() && end->empty());
}

// Every file and link below `root` lies below `allowed` (the writer's
// destination): nothing was written beside it.
inline void only_under(const fs::path& root, const fs::path& allowed, const char* what) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && !it->is_symlink()) continue;
        if (!inside(it->path(), allowed)) broken(what);
    }
}

}  // namespace novrel::fuzz
