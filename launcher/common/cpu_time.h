// Per-OS (cpu_time_posix.cpp, cpu_time_win.cpp): the processor time this
// process has used, all threads together.
#pragma once

namespace novrel {

// User and system seconds of the whole process so far.
double process_cpu_seconds();

}  // namespace novrel
