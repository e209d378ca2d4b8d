// Per-OS primitives behind files.cpp (fsync_posix.cpp, fsync_win.cpp).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace novrel {

// Who may read a file the launcher creates. Private files (the settings, the
// game's argument file, logs) are readable by their owner only from their
// first byte on (mode 0600; on Windows the folder's inherited access list).
enum class FileAccess { Shared, Private };

// Creates or truncates `path`, writes `bytes` and flushes them to the disk.
// Throws std::filesystem::filesystem_error naming `path`.
void write_and_sync(const std::filesystem::path& path, std::string_view bytes, FileAccess access = FileAccess::Shared);

// Flushes the data of the existing file `path` to the disk, for a file
// written without a flush and renamed into place earlier. Throws
// std::system_error.
void flush_file(const std::filesystem::path& path);

long current_pid();

// Renames `from` over `to`, replacing it whole. On Windows a file that another
// program holds open for a moment (an antivirus scanning it) refuses the
// rename: it is tried again for about two seconds before `ec` is set. Nothing
// is replaced on failure.
void rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// fopen with the native (wide on Windows) name, without stdio's buffer:
// callers read and write large blocks. Not inherited by programs we start.
// A private file ("w" or "a" modes) is created, or narrowed when it exists,
// for its owner only before anything is written. Throws
// std::filesystem::filesystem_error.
std::FILE* open_unbuffered(const std::filesystem::path& path, const char* mode, FileAccess access = FileAccess::Shared);

// Flushes a stream's written data to the disk, before the file it writes is
// renamed into place. Throws std::filesystem::filesystem_error.
void sync_to_disk(std::FILE* file, const std::filesystem::path& path);

}  // namespace novrel

namespace novrel {

// Creates `path`, which must not exist yet, readable by its owner only
// (mode 0600; on Windows the folder's inherited access list), and writes
// `bytes`. Throws std::system_error and leaves no file behind on failure.
void create_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace novrel
