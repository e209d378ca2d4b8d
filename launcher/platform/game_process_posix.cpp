/*
 * Creates the game's log with owner-only rights, then starts the game with posix_spawnp. The spawn
 * actions give the child /dev/null as input, the log as both output and error, and the optional
 * working folder; inherit_only_standard limits what else it inherits. The launcher's log
 * descriptor is close-on-exec and is closed by Descriptor when start_game returns. The child is
 * handed to adopt_child.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/game_process.h"
#include "platform/spawn_posix.h"

// Passed to posix_spawnp, so the game gets the launcher's environment.
extern char** environ;

namespace novrel {

namespace {

// Each spawn object is destroyed on every way out.
struct FileActions {
    posix_spawn_file_actions_t value;
    FileActions() { ::posix_spawn_file_actions_init(&value); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&value); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

struct Attributes {
    posix_spawnattr_t value;
    Attributes() { ::posix_spawnattr_init(&value); }
    ~Attributes() { ::posix_spawnattr_destroy(&value); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Owns one descriptor; a negative value, as from a failed open, is never closed.
struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

}  // namespace

std::unique_ptr<ChildProcess> start_game(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                         const std::filesystem::path& log_file, const RestrictFile&) {
    // O_TRUNC empties an existing log, and mode 0600 applies only when the file is new.
    Descriptor log(::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (log.fd < 0) throw std::system_error(errno, std::generic_category(), "journal du jeu");
    // An older log may have been created with wider rights.
    if (::fchmod(log.fd, 0600) != 0) throw std::system_error(errno, std::generic_category(), "journal du jeu");
    // This check comes after the log is created, so an empty argv still leaves an emptied log
    // behind.
    if (argv.empty()) throw ProgramNotStarted(std::strerror(EINVAL));

    FileActions actions;
    Attributes attr;
    ::posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions.value, log.fd, 1);
    ::posix_spawn_file_actions_adddup2(&actions.value, log.fd, 2);
    // An empty cwd leaves the child in the launcher's working folder.
    if (!cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions.value, cwd.c_str());
    inherit_only_standard(actions.value, attr.value);

    auto args = c_argv(argv);
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno, so rc is what goes to
    // strerror.
    int rc = ::posix_spawnp(&pid, args[0], &actions.value, &attr.value, args.data(), environ);
    if (rc != 0) throw ProgramNotStarted(std::strerror(rc));
    return adopt_child(pid);
}

}  // namespace novrel
