// A stand-in for the launcher in its self-update on Windows, built twice
// (SWAP_APP_VERSION 1 and 2). Each start first removes NAME.old.exe left by
// a previous swap; "--swap" makes the running program move itself aside,
// put NAME.exe.new in its place and start it. Every step goes into the
// journal file named by --journal, one line each.
//
// The two steps are the updater's: swap_running_exe() is what
// apply_launcher_update does on Windows, remove_old_exe() what
// nettoyer_ancien_exe does at start; they use only what the platform layer
// offers (a rename of the running image, start_detached).
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

fs::path journal_file;

void note(const std::string& line) {
    std::ofstream(journal_file, std::ios::app | std::ios::binary) << "v" << SWAP_APP_VERSION << " " << line << "\n";
}

fs::path own_path() {
    std::wstring buf(32768, L'\0');
    buf.resize(::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
    return fs::path(buf);
}

fs::path old_path(const fs::path& exe) { return exe.parent_path() / (exe.stem().wstring() + L".old.exe"); }

// The old image may still be mapped by the process that is ending: retried
// for a while, as the launcher does at start.
bool remove_old_exe(const fs::path& exe) {
    const fs::path old = old_path(exe);
    for (int i = 0; i < 300; ++i) {
        std::error_code ec;
        if (!fs::exists(old, ec)) return true;
        if (fs::remove(old, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Windows lets a running image be renamed, not overwritten: move it aside,
// move the new one in, start it.
bool swap_running_exe(const fs::path& exe, const std::vector<std::string>& args) {
    const fs::path fresh = exe.parent_path() / (exe.filename().wstring() + L".new");
    std::error_code ec;
    fs::rename(exe, old_path(exe), ec);
    if (ec) return note("rename-self-failed " + ec.message()), false;
    fs::rename(fresh, exe, ec);
    if (ec) return note("rename-new-failed " + ec.message()), false;
    std::vector<std::string> argv{novrel::path_text(exe)};
    argv.insert(argv.end(), args.begin(), args.end());
    return novrel::start_detached(argv);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool swap = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--journal" && i + 1 < argc) journal_file = fs::path(argv[++i]);
        if (a == L"--swap") swap = true;
    }
    if (journal_file.empty()) return 2;
    const fs::path exe = own_path();
    note("start " + novrel::path_text(exe.filename()));
    note(remove_old_exe(exe) ? "old-removed" : "old-kept");
    if (swap) {
        note(swap_running_exe(exe, {"--journal", novrel::path_text(journal_file)}) ? "swapped" : "swap-failed");
    }
    return 0;
}
