// Opening an archive by its path for reading. libzip's zip_open takes a
// narrow name, which on Windows is the ANSI code page: there the file is
// opened through its wide name and handed to libzip as a source.
#pragma once

#include <zip.h>

#include <filesystem>

namespace gameinstall::detail {

// The open archive, or null with a libzip error code in `error`.
zip_t* open_zip_read(const std::filesystem::path& file, int& error);

}  // namespace gameinstall::detail
