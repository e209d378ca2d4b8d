/*
 * Opens a zip archive by path, read-only, with libzip's consistency checks.
 */
#include "updater/zip_read.h"

namespace novrel::updater {

zip_t* zip_open_read(const std::filesystem::path& file, int& error) {
    return zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
}

}  // namespace novrel::updater
