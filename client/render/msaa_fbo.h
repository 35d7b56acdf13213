/* The multisampled world buffer: a framebuffer object the world pass draws into when
   render_msaa_samples is above 1, resolved into the world buffer at the end of the pass. Main
   thread only (the thread that owns the GL context). */
#pragma once

/* Binds the multisampled framebuffer again when the world pass had bound it: code that changes
   Allegro's target inside the pass calls it right after restoring the target. */
void msaa_fbo_rebind_if_bound(void);
void msaa_fbo_bind(void);     /* binds the multisampled framebuffer when usable (the world pass) */
void msaa_fbo_shutdown(void); /* deletes it; when the world buffer goes and at shutdown */
