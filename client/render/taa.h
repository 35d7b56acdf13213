/* Temporal anti-aliasing: the sub-pixel camera jitter of the current frame. Main thread only. */
#pragma once

void taa_get_jitter(float *x, float *y); /* writes each non-NULL pointer */
