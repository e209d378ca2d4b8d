// The launcher's release as downloaded: a ZIP archive whose first ".exe"
// member takes its place, or a Windows program. Whatever the members are
// called, only the release's own file is written, beside nothing else.
#include "fuzz_support.h"
#include "updater/self_update.h"
#include "updater/self_update_internal.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    namespace fuzz = novrel::fuzz;
    const auto dir = fuzz::fresh_scratch();
    const auto dest = dir / "app";
    const auto exe = dest / "NOVREL Launcher.exe";
    const auto new_exe = novrel::updater::new_exe_path(exe);
    const auto new_tmp = novrel::updater::new_tmp_path(exe);
    fuzz::write_bytes(new_exe, fuzz::bytes_of(data, size));
    bool unpacked = false;
    try {
        novrel::updater::_unpack_if_archive(new_exe, new_tmp);
        unpacked = true;
    } catch (const std::exception&) {
        // Refused (E-UPD-03/04) or unreadable: the caller removes both files.
    }
    fuzz::only_under(dir, dest, "the release stays in the launcher's folder");
    if (unpacked) {
        fuzz::require(fs::is_regular_file(new_exe), "an accepted release is one file");
        fuzz::require(!fs::exists(new_tmp), "nothing is left half-copied");
    }
    for (const auto& entry : fs::directory_iterator(dest))
        fuzz::require(entry.path() == new_exe || entry.path() == new_tmp, "no other file appears beside the launcher");
    return 0;
}
