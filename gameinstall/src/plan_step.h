// One step of a plan, as its makers build it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pool.h"

namespace gameinstall::detail {

struct Step {
    std::string status;           // raw status announced when the step starts; "" none
    std::vector<Job> jobs;        // its files, weighed in bytes
    int concurrency = 0;          // files fetched at once; 0: the context's
    std::function<void()> after;  // work once its files are in place (unpacking, records)
};

}  // namespace gameinstall::detail
