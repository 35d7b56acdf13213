/* Least form of the profiling mode: always off. */
#include "profile.h"

int profile_parse_args(int argc, char **argv) {
    (void)argc, (void)argv;
    return 0;
}

void profile_seed_random(void) {}

int profile_init_capture(void) { return 0; }

int profile_enabled(void) { return 0; }

ProfileAccumulators g_profile_acc = {};
int32_t g_draw_calls = 0;
