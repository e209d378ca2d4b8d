// The game token's argument file: readable by the player only, named so that
// files left by a launcher that closed during a game can be found again.
#include <string>

#include "common/digest.h"
#include "common/fsync.h"
#include "common/path_text.h"
#include "installer/command.h"

namespace novrel::installer {

namespace {

constexpr std::string_view PREFIX = "jeton-jeu-";
constexpr std::string_view SUFFIX = ".args";

}  // namespace

TokenFile::TokenFile(const fs::path& dir, std::string_view token) {
    fs::create_directories(dir);
    path_ = dir / (std::string(PREFIX) + to_hex(secure_random_bytes(8)) + std::string(SUFFIX));
    create_private_file(path_, token_argument_file_text(token));
}

TokenFile::~TokenFile() {
    std::error_code ec;
    fs::remove(path_, ec);
}

void remove_stale_token_files(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string text = path_text(it->path().filename());
        if (text.size() > PREFIX.size() + SUFFIX.size() && text.starts_with(PREFIX) && text.ends_with(SUFFIX)) {
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
    }
}

}  // namespace novrel::installer
