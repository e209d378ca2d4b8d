/*
 * Captures up to 64 return addresses of the calling thread and renders each as an indented symbol
 * line, or nothing if the symbols cannot be obtained.
 */
#include <execinfo.h>

#include <cstdlib>

#include "log/stacktrace.h"

namespace novrel::log {

std::string stack_trace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** names = ::backtrace_symbols(frames, n);
    if (!names) return {};
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += "  ";
        out += names[i];
        out += "\n";
    }
    std::free(names);
    return out;
}

}  // namespace novrel::log
