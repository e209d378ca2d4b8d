// The self-update's own steps, shared with its fuzz target. Nothing outside
// this module includes it.
#pragma once

#include <filesystem>

namespace novrel::updater {

// The downloaded release at `new_exe`: a ZIP archive gives up its first
// ".exe" member in its place (copied through `new_tmp`); anything else must
// be a Windows program. Throws UpdateError "E-UPD-03" (no program in the
// archive) or "E-UPD-04" (not a program), ZipFailure on a broken archive.
void _unpack_if_archive(const std::filesystem::path& new_exe, const std::filesystem::path& new_tmp);

}  // namespace novrel::updater
