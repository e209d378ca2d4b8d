// Stand-in game processes: each runs in its own folder until the test drops
// "stop" there, then exits with the code it was given. Whatever still runs
// when the helper goes is killed, so no test leaves a process behind.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace novrel::test {

class StandInGames {
public:
    explicit StandInGames(std::filesystem::path folder) : folder_(std::move(folder)) {}
    StandInGames(const StandInGames&) = delete;
    StandInGames& operator=(const StandInGames&) = delete;
    ~StandInGames() {
        for (auto& g : games_) {
            if (!g->poll()) g->kill();
            g->wait();
        }
    }

    std::shared_ptr<ChildProcess> start(int code) {
        const auto dir = folder_ / ("game" + std::to_string(games_.size()));
        std::filesystem::create_directories(dir);
        games_.push_back(
            start_process({"sh", "-c", "while [ ! -e stop ]; do sleep 0.05; done; exit " + std::to_string(code)}, dir,
                          dir / "out.log"));
        return games_.back();
    }
    void stop(const std::shared_ptr<ChildProcess>& game) {
        for (size_t i = 0; i < games_.size(); ++i)
            if (games_[i] == game) std::ofstream(folder_ / ("game" + std::to_string(i)) / "stop");
    }

private:
    std::filesystem::path folder_;
    std::vector<std::shared_ptr<ChildProcess>> games_;
};

}  // namespace novrel::test
