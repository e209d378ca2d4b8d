// The modpack seen from the page: the manifest's mods with their local state.
#include <cmath>
#include <stdexcept>

#include "common/files.h"
#include "installer/installer.h"
#include "log/log.h"
#include "ui/webapp/api.h"
#include "updater/manifest.h"
#include "updater/sync_run.h"

namespace novrel::webapp {

namespace {

const log::Logger logger("novrel.ui");

// Example: 1.23456 with 2 decimals is scaled to 123.456, rounded to 123, then divided back to
// 1.23.
double round_to(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// Bytes in a mebibyte, so sizes are in binary megabytes.
constexpr double MIB = 1048576.0;

}  // namespace

std::shared_ptr<const updater::Manifest> Api::_get_manifest(bool fresh) {
    // A fetched manifest is written to the data folder before it is returned and held as the copy.
    return updater::manifest_from_copy(_manifest, _manifest_at, _fields_mutex, fresh, _clock, [this] {
        updater::Manifest fetched = updater::fetch_manifest(_hosts.api_url, _clock);
        _save_manifest(fetched);
        return fetched;
    });
}

void Api::_save_manifest(const updater::Manifest& manifest) {
    // Serialized before taking the lock, so the lock covers only the comparison and the write.
    std::string bytes = dump_json(manifest.json);
    std::lock_guard lock(_manifest_file_mutex);
    // Identical bytes skip the write. A failed write leaves the saved bytes unchanged, so the next
    // fetch tries again.
    if (bytes == _manifest_saved) return;
    try {
        write_file_atomic(_paths.manifest_file, bytes);
        _manifest_saved = std::move(bytes);
    } catch (const std::exception& e) {
        logger.debug("Manifeste non conservé : %s", std::string(e.what()));
    }
}

Json Api::get_mods() {
    // A manifest out of reach is refused with its code (the table adds "mods").
    std::shared_ptr<const updater::Manifest> held = _get_manifest();
    const Json& manifest = held->json;

    Json mods = Json::array();
    long long verified = 0;
    std::int64_t total_bytes = 0;
    // verified counts installed mods, a true adding one; total_bytes sums every mod, installed or
    // not.
    for (const updater::ModState& mod : updater::local_state(*held, _paths)) {
        mods.push_back({{"name", mod.name},
                        {"size_mb", round_to(static_cast<double>(mod.size) / MIB, 2)},
                        {"installed", mod.installed}});
        verified += mod.installed;
        total_bytes += mod.size;
    }

    Json shaderpacks = Json::array();
    for (const Json& entry : updater::manifest_list(manifest, "shaderpacks")) {
        // The website broke its contract: the page's call fails.
        if (!entry.is_object()) throw std::runtime_error("manifeste : pack de shaders qui n'est pas un objet");
        auto name = entry.find("name");
        // A shader pack without "name" still takes a place in the list, as null.
        shaderpacks.push_back(name == entry.end() ? Json(nullptr) : *name);
    }

    const std::string forge = installer::forge_version_of(held->forge_version);
    auto mc = manifest.find("mc_version");
    Json answer = Json::object();
    answer["ok"] = true;
    answer["mods"] = std::move(mods);
    answer["verified"] = verified;
    answer["total_mb"] = round_to(static_cast<double>(total_bytes) / MIB, 1);
    // A manifest without "mc_version" falls back to the built-in version.
    answer["mc"] = mc == manifest.end() ? Json(std::string(config::MC_VERSION)) : *mc;
    // Keeps what follows the last '-': "1.20.1-47.2.0" gives "47.2.0". With no '-', rfind gives
    // npos, and npos + 1 wraps to 0, which keeps the whole text.
    answer["forge"] = forge.substr(forge.rfind('-') + 1);
    answer["shaderpacks"] = std::move(shaderpacks);
    return answer;
}

}  // namespace novrel::webapp
