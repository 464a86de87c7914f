// Restricts the calling thread (and the threads it starts) to the first
// `count` processors it may use, and gives the old mask back on leaving.
// Tests of the processor count and of results independent of it use it.
#pragma once

#include <sched.h>

namespace trovane_test {

class AffinityGuard {
public:
    explicit AffinityGuard(int count) {
        CPU_ZERO(&saved_);
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        int kept = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &fewer);
                ++kept;
            }
        }
        restricted_ = kept == count && sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    ~AffinityGuard() {
        if (restricted_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    AffinityGuard(const AffinityGuard&) = delete;
    AffinityGuard& operator=(const AffinityGuard&) = delete;

    // Whether the thread now runs on exactly `count` processors.
    bool restricted() const { return restricted_; }

private:
    cpu_set_t saved_;
    bool restricted_ = false;
};

}  // namespace trovane_test
