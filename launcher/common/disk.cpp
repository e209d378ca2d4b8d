/*
 * Turns disk conditions into coded French messages for the player: a free-space check before a
 * large write, and the sorting of thrown failures. disk_failure walks an exception and its nested
 * causes through find. For each file that a filesystem_error names, find first asks the per-system
 * held_by_another_program whether it is held, then sorts the error code into full or refused. The
 * kind and file found choose the message and the folder it names. space_shortfall measures with
 * free_bytes and reports the missing amount, rounded up to tenths of a GiB.
 */
#include "common/disk.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "common/path_text.h"

namespace novrel {

namespace {

constexpr double GIB = 1024.0 * 1024.0 * 1024.0;

// "1,3": tenths of a GiB, rounded up so the player never frees too little.
std::string gigabytes(std::int64_t bytes) {
    // Example: 1.5e9 bytes is 13.97 tenths, rounded up to 14 and shown as "1,4"; any positive
    // shortfall shows at least "0,1".
    const long long tenths = std::max<long long>(1, static_cast<long long>(std::ceil(bytes / GIB * 10.0)));
    char text[32];
    std::snprintf(text, sizeof text, "%lld,%lld", tenths / 10, tenths % 10);
    return text;
}

enum class Kind { None, Full, Refused, Held };

Kind kind_of(const std::error_code& ec) {
    // A file grown past its size limit is also treated as a full disk.
    if (ec == std::errc::no_space_on_device || ec == std::errc::file_too_large) return Kind::Full;
#ifdef EDQUOT
    // Exceeding a quota counts as full where the system defines EDQUOT, compared through its
    // portable condition.
    if (ec.default_error_condition() == std::error_condition(EDQUOT, std::generic_category())) return Kind::Full;
#endif
    // Missing rights and read-only volumes are Refused; any other code is not a disk problem here.
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system)
        return Kind::Refused;
    return Kind::None;
}

// The first failure of the disk in `e` or the causes nested in it.
Kind find(const std::exception& e, fs::path& where, int depth = 0) {
    // The held check runs before kind_of because Windows reports a held file as access denied,
    // which would otherwise be taken as Refused.
    if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) {
        // A rename names the replaced file second.
        for (const fs::path* file : {&fe->path2(), &fe->path1()})
            if (!file->empty() && held_by_another_program(*file, fe->code())) {
                where = *file;
                return Kind::Held;
            }
        // Full and Refused record the first path, whose parent folder the message names.
        if (Kind k = kind_of(fe->code()); k != Kind::None) {
            where = fe->path1();
            return k;
        }
    } else if (const auto* se = dynamic_cast<const std::system_error*>(&e)) {
        // A plain system_error names no file, so disk_failure falls back to the caller's folder.
        if (Kind k = kind_of(se->code()); k != Kind::None) return k;
    }
    // At most ten levels are examined, the outer exception included.
    if (depth > 8) return Kind::None;
    try {
        // Rethrows the nested cause, if any, so it can be examined; a cause that is not a
        // std::exception ends the search.
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        return find(cause, where, depth + 1);
    } catch (...) {}
    return Kind::None;
}

DiskProblem held_message(const fs::path& file) {
    return DiskProblem{"E-DISK-03", "Le fichier " + path_text(file) +
                                        " est utilisé par un autre programme (le jeu est-il encore ouvert ?). Ferme "
                                        "le jeu puis recommence."};
}

}  // namespace

std::optional<std::int64_t> free_bytes(const fs::path& folder) {
    std::error_code ec;
    fs::path at = folder;
    // Climbs to the nearest existing parent for a folder not yet created; a root is its own
    // parent, which ends the climb.
    while (!at.empty() && !fs::exists(at, ec)) {
        if (at == at.parent_path()) break;
        at = at.parent_path();
    }
    // An empty path, left when no parent of a relative folder exists, measures the working
    // directory instead.
    const fs::space_info info = fs::space(at.empty() ? fs::path(".") : at, ec);
    // An all-ones available value is the library's mark for an unknown amount.
    if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(info.available);
}

std::optional<DiskProblem> space_shortfall(const fs::path& folder, std::int64_t needed) {
    const auto available = free_bytes(folder);
    // Unknown free space reports no shortfall, so the write goes ahead.
    if (!available || needed <= *available) return std::nullopt;
    return DiskProblem{"E-DISK-01", "Espace disque insuffisant : il faut encore " + gigabytes(needed - *available) +
                                        " Go libres sur " + path_text(folder) + "."};
}

std::optional<DiskProblem> held_file(const fs::path& file, const std::error_code& error) {
    if (!held_by_another_program(file, error)) return std::nullopt;
    return held_message(file);
}

std::optional<DiskProblem> disk_failure(const std::exception& e, const fs::path& fallback) {
    fs::path file;
    const Kind kind = find(e, file);
    if (kind == Kind::None) return std::nullopt;
    if (kind == Kind::Held) return held_message(file);
    // The message names the folder holding the file, else the caller's fallback, else a generic
    // phrase for the game folder.
    const fs::path folder = file.empty() ? fallback : file.parent_path();
    const std::string where = folder.empty() ? std::string("le dossier du jeu") : path_text(folder);
    if (kind == Kind::Full)
        return DiskProblem{
            "E-DISK-02", "Disque plein : impossible d'écrire dans " + where + ". Libère de la place puis recommence."};
    // Every kind left here is Refused.
    return DiskProblem{"E-DISK-03", "Écriture refusée dans " + where + ". Vérifie les droits de ce dossier."};
}

}  // namespace novrel
