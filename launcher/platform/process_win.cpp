/*
 * Runs and starts programs on Windows. spawn creates each process, either inheriting nothing or
 * exactly the standard handles given through a handle list. run_program waits on the process while
 * one thread writes the input and another reads the output, then cancels their I/O and joins them
 * before returning. start_detached gives the program no console and a process group of its own.
 * start_process and adopt_child wrap the process handle in WinChild, which reads the exit code
 * from the signalled handle.
 */
#include <windows.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "common/utf16_win.h"
#include "platform/process.h"
#include "platform/spawn_win.h"

namespace novrel {

namespace {

// Owns one handle; reset closes it and sets it to null, so run_program can drop pipe ends early.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        h = nullptr;
    }
};

// With neither in nor out given, inheritance is turned off entirely. Otherwise in becomes standard
// input, out becomes both standard output and standard error, and only those handles are
// inherited.
bool spawn(const std::vector<std::string>& argv, const std::filesystem::path& cwd, HANDLE in, HANDLE out, DWORD flags,
           PROCESS_INFORMATION& pi) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    std::wstring line = command_line(argv);
    // Without the long-path prefix, which a working folder does not take.
    const std::wstring folder = widen(path_text(cwd));
    if (!in && !out)
        return ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags | CREATE_UNICODE_ENVIRONMENT,
                                nullptr, cwd.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi) != 0;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = out;
    // Inheriting is all or nothing without a list: any inheritable handle
    // another thread holds at that moment (a download, a socket) would follow.
    HANDLE inherited[2] = {in, out};
    // A handle may appear in the list only once, so when in and out are the same handle only
    // inherited[0] is passed.
    const SIZE_T count = (in == out) ? 1 : 2;
    AttributeList attributes(1);
    if (!attributes.list || !::UpdateProcThreadAttribute(attributes.list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                         inherited, count * sizeof(HANDLE), nullptr, nullptr))
        return false;
    si.lpAttributeList = attributes.list;
    return ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                            flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                            cwd.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi) != 0;
}

}  // namespace

RunResult run_program(const std::vector<std::string>& argv, std::string_view input, double timeout_s,
                      const std::filesystem::path& cwd) {
    RunResult result;
    if (argv.empty()) {
        result.error = "empty command";
        return result;
    }
    // Created inheritable because a handle list accepts only inheritable handles.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE in_r, in_w, out_r, out_w;
    if (!::CreatePipe(&in_r, &in_w, &sa, 0)) {
        result.error = "CreatePipe";
        return result;
    }
    Handle hin_r(in_r), hin_w(in_w);
    if (!::CreatePipe(&out_r, &out_w, &sa, 0)) {
        result.error = "CreatePipe";
        return result;
    }
    // Our own ends, in_w and out_r, are then made non-inheritable, so no other spawn can take
    // them.
    Handle hout_r(out_r), hout_w(out_w);
    ::SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);

    PROCESS_INFORMATION pi{};
    if (!spawn(argv, cwd, in_r, out_w, CREATE_NO_WINDOW, pi)) {
        result.error = "CreateProcess error " + std::to_string(::GetLastError());
        return result;
    }
    result.started = true;
    Handle process(pi.hProcess), thread(pi.hThread);
    // Dropping our copies of the child's ends lets ReadFile fail with a broken pipe once every
    // writer has closed, which ends the reader loop.
    hin_r.reset();
    hout_w.reset();

    // Input and output each on a thread of their own: anonymous pipes cannot poll.
    std::string in_copy(input);
    // A single synchronous WriteFile call for the whole input, then a close that gives the child
    // end of file.
    std::thread writer([&] {
        DWORD written = 0;
        if (!in_copy.empty())
            ::WriteFile(hin_w.h, in_copy.data(), static_cast<DWORD>(in_copy.size()), &written, nullptr);
        hin_w.reset();
    });
    // Stops when ReadFile fails, at a broken pipe or a cancelled read, or when it returns 0 bytes.
    std::thread reader([&] {
        char buf[8192];
        DWORD n = 0;
        while (::ReadFile(hout_r.h, buf, sizeof buf, &n, nullptr) && n > 0) result.output.append(buf, n);
    });
    // The limit is in milliseconds: 10.0 seconds waits 10,000.
    DWORD wait = ::WaitForSingleObject(process.h, static_cast<DWORD>(timeout_s * 1000));
    if (wait == WAIT_TIMEOUT) {
        // The terminated process ends with code 1, but exit_code stays -1.
        result.timed_out = true;
        ::TerminateProcess(process.h, 1);
        ::WaitForSingleObject(process.h, INFINITE);
    } else {
        DWORD code = 0;
        ::GetExitCodeProcess(process.h, &code);
        result.exit_code = static_cast<int>(code);
    }
    // A grandchild may hold the pipes open; cancel pending I/O so we never hang.
    ::CancelIoEx(hout_r.h, nullptr);
    ::CancelIoEx(hin_w.h, nullptr);
    // Both threads capture result and the handles by reference, so they must end before those go
    // out of scope.
    writer.join();
    reader.join();
    return result;
}

bool start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    if (argv.empty()) return false;
    PROCESS_INFORMATION pi{};
    // No standard handles given: spawn passes bInheritHandles FALSE, so no
    // handle of ours reaches the program.
    if (!spawn(argv, cwd, nullptr, nullptr, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, pi)) return false;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return true;
}

namespace {

// Owns the process handle. Nothing is cached: each poll() reads the exit code again from the
// signalled handle.
class WinChild final : public ChildProcess {
public:
    WinChild(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
    long pid() const override { return static_cast<long>(pid_); }

    int wait() override {
        ::WaitForSingleObject(process_.h, INFINITE);
        // After the infinite wait the handle is signalled, so poll() always has a value here.
        return *poll();
    }

    std::optional<int> poll() override {
        std::lock_guard lock(mutex_);
        if (::WaitForSingleObject(process_.h, 0) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(process_.h, &code);
        return static_cast<int>(code);
    }

    // The ended process reports exit code 1.
    void kill() override { ::TerminateProcess(process_.h, 1); }

private:
    Handle process_;
    DWORD pid_;
    std::mutex mutex_;
};

}  // namespace

// Takes ownership of process; the handle is closed when the WinChild is destroyed.
std::unique_ptr<ChildProcess> adopt_child(HANDLE process, DWORD pid) {
    return std::make_unique<WinChild>(process, pid);
}

std::unique_ptr<ChildProcess> start_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                            const std::filesystem::path& output_file) {
    if (argv.empty()) throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), "empty command");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // CREATE_ALWAYS truncates an existing file, and sa makes the handle inheritable for spawn's
    // handle list.
    Handle out(::CreateFileW(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (out.h == INVALID_HANDLE_VALUE)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "open log");
    Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    PROCESS_INFORMATION pi{};
    if (!spawn(argv, cwd, nul.h, out.h, CREATE_NO_WINDOW, pi))
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "start " + argv[0]);
    ::CloseHandle(pi.hThread);
    return adopt_child(pi.hProcess, pi.dwProcessId);
}

}  // namespace novrel
