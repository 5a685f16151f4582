// The allocation sweep of the library's readers, for tests whose library
// objects are linked with -Wl,--wrap=calloc and calloc_switch.c.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

extern "C" int velmo_test_fail_calloc;

// Makes the 1st, 2nd, ... calloc of a reader fail in turn (those of the
// current getters included), until a run needs fewer. `check` sees each
// run's result and count (`untouched` before the call) and whether an
// allocation failed; the result is then released with free().
inline void sweepCallocFailures(const std::string &name, const std::function<void *(int *)> &read,
                                const std::function<void(void *got, int count, bool failed)> &check,
                                int untouched)
{
    bool completed = false;
    for (int n = 1; n <= 10 && !completed; ++n) {
        SCOPED_TRACE(name + ", calloc " + std::to_string(n));
        int count = untouched;
        velmo_test_fail_calloc = n;
        void *got = read(&count);
        completed = velmo_test_fail_calloc > 0; // the n-th allocation never came
        velmo_test_fail_calloc = 0;
        check(got, count, !completed);
        free(got);
    }
    EXPECT_TRUE(completed) << name;
}
