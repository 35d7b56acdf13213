/* Least form of the profiling mode: always off. */
#include "profile.h"

#include <openssl/crypto.h>

// The values are matched to the members by position, so they must follow the order in which
// ProfileState declares them.
ProfileState g_profile = {0, 600, 42, "", "", -1, 0, nullptr, 0, 0, 0, 0.0, 0.0, 0, 0};

int profile_parse_args(int argc, char **argv) {
    (void)argc, (void)argv;
    return 0;
}

void profile_seed_random(void) {}

int profile_init_capture(void) { return 0; }

int profile_enabled(void) { return 0; }

ProfileAccumulators g_profile_acc = {};
int32_t g_draw_calls = 0;
void profile_free(void) {
    g_profile.enabled = g_profile.recording = 0;
    g_profile.count = g_profile.capacity = 0;
    // A plain memset could be optimised away when nothing reads the buffer afterwards;
    // OPENSSL_cleanse is made to resist that.
    OPENSSL_cleanse(g_profile.pass, sizeof g_profile.pass);
}
