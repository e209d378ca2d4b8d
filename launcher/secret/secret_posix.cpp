// Linux and macOS: no data protection; the file is restricted by its mode.
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common/path_text.h"
#include "log/log.h"
#include "secret/secret.h"
#include "secret/secret_internal.h"

namespace novrel::secret {

std::string _dpapi(std::string_view, bool) { throw std::runtime_error("DPAPI indisponible"); }

void restrict_file(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
        std::string why = std::error_code(errno, std::generic_category()).message();
        static const log::Logger logger("novrel.secret");
        logger.debug("restrict_file(%s) ignoré : %s", path_text(path), why);
    }
}

}  // namespace novrel::secret
