/*
 * Creates the folder with mkdtemp, which replaces the six X characters with a unique suffix and
 * gives only the owner access.
 */
#include <cstdlib>
#include <stdexcept>

#include "support/sandbox.h"

namespace novrel::test {

fs::path make_private_temp_dir(const std::string& prefix) {
    std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

}  // namespace novrel::test
