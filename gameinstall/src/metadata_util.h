// Small helpers shared by the metadata readers.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "gameinstall/version.h"

namespace gameinstall::detail {

// Parses JSON text; throws InvalidMetadataError naming `what`.
novrel::Json parse_json(std::string_view bytes, std::string_view what);

// {url, sha1, size}: sha1 checked to be 40 hex digits (lower-cased), size
// non-negative. Throws InvalidMetadataError.
Download parse_download(const novrel::Json& obj, std::string_view what);

// `base` and `rel` joined by exactly one slash.
std::string url_join(std::string_view base, std::string_view rel);

}  // namespace gameinstall::detail
