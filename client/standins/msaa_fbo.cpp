/* Least form of the multisampled world buffer: never made, never bound. */
#include "render/msaa_fbo.h"

void msaa_fbo_rebind_if_bound(void) {}

void msaa_fbo_bind(void) {}

void msaa_fbo_shutdown(void) {}
