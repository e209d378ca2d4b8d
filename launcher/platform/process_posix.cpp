/*
 * Runs and starts programs on Linux and macOS with posix_spawnp, never a shell. Each spawn builds
 * file actions for descriptors 0 to 2 and an optional change of folder, then calls
 * inherit_only_standard last, so that nothing else of ours reaches the child. run_program pumps
 * the child's pipes in a poll loop until the child exits or the deadline passes. start_detached
 * puts the child in a new session and leaves reaping to a background thread. start_process hands
 * the child to PosixChild, which reaps it once and caches its exit code.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/spawn_posix.h"

// Passed to every spawn, so each child gets the launcher's environment.
extern char** environ;

namespace novrel {

namespace {

// Owns one descriptor; -1 means closed, which the poll loop relies on to tell which pipe ends are
// still open.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// A program killed by SIGKILL (9) reports 137; any other status, such as stopped, gives -1.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// A chdir in the parent would race with other threads; glibc and macOS both
// offer the spawn-side change of folder.
int add_chdir(posix_spawn_file_actions_t* fa, const std::filesystem::path& cwd) {
    // An empty cwd adds no action, so the child starts in our folder.
    if (cwd.empty()) return 0;
    return ::posix_spawn_file_actions_addchdir_np(fa, cwd.c_str());
}

}  // namespace

namespace {

// A program that quits reading makes our write fail with EPIPE instead of
// killing the whole launcher with SIGPIPE.
class SigpipeBlocked {
public:
    // Blocks SIGPIPE only for the calling thread, remembering its previous mask in old_.
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    // A SIGPIPE raised while blocked stays pending and would be delivered as soon as the old mask
    // returns. It is consumed first, but only if it was not already blocked before, since
    // restoring a blocked mask delivers nothing.
    ~SigpipeBlocked() {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
            timespec zero{0, 0};
            sigtimedwait(&pipe_, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t pipe_, old_;
};

}  // namespace

RunResult run_program(const std::vector<std::string>& argv, std::string_view input, double timeout_s,
                      const std::filesystem::path& cwd) {
    RunResult result;
    if (argv.empty()) {
        result.error = "empty command";
        return result;
    }
    int in_pipe[2], out_pipe[2];
    // O_CLOEXEC keeps our pipe ends out of other programs spawned meanwhile; the copies dup2 makes
    // at 0, 1 and 2 in the child lose that flag.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    // Wrapped at once so that every early return below closes them.
    Fd in_r(in_pipe[0]), in_w(in_pipe[1]);
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);

    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
    ::posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
    ::posix_spawn_file_actions_adddup2(&fa, out_w.fd, 2);
    add_chdir(&fa, cwd);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    inherit_only_standard(fa, attr);
    auto args = c_argv(argv);
    pid_t pid = -1;
    // posix_spawnp returns an errno value itself, not -1, hence strerror(rc).
    int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&fa);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.error = std::strerror(rc);
        return result;
    }
    result.started = true;
    in_r.reset();
    // Dropping our copies of the child's ends lets out_r reach end of file once the child's side
    // closes, and lets the child see end of file when in_w closes. Both pipe ends kept here are
    // then made non-blocking, so a large write or an empty read returns at once instead of
    // stalling the loop.
    out_w.reset();
    ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
    ::fcntl(out_r.fd, F_SETFL, O_NONBLOCK);
    // Lives until the function returns, covering every write to in_w in the loop.
    SigpipeBlocked sigpipe_guard;

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout_s);
    size_t written = 0;
    // With nothing to send, standard input closes at once and the child reads end of file.
    if (input.empty()) in_w.reset();
    char buf[8192];
    // Reads until end of file or EAGAIN, collecting what the child left buffered after it exited.
    auto drain = [&] {
        ssize_t r;
        while (out_r.fd >= 0 && (r = ::read(out_r.fd, buf, sizeof buf)) != 0) {
            if (r > 0)
                result.output.append(buf, static_cast<size_t>(r));
            else if (errno != EINTR)
                break;  // EAGAIN: nothing more for now
        }
    };
    // The program's end is what counts, not the end of its output: a child it
    // leaves behind (xclip serving the selection) may hold the pipe open.
    int status = 0;
    while (true) {
        // WNOHANG returns 0 while the child still runs.
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            drain();
            result.exit_code = exit_code_of(status);
            return result;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        // The child is killed and reaped so that no zombie stays, and exit_code stays -1.
        if (left <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            drain();
            return result;
        }
        pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {in_w.fd, POLLOUT, 0}};
        // Once in_w is closed only the output entry is polled; once out_r is closed its entry is
        // set to -1, which poll ignores.
        int nfds = in_w.fd >= 0 ? 2 : 1;
        if (out_r.fd < 0) fds[0].fd = -1;
        // Short waits so that the program's exit is seen soon after it happens.
        int n = ::poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(std::min<long long>(left, 20)));
        // A timeout or an interrupted poll returns to the waitpid check.
        if (n <= 0) continue;
        // End of file shows up as POLLHUP or POLLIN, read then returns 0 and out_r is closed.
        if (fds[0].revents) {
            ssize_t r = ::read(out_r.fd, buf, sizeof buf);
            if (r > 0)
                result.output.append(buf, static_cast<size_t>(r));
            else if (r == 0 || (errno != EAGAIN && errno != EINTR))
                out_r.reset();
        }
        if (in_w.fd >= 0 && fds[1].revents) {
            // Sends the part not yet written. For 100,000 bytes into a pipe taking 65,536, written
            // becomes 65,536 and the rest goes on a later round.
            ssize_t wr = ::write(in_w.fd, input.data() + written, input.size() - written);
            if (wr > 0) written += static_cast<size_t>(wr);
            // Closing after the last byte gives the child end of file; any error other than EAGAIN
            // or EINTR, such as EPIPE, also ends the input.
            if (written >= input.size() || (wr < 0 && errno != EAGAIN && errno != EINTR)) in_w.reset();
        }
    }
}

bool start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    if (argv.empty()) return false;
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    add_chdir(&fa, cwd);
    // POSIX_SPAWN_SETSID puts the child in a new session, so signals sent to our terminal's
    // session do not reach it.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // After the three above: the launcher's log, sockets and locks stay ours.
    inherit_only_standard(fa, attr);
    auto args = c_argv(argv);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&fa);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // Reap it in the background so that no zombie stays behind.
    std::thread([pid] {
        int status;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

namespace {

// mutex_ guards code_ and every reap, so a pid is signalled only while its child is still
// unreaped.
class PosixChild final : public ChildProcess {
public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}
    long pid() const override { return pid_; }

    int wait() override {
        {
            std::lock_guard lock(mutex_);
            if (code_) return *code_;
        }
        // Waits for the end without the lock and without reaping, so that
        // poll() answers at once meanwhile; the unreaped child keeps its pid,
        // so kill() cannot reach another process. Reaped under the lock.
        siginfo_t info{};
        // WNOWAIT leaves the child a zombie, so the lock is taken only for the reap below.
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
        std::lock_guard lock(mutex_);
        // poll() may have reaped the child between waitid and the lock; then code_ is set and
        // waitpid is skipped.
        if (!code_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
            code_ = exit_code_of(status);
        }
        return *code_;
    }

    std::optional<int> poll() override {
        std::lock_guard lock(mutex_);
        if (code_) return code_;
        int status = 0;
        // Reaps only when the child has ended; otherwise code_ stays empty.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) code_ = exit_code_of(status);
        return code_;
    }

    void kill() override {
        std::lock_guard lock(mutex_);
        // After the reap the pid may belong to another process, so nothing is sent.
        if (!code_) ::kill(pid_, SIGKILL);
    }

private:
    pid_t pid_;
    std::mutex mutex_;
    std::optional<int> code_;
};

}  // namespace

std::unique_ptr<ChildProcess> adopt_child(pid_t pid) { return std::make_unique<PosixChild>(pid); }

// The pointers point into argv's strings and stay valid only while argv lives unchanged; the null
// entry ends the list as exec requires.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

std::unique_ptr<ChildProcess> start_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                            const std::filesystem::path& output_file) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty command");
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // Descriptor 1 is opened truncated with mode 0644 and 2 becomes a copy of it, so both streams
    // go to the same file.
    add_chdir(&fa, cwd);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    inherit_only_standard(fa, attr);
    auto args = c_argv(argv);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&fa);
    ::posix_spawnattr_destroy(&attr);
    // Throws with rc as the error code and the program's name in the message.
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "start " + argv[0]);
    return std::make_unique<PosixChild>(pid);
}

}  // namespace novrel
