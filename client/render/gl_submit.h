/* Handing queued drawing to the driver before a frame's next stretch of work. A software
   rasterizer (Mesa's llvmpipe) keeps the draws of the current target queued until something
   closes the batch (a target switch, a flush, the flip); its threads start on a batch only once it
   is closed. Closing it at the right places lets them draw while the main thread goes on building
   the frame, instead of after it. Main thread only; nothing without an OpenGL display. */
#pragma once

void gl_submit_queued(void); /* glFlush: the queued drawing goes to the driver now; no waiting */

#define GL_SUBMIT_HELD_EVERY 256 /* object callbacks between two hand-overs of the held run */

/* Called by the world pass's object callbacks as each begins: at every GL_SUBMIT_HELD_EVERY-th
   call made while bitmap drawing is held, the bitmaps held so far are drawn and handed to the
   driver, and the hold begins again. The world pass's sprites are one held run, drawn at its end;
   in parts, the rasterizer's threads draw the first while the rest is built and binned. The order
   of the drawing stays as it was. */
void gl_submit_held_step(void);
