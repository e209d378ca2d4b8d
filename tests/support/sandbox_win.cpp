#include <stdexcept>

#include "common/digest.h"
#include "support/sandbox.h"

namespace novrel::test {

// The folder inherits the access list of the user's temporary folder, which
// is the user's own.
fs::path make_private_temp_dir(const std::string& prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path dir = fs::temp_directory_path() / (prefix + to_hex(secure_random_bytes(6)));
        if (fs::create_directory(dir)) return dir;
    }
    throw std::runtime_error("no new temporary folder");
}

}  // namespace novrel::test
