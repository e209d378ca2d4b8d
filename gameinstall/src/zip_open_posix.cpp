/*
 * Opens the archive read-only, handing libzip the path's native narrow string.
 */
#include "zip_open.h"

namespace gameinstall::detail {

zip_t* open_zip_read(const std::filesystem::path& file, int& error) {
    return zip_open(file.c_str(), ZIP_RDONLY, &error);
}

}  // namespace gameinstall::detail
