#include "common/disk.h"

namespace novrel {

// An open file is replaced or removed under its reader here.
bool held_by_another_program(const fs::path&, const std::error_code&) { return false; }

}  // namespace novrel
