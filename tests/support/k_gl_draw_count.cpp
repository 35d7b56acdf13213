/* Interposes glDrawArrays and glDrawElements: see k_gl_draw_count.h. */
#include "k_gl_draw_count.h"

#include <dlfcn.h>

extern "C" {
long g_test_gl_draws = 0;

void glDrawArrays(unsigned mode, int first, int count) {
    typedef void (*DrawArrays)(unsigned, int, int);
    // RTLD_NEXT finds the next definition after this one in the library search order; looking the
    // name up plainly could return this very function and recurse. The static keeps the result, so
    // the lookup runs once.
    static DrawArrays real = reinterpret_cast<DrawArrays>(dlsym(RTLD_NEXT, "glDrawArrays"));
    ++g_test_gl_draws;
    if (real) real(mode, first, count);
}

void glDrawElements(unsigned mode, int count, unsigned type, const void *indices) {
    typedef void (*DrawElements)(unsigned, int, unsigned, const void *);
    static DrawElements real = reinterpret_cast<DrawElements>(dlsym(RTLD_NEXT, "glDrawElements"));
    ++g_test_gl_draws;
    if (real) real(mode, count, type, indices);
}
}
