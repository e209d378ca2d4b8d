// Runs one test of this executable in a fresh process, for what must not
// touch the test process: process-wide log setup, a crash, another
// environment. The child test sees NOVREL_CHILD set and does its part.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace novrel::test {

struct ChildResult {
    int status = -1;  // exit code, 128 + signal when killed
    std::string output;
};

// Starts one test of this executable in a fresh process, its output into
// `output_file`; `set` adds or replaces variables, `unset` removes them.
inline pid_t start_self(const std::string& test_name, const std::filesystem::path& output_file,
                        const std::map<std::string, std::string>& set, const std::vector<std::string>& unset = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        std::string key = kv.substr(0, kv.find('='));
        bool drop = set.count(key) > 0;
        for (const auto& u : unset) drop = drop || u == key;
        if (!drop) env.push_back(kv);
    }
    for (const auto& [k, v] : set) env.push_back(k + "=" + v);
    env.push_back("NOVREL_CHILD=1");
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test_name;
    char* argv[] = {exe.data(), filter.data(), nullptr};

    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* out = std::fopen(output_file.c_str(), "wb");
        if (out) {
            ::dup2(fileno(out), 1);
            ::dup2(fileno(out), 2);
        }
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for a child of start_self (hang guard: `guard`) and reads its output.
inline ChildResult wait_self(pid_t pid, const std::string& test_name, const std::filesystem::path& output_file,
                             std::chrono::seconds guard = std::chrono::seconds(120)) {
    ChildResult r;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + guard;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << test_name << " hung";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* in = std::fopen(output_file.c_str(), "rb");
    if (in) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) r.output.append(buf, n);
        std::fclose(in);
    }
    return r;
}

// Runs one test of this executable in a fresh process to its end; a healthy
// child ends in well under a second.
inline ChildResult run_self(const std::string& test_name, const std::filesystem::path& output_file,
                            const std::map<std::string, std::string>& set, const std::vector<std::string>& unset = {}) {
    return wait_self(start_self(test_name, output_file, set, unset), test_name, output_file);
}

inline bool in_child() { return std::getenv("NOVREL_CHILD") != nullptr; }

}  // namespace novrel::test
