#include "log/stacktrace.h"

namespace novrel::log {

// Windows builds ship without symbols; the description alone is logged.
std::string stack_trace() { return {}; }

}  // namespace novrel::log
