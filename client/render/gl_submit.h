/* Handing queued drawing to the driver before a frame's next stretch of work. A software
   rasterizer (Mesa's llvmpipe) keeps the draws of the current target queued until something
   closes the batch (a target switch, a flush, the flip); its threads start on a batch only once it
   is closed. Closing it at the right places lets them draw while the main thread goes on building
   the frame, instead of after it. Main thread only; nothing without an OpenGL display. */
#pragma once

void gl_submit_queued(void); /* glFlush: the queued drawing goes to the driver now; no waiting */
