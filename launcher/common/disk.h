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
// failure names none). A file another program holds (the running game's mod
// on Windows) is also "E-DISK-03", with a message naming that file and
// asking to close the game.
std::optional<DiskProblem> disk_failure(const std::exception& e, const fs::path& fallback = {});

// "E-DISK-03" naming `file` when `error`, met replacing or removing it, comes
// from another program holding it open: « Le fichier <chemin> est utilisé
// par un autre programme (le jeu est-il encore ouvert ?). Ferme le jeu puis
// recommence. » Never on Linux and macOS, where an open file can go.
std::optional<DiskProblem> held_file(const fs::path& file, const std::error_code& error);

// Whether another program holds `file` open so that it cannot be replaced or
// removed; `error` is the failure met on it (disk_posix.cpp, disk_win.cpp).
bool held_by_another_program(const fs::path& file, const std::error_code& error);

}  // namespace novrel
