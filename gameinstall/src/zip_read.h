// Reading one member of an open archive whole.
#pragma once

#include <zip.h>

#include <optional>
#include <string>

namespace gameinstall::detail {

// The member's bytes, or nothing when it cannot be read in full, its header
// gives no size, or it is larger than `cap`. Memory grows with the bytes
// that really arrive: a header that lies about the size costs nothing.
std::optional<std::string> read_zip_member(zip_t* zip, zip_uint64_t index, zip_uint64_t cap);

}  // namespace gameinstall::detail
