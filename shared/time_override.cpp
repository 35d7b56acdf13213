/*
 * Answers readings of the clock from a flag and a value kept here, or from the system's monotonic
 * clock while the flag is off.
 */
#include "time_override.h"

#include <ctime>

namespace {
int override_on = 0;
double override_value = 0.0;
}  // namespace

void time_override_reset(void) {
    override_on = 0;
    override_value = 0.0;
}

void time_override_set(double seconds) {
    override_on = 1;
    override_value = seconds;
}

double time_override_advance(double seconds) {
    if (!override_on) return seconds;
    override_value += seconds;
    return override_value;
}

double time_override_now(void) {
    if (override_on) return override_value;
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0.0;
    // 2 s and 500000000 ns give 2.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
