/* Least form of the multisampled world buffer: never bound. */
#include "render/msaa_fbo.h"

void msaa_fbo_rebind_if_bound(void) {}
