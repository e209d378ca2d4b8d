// A fixture that owns a fresh temporary directory for each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace novrel::test {

namespace fs = std::filesystem;

// A new folder under the system's temporary folder, its name starting with
// `prefix`, open to the current user only (sandbox_posix.cpp, sandbox_win.cpp).
fs::path make_private_temp_dir(const std::string& prefix);

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const fs::path& root() const { return root_; }
    fs::path path(std::string_view rel) const { return root_ / rel; }
    // Writes `bytes` to `rel`, creating its folders; returns the full path.
    fs::path write(std::string_view rel, std::string_view bytes) const;
    std::string read(std::string_view rel) const;

private:
    fs::path root_;
};

class SandboxTest : public ::testing::Test {
protected:
    Sandbox sandbox;
};

}  // namespace novrel::test
