// What a benchmark interrupted (SIGINT, SIGTERM, SIGHUP) must stop and
// remove: the server it started, the child it measures, its run's folder.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace novrel::bench {

// Read by the signal handler.
inline volatile pid_t running_nginx = 0;
inline volatile pid_t running_child = 0;  // the side being measured, if any
inline char* cleanup_argv[4] = {};

inline void stop_on_signal(int) {
    if (pid_t c = running_child; c > 0) ::kill(c, SIGKILL);
    if (pid_t n = running_nginx; n > 0) ::kill(n, SIGKILL);
    if (cleanup_argv[0]) {
        if (pid_t p = ::fork(); p == 0) {
            ::execv(cleanup_argv[0], cleanup_argv);
            _exit(127);
        } else if (p > 0) {
            ::waitpid(p, nullptr, 0);
        }
    }
    _exit(130);
}

// On SIGINT, SIGTERM or SIGHUP: nginx and the measured child are killed and
// `run` (the run's folder) removed before the benchmark exits.
inline void clean_up_on_signals(const std::filesystem::path& run) {
    static std::string rm = "/bin/rm", rf = "-rf", dir;
    dir = run.string();
    cleanup_argv[0] = rm.data();
    cleanup_argv[1] = rf.data();
    cleanup_argv[2] = dir.data();
    struct sigaction sa {};
    sa.sa_handler = stop_on_signal;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace novrel::bench
