#include "zip_open.h"

namespace gameinstall::detail {

zip_t* open_zip_read(const std::filesystem::path& file, int& error) {
    zip_error_t ze;
    zip_error_init(&ze);
    // -1: the whole file (ZIP_LENGTH_TO_END in newer libzip, the same value before).
    zip_source_t* source = zip_source_win32w_create(file.c_str(), 0, -1, &ze);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &ze) : nullptr;
    if (!archive) {
        if (source) zip_source_free(source);  // still ours when the open failed
        error = zip_error_code_zip(&ze);
    }
    zip_error_fini(&ze);
    return archive;
}

}  // namespace gameinstall::detail
