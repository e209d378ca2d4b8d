// No Ed25519 verifier on Windows yet: nothing verifies. The build refuses a
// pinned key for Windows, so an unpinned build never asks.
#include "common/signature.h"

namespace novrel {

bool verify_ed25519(std::string_view, std::string_view, std::string_view) { return false; }

bool verify_ed25519_file(std::string_view, const std::filesystem::path&, std::string_view) { return false; }

}  // namespace novrel
