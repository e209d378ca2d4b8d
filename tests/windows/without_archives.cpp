// This build has no libzip and no liblzma for MinGW: the two archive readers
// the installation calls fail loudly if a Windows test ever reaches them.
#include <stdexcept>

#include "gameinstall/natives.h"
#include "gameinstall/runtime.h"

namespace gameinstall {

void extract_natives(const fs::path&, const fs::path&, const std::vector<std::string>&) {
    throw std::logic_error("extract_natives: not in the Windows test build (no libzip)");
}

std::string decompress_lzma_file(const fs::path&, const fs::path&) {
    throw std::logic_error("decompress_lzma_file: not in the Windows test build (no liblzma)");
}

}  // namespace gameinstall
