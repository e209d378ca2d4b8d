/*
 * Starts the game with its standard output and standard error going to a freshly truncated log
 * file and its standard input read from the null device. Only those two handles reach the game,
 * through an explicit inheritance list, even though the process is created with inheritance on.
 * describe turns a system error code into the text carried by ProgramNotStarted. The log and
 * null-device handles close when start_game returns, by which time the child holds its own copies.
 * The process handle passes to adopt_child and the thread handle is closed at once.
 */
#include <windows.h>

#include <system_error>

#include "common/path_text.h"
#include "common/utf16_win.h"
#include "platform/game_process.h"
#include "platform/spawn_win.h"

namespace novrel {

namespace {

// Closes its handle at scope exit, skipping null and INVALID_HANDLE_VALUE, which is what
// CreateFileW returns on failure.
struct Handle {
    HANDLE h = nullptr;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// The system's own sentence for an error code, without its line break.
std::string describe(DWORD code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the pointer argument, hence the cast of &text; the buffer is released with LocalFree
    // below.
    DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // n is the number of characters written; zero or no buffer means the code has no system text,
    // so a fallback with the bare number is used.
    std::wstring w = n && text ? std::wstring(text, n) : L"erreur " + std::to_wstring(code);
    if (text) ::LocalFree(text);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
    return narrow(w);
}

}  // namespace

std::unique_ptr<ChildProcess> start_game(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                         const std::filesystem::path& log_file, const RestrictFile& restrict) {
    // Not inheritable: only the spawn below, through its handle list, gets it.
    Handle log(::CreateFileW(log_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (log.h == INVALID_HANDLE_VALUE)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "journal du jeu");
    // Runs once the log file exists and before the game starts, so the game never writes to the
    // file before restrict has handled it.
    if (restrict) restrict(log_file);
    Handle nul(
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (nul.h == INVALID_HANDLE_VALUE)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "NUL");
    if (argv.empty()) throw ProgramNotStarted(describe(ERROR_INVALID_PARAMETER));

    ::SetHandleInformation(log.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    ::SetHandleInformation(nul.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Standard output and standard error share the log's handle: the list
    // names each handle once.
    HANDLE inherited[] = {nul.h, log.h};
    AttributeList attributes(1);
    if (!attributes.list || !::UpdateProcThreadAttribute(attributes.list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                         inherited, sizeof inherited, nullptr, nullptr))
        throw ProgramNotStarted(describe(::GetLastError()));

    // cb set to the size of the extended record, together with EXTENDED_STARTUPINFO_PRESENT, makes
    // CreateProcessW read lpAttributeList.
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.h;
    si.StartupInfo.hStdOutput = log.h;
    si.StartupInfo.hStdError = log.h;
    si.lpAttributeList = attributes.list;
    std::wstring line = command_line(argv);
    // The working folder is the game's, in its ordinary form: the game
    // (Java) does not take the long-path prefix.
    const std::wstring folder = widen(path_text(cwd));
    PROCESS_INFORMATION pi{};
    // bInheritHandles must be TRUE for the handle list to apply; the list then narrows inheritance
    // to nul and log.
    BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                               cwd.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi);
    if (!ok) throw ProgramNotStarted(describe(::GetLastError()));
    ::CloseHandle(pi.hThread);
    return adopt_child(pi.hProcess, pi.dwProcessId);
}

}  // namespace novrel
