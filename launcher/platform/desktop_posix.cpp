#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/desktop.h"
#include "platform/process.h"

extern char** environ;

namespace novrel::desktop {

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct FileActions {
    posix_spawn_file_actions_t fa;
    FileActions() { ::posix_spawn_file_actions_init(&fa); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&fa); }
};

// A program that has quit reading makes the write fail with EPIPE instead of
// killing the whole launcher with SIGPIPE.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeBlocked() {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
            timespec zero{0, 0};
            sigtimedwait(&pipe_, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t pipe_, old_;
};

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// run_program waits for the end of the program's output, but xclip leaves a
// child of its own running to serve the selection, holding that output open.
// This runner sends the output nowhere and waits for the program itself.
bool run_with_input(const std::vector<std::string>& argv, std::string_view input, double timeout_s) {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
    int in[2];
    if (::pipe(in) != 0) return false;
    Fd in_r, in_w;
    in_r.fd = in[0];
    in_w.fd = in[1];
    ::fcntl(in_w.fd, F_SETFD, FD_CLOEXEC);
    FileActions actions;
    ::posix_spawn_file_actions_adddup2(&actions.fa, in_r.fd, 0);
    ::posix_spawn_file_actions_addopen(&actions.fa, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions.fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions.fa, nullptr, args.data(), environ) != 0) return false;
    in_r.reset();

    {
        SigpipeBlocked guard;
        ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
        size_t sent = 0;
        while (sent < input.size()) {
            pollfd p{in_w.fd, POLLOUT, 0};
            int n = ::poll(&p, 1, remaining_ms(deadline));
            if (n == 0) break;  // not reading: the wait below stops it
            if (n < 0 && errno == EINTR) continue;
            ssize_t w = ::write(in_w.fd, input.data() + sent, input.size() - sent);
            if (w > 0) sent += static_cast<size_t>(w);
            else if (w < 0 && errno != EAGAIN && errno != EINTR) break;
        }
        in_w.reset();
    }

    int status = 0;
    while (true) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (w < 0 && errno != EINTR) return false;
        if (remaining_ms(deadline) == 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return false;
        }
        ::usleep(10000);
    }
}

}  // namespace

bool open_folder(const fs::path& path) {
    return start_detached(folder_opener(config::current_os(), path));
}

bool open_browser(const std::string& url) {
    return start_detached(browser_opener(config::current_os(), url));
}

bool copy_text(std::string_view text, double timeout_s) {
    Os os = config::current_os();
    return run_with_input(clipboard_program(os), clipboard_input(os, text), timeout_s);
}

}  // namespace novrel::desktop
