// What the machine and the process are, for the log banner and the report.
#pragma once

#include <cstdint>
#include <string>

namespace novrel {

enum class Os { Windows, Mac, Other };
// The system this build is for.
Os current_os();

std::string os_name();     // "Linux", "Darwin", "Windows"
std::string os_release();  // kernel or system release
std::string os_machine();  // "x86_64", "arm64", ...
// The C++ runtime the launcher was built with, e.g. "C++ libstdc++ (GCC 12.2.0)".
std::string runtime_name();
// False for a windowed build that has no standard-error stream.
bool has_stderr();

// Total physical memory in bytes; 0 when it cannot be determined.
std::uint64_t total_physical_memory();

}  // namespace novrel
