// The disk as the player meets it: free space before a large write, and a
// write refused for want of space or of rights, each told in French.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace novrel {

namespace fs = std::filesystem;

// Bytes an ordinary user may still write on the volume of `folder` (or of
// its nearest existing parent); nothing when the system cannot tell.
std::optional<std::int64_t> free_bytes(const fs::path& folder);

// A French message with its code, for a coded error of the caller's module.
struct DiskProblem {
    std::string code;
    std::string message;
};

// "E-DISK-01" when `needed` bytes do not fit on the volume of `folder`:
// « Espace disque insuffisant : il faut encore X Go libres sur <dossier>. »
std::optional<DiskProblem> space_shortfall(const fs::path& folder, std::int64_t needed);

// A failure (or a cause nested in it) of the disk that no retry mends: no
// space left ("E-DISK-02") or the write refused, read-only volumes included
// ("E-DISK-03"), naming the folder of the file involved (`fallback` when the
// failure names none).
std::optional<DiskProblem> disk_failure(const std::exception& e, const fs::path& fallback = {});

}  // namespace novrel
