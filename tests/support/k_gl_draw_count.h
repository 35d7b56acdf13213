/* The OpenGL draw calls of a test program, counted on their way to the driver: a test that links
   this reads g_test_gl_draws before and after what it draws (Allegro's calls reach these first). */
#pragma once

extern "C" long g_test_gl_draws; /* glDrawArrays and glDrawElements calls so far */
