// What the caller injects: the fetcher, the program runner, the progress
// callbacks, the vendor hosts and the machine the game is installed for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gameinstall/rules.h"

namespace gameinstall {

namespace fs = std::filesystem;

// One single-file download.
struct FetchRequest {
    std::string url;
    fs::path destination;
    std::optional<std::string> sha1;   // lower-case hex; checked when given
    std::optional<std::int64_t> size;  // bytes; checked when given
    // Optional, called on the fetching thread: the bytes of the file had so
    // far in the current attempt (a new attempt starts over, or at a kept
    // prefix), and a French line for the player (a slow connection retried).
    std::function<void(std::int64_t)> on_bytes = {};
    std::function<void(const std::string&)> on_status = {};
};

// Downloads one file. Contract: on return the destination holds the complete
// file, verified against sha1 and size when they are given (written through
// a temporary file and renamed, so a reader never sees a partial file); on
// any failure it throws and leaves no partial destination behind. A file
// already present with the expected SHA-1 may be left alone. Called from
// several worker threads at once, so it must be thread-safe. The launcher
// passes its retrying download wrapper here.
using Fetcher = std::function<void(const FetchRequest&)>;

// Result of running a program.
struct RunOutput {
    int exit_code = -1;
    std::string output;  // standard output and error together
};

// Runs argv (argv[0] is a path, never looked up through a shell) in cwd.
// Throws when the program cannot be started.
using Runner = std::function<RunOutput(const std::vector<std::string>& argv, const fs::path& cwd)>;

// Progress reporting. An operation works out its whole plan first, then
// announces its maximum once: the published sizes of all its files, in
// bytes. Then a count that never goes backwards: the sizes of the files
// found good, and the bytes of the files being fetched as they arrive. Each
// step announces its raw status text ("Download ...", "Install ...",
// "Extract ...", and "Installation complete" at the end); setReceived tells
// the bytes received from the network so far (for a speed). Every callback
// runs on the thread that called the operation.
struct Callbacks {
    std::function<void(const std::string&)> setStatus;
    std::function<void(std::int64_t)> setMax;
    std::function<void(std::int64_t)> setProgress;
    std::function<void(std::int64_t)> setReceived;

    void status(const std::string& text) const {
        if (setStatus) setStatus(text);
    }
    void max(std::int64_t value) const {
        if (setMax) setMax(value);
    }
    void progress(std::int64_t value) const {
        if (setProgress) setProgress(value);
    }
};

// The vendor's entry points. URLs found inside metadata are used as given;
// only asset objects and libraries without download data are built from a
// base here.
struct Hosts {
    std::string version_manifest_url = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
    std::string java_runtime_index_url =
        "https://piston-meta.mojang.com/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
    std::string assets_url = "https://resources.download.minecraft.net";  // no trailing slash
    std::string libraries_url = "https://libraries.minecraft.net";        // no trailing slash
};

// Everything an installing operation needs besides its own arguments.
struct Context {
    fs::path game_dir;
    Fetcher fetch;
    Callbacks callbacks;
    Hosts hosts;
    Environment env = current_environment();
    // Downloads running at once at most (present files are checked on one
    // thread per processor). Each small file costs a round trip: over a 40 ms
    // link, 8 at once left a sixth of 100 Mbit/s unused; 32 fill it. Until
    // process is seen waiting on the network, 8 run (pool.h).
    int concurrency = 32;
};

}  // namespace gameinstall
