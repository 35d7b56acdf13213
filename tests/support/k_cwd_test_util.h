/* For tests of code that reads paths relative to the working directory: one working directory
   for a scope, the previous one restored at its end even when an assertion ends the test. */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace ktest {

class ScopedCwd {
public:
    explicit ScopedCwd(const std::string &dir) {
        char buf[PATH_MAX];
        if (getcwd(buf, sizeof buf)) old_ = buf;
        ok_ = !old_.empty() && chdir(dir.c_str()) == 0;
    }
    ~ScopedCwd() {
        if (!old_.empty()) {
            EXPECT_EQ(chdir(old_.c_str()), 0) << old_;
        }
    }
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;
    bool ok() const { return ok_; } /* false when the old directory was unknown or dir refused */

private:
    std::string old_;
    bool ok_ = false;
};

}  // namespace ktest
