/* Least form of the anti-aliasing: no jitter. */
#include "render/taa.h"

void taa_get_jitter(float *x, float *y) {
    if (x) *x = 0.0f;
    if (y) *y = 0.0f;
}
