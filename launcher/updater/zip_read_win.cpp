#include "updater/zip_read.h"

namespace novrel::updater {

// zip_open's narrow name is the ANSI code page: the wide name goes through a source.
zip_t* zip_open_read(const std::filesystem::path& file, int& error) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_win32w_create(file.c_str(), 0, -1, &err);
    if (!src) {
        error = zip_error_code_zip(&err);
        zip_error_fini(&err);
        return nullptr;
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
        error = zip_error_code_zip(&err);
        zip_source_free(src);
    }
    zip_error_fini(&err);
    return za;
}

}  // namespace novrel::updater
