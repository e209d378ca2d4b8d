// The per-system half of digest.h (not a public interface).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace novrel {

// `text` has already passed the strict padded-alphabet check.
std::optional<std::string> decode_base64_checked(std::string_view text);

}  // namespace novrel
