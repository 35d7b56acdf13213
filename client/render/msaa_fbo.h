/* The multisampled world buffer: a framebuffer object (one colour renderbuffer, no depth or
   stencil) of the world buffer's size that the world pass draws into when render_msaa_samples is
   above 1, resolved (blitted) into the world buffer's own framebuffer at the end of the pass.
   The framebuffer entry points are Allegro's OpenGL extension pointers. Its record is the running
   game's (GameState, game_state.h); main thread only (the thread that owns the GL context). */
#pragma once

#include <allegro5/allegro.h>

#include <cstdint>

#define MSAA_FBO_LOST_WARN_FIRST 5   /* lost-binding frames warned one by one */
#define MSAA_FBO_LOST_WARN_EVERY 600 /* after them, every such frame that is a multiple of this */

/* The framebuffer is usable when fbo is not 0 and samples > 1. */
struct MsaaFbo {
    unsigned int fbo, renderbuffer;        /* GL names, 0 none */
    int32_t width, height, samples, srgb;  /* what the objects were made for; 0 when none exist */
    int32_t max_samples;                   /* GL_MAX_SAMPLES (negative read as 0) */
    int32_t max_samples_read;
    int32_t bound;                         /* the world pass bound it this frame */
    int32_t lost_count;                    /* frames whose binding was lost at resolve; never reset */
};
MsaaFbo *msaa_fbo_current(void); /* the running game's; NULL before the world is entered */

/* 1 when a framebuffer of these parameters exists (made now or kept), else 0 and none exists.
   Samples above GL_MAX_SAMPLES are clamped with a WARNING at every call. */
int msaa_fbo_ensure(int width, int height, int samples, int srgb);
void msaa_fbo_bind(void); /* when usable: binds it as GL_FRAMEBUFFER and sets bound */
/* Binds the multisampled framebuffer again when the world pass had bound it: code that changes
   Allegro's target inside the pass calls it right after restoring the target. */
void msaa_fbo_rebind_if_bound(void);
/* Blits into the target's framebuffer (the target becomes Allegro's target) and clears bound;
   nothing when not usable or for NULL. */
void msaa_fbo_resolve_to(ALLEGRO_BITMAP *target);
void msaa_fbo_shutdown(void);   /* deletes the objects; max_samples stays */
int msaa_fbo_max_samples(void);
int msaa_fbo_active(void);      /* whether it is usable */
