/* Allegro's OpenGL extension entry points and names are part of its unstable API. */
#define ALLEGRO_UNSTABLE
#include "render/msaa_fbo.h"

#include <allegro5/allegro_opengl.h>

#include "k_log.h"

namespace {

/* Sprites may be packed (and the binding restored) before the world is entered: no framebuffer
   exists then. */
bool usable(const MsaaFbo *m) { return m && m->fbo != 0 && m->samples > 1; }

// Once fbo is 0, usable() turns false and the next msaa_fbo_ensure builds anew instead of keeping
// what it had. max_samples and lost_count survive.
void delete_objects() {
    MsaaFbo &m = *msaa_fbo_current();
    if (m.renderbuffer) glDeleteRenderbuffers(1, &m.renderbuffer);
    if (m.fbo) glDeleteFramebuffers(1, &m.fbo);
    m.renderbuffer = m.fbo = 0;
    m.width = m.height = m.samples = m.srgb = 0;
    m.bound = 0;
}

}  // namespace

int msaa_fbo_ensure(int width, int height, int samples, int srgb) {
    MsaaFbo &m = *msaa_fbo_current();
    // The limit is queried on the first call, even one that asks for no multisampling, because
    // this stands before the early return below.
    if (!m.max_samples_read) {
        GLint max = 0;
        glGetIntegerv(GL_MAX_SAMPLES, &max);
        m.max_samples = max < 0 ? 0 : max;
        m.max_samples_read = 1;
        k_log(LOG_INFO, "msaa_fbo: GL_MAX_SAMPLES = %d", m.max_samples);
    }
    if (width <= 0 || height <= 0 || samples <= 1) {
        delete_objects();
        return 0;
    }
    // Clamping comes before the comparison with the stored values: with a limit of 8, a request
    // for 16 becomes 8 and matches the existing buffer, which is kept rather than rebuilt at each
    // call. A limit of 0 clamps nothing.
    if (m.max_samples > 0 && samples > m.max_samples) {
        k_log(LOG_WARNING, "msaa_fbo: requested %d samples > GL_MAX_SAMPLES (%d); clamping", samples, m.max_samples);
        samples = m.max_samples;
    }
    if (m.fbo && m.width == width && m.height == height && m.samples == samples && m.srgb == srgb) return 1;
    delete_objects();
    const GLenum format = srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
    glGenRenderbuffers(1, &m.renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m.renderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height);
    glGenFramebuffers(1, &m.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m.fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m.renderbuffer);
    // The check applies to the bound framebuffer, so it is read before unbinding. Both bindings
    // then go to 0, not back to what they were.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (status == GL_FRAMEBUFFER_COMPLETE) {
        // The parameters are recorded only for a complete framebuffer; after a failure the record
        // is empty and the next call tries again.
        m.width = width, m.height = height, m.samples = samples, m.srgb = srgb;
        k_log(LOG_INFO, "msaa_fbo: created %dx%d samples=%d srgb=%d (fbo=%u rb=%u)", width, height, samples, srgb,
              m.fbo, m.renderbuffer);
        return 1;
    }
    k_log(LOG_ERR,
          "msaa_fbo: FBO incomplete (status=0x%04X) at %dx%d samples=%d srgb=%d \u2014 disabling world-buffer MSAA",
          status, width, height, samples, srgb);
    delete_objects();
    return 0;
}

void msaa_fbo_bind(void) {
    MsaaFbo *m = msaa_fbo_current();
    if (!usable(m)) return;
    glBindFramebuffer(GL_FRAMEBUFFER, m->fbo);
    m->bound = 1;
}

// Setting an Allegro target binds that target's own framebuffer, so later world drawing would miss
// the multisampled one. Outside the pass bound is 0 and the target just restored stays in force.
void msaa_fbo_rebind_if_bound(void) {
    const MsaaFbo *m = msaa_fbo_current();
    if (usable(m) && m->bound) glBindFramebuffer(GL_FRAMEBUFFER, m->fbo);
}

void msaa_fbo_resolve_to(ALLEGRO_BITMAP *target) {
    MsaaFbo &m = *msaa_fbo_current();
    const int was_bound = m.bound;
    // Cleared before the early returns, so that even a skipped resolve stops
    // msaa_fbo_rebind_if_bound from redirecting later target changes.
    m.bound = 0;
    if (!usable(&m) || !target) return;
    if (was_bound) {
        GLint current = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &current);
        if (static_cast<GLuint>(current) != m.fbo) {
            ++m.lost_count;
            // Losses 1 to 5 are logged, then 600, 1200 and so on. The resolve goes ahead either
            // way.
            if (m.lost_count <= MSAA_FBO_LOST_WARN_FIRST || m.lost_count % MSAA_FBO_LOST_WARN_EVERY == 0)
                k_log(LOG_WARNING,
                      "msaa_fbo: draw binding lost mid-frame (fbo=%d, expected %u) \u2014 a retarget inside the world "
                      "block skipped msaa_fbo_rebind_if_bound; %ld frame(s) so far",
                      current, m.fbo, static_cast<long>(m.lost_count));
        }
    }
    al_set_target_bitmap(target);
    const GLuint target_fbo = al_get_opengl_fbo(target);
    if (target_fbo == 0) {
        /* The resolve comes every frame: told once. */
        K_LOG_ONCE(LOG_WARNING, "msaa_fbo: no target fbo",
                   "msaa_fbo: al_get_opengl_fbo returned 0 for target; MSAA resolve skipped");
        return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target_fbo);
    // Reading from a multisampled buffer merges its samples but cannot scale, hence equal
    // rectangles; the target should have the buffer's size.
    glBlitFramebuffer(0, 0, m.width, m.height, 0, 0, m.width, m.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Ends the split binding, so that later reads also come from the target.
    glBindFramebuffer(GL_FRAMEBUFFER, target_fbo);
    al_set_target_bitmap(target);
}

void msaa_fbo_shutdown(void) {
    delete_objects();
}

int msaa_fbo_max_samples(void) { return msaa_fbo_current()->max_samples; }

int msaa_fbo_active(void) { return usable(msaa_fbo_current()) ? 1 : 0; }
