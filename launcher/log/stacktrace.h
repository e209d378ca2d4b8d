#pragma once

#include <string>

namespace novrel::log {

// The calling thread's stack, one frame a line; empty where unsupported.
std::string stack_trace();

}  // namespace novrel::log
