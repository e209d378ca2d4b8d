// Starting programs: always with an argument vector, never through a shell.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace novrel {

struct RunResult {
    bool started = false;    // false: the program could not be started
    bool timed_out = false;  // stopped after the time limit
    int exit_code = -1;      // exit status; -1 when killed or not started
    std::string output;      // standard output and standard error, interleaved
    std::string error;       // why it could not start
};

// Runs `argv` (argv[0] looked up in PATH), writes `input` to its standard
// input, collects its output, and kills it after `timeout_s` seconds.
RunResult run_program(const std::vector<std::string>& argv, std::string_view input = {}, double timeout_s = 10.0,
                      const std::filesystem::path& cwd = {});

// Starts `argv` without waiting for it, in `cwd` (empty: ours), in a session
// of its own; it inherits no file, socket or handle of ours (its standard
// streams are the null device). False when it cannot be started.
bool start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {});

// A started program whose output goes to a file.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual long pid() const = 0;
    // Waits for the end; returns the exit code (128 + signal when killed).
    virtual int wait() = 0;
    // The exit code when it has ended, without waiting.
    virtual std::optional<int> poll() = 0;
    virtual void kill() = 0;
};

// Starts `argv` in `cwd` with standard output and standard error written to
// `output_file` (truncated first). Throws std::system_error when it cannot start.
std::unique_ptr<ChildProcess> start_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                            const std::filesystem::path& output_file);

}  // namespace novrel
