// gtest reports an exception thrown by SetUpTestSuite as a skip. A suite that
// cannot set up (a missing fixture, a site that does not start) must fail
// every one of its tests instead, naming why.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace novrel::test {

class SuiteGuard {
public:
    template <class F>
    void run(F&& set_up) {
        error_.clear();
        try {
            set_up();
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }
    // First thing in SetUp; the caller returns when HasFatalFailure().
    void check() const {
        if (!error_.empty()) GTEST_FAIL() << "suite set-up failed: " << error_;
    }

private:
    std::string error_;
};

}  // namespace novrel::test
