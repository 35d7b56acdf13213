/* Stands in for a driver's own draw counter: the ELF dynamic linker lets the program define
   OpenGL's entry points, and RTLD_NEXT finds the GL library's behind them. */
#define ALLEGRO_UNSTABLE /* Allegro's OpenGL extension names */
#include "gl_draw_tap.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_opengl.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "k_files.h"
#include "k_log.h"

namespace {

/* What a recording keeps of one texture until its pixels are read back. */
struct TapTexture {
    // The size and sampling fields are filled when the texture is first drawn with; the pixels
    // follow at the end of the recording, read through name, so the texture must still exist then.
    uint32_t name, width, height, internal_format, min_filter, mag_filter, wrap_s, wrap_t;
};
// Written to the file as raw bytes, so the order and width of these fields are part of the format
// the header describes.
struct TapTarget {
    uint32_t framebuffer, texture, width, height;
};

/* The tap's state: the counters, and the frame being recorded. */
struct TapState {
    int64_t draws = 0;
    uint32_t watched = 0;
    // Runs on over a change of the watched texture, so a caller measures by the difference between
    // two readings.
    int64_t watched_draws = 0;
    bool recording = false;
    bool cut = false; /* a limit was reached: the file would not be the frame */
    std::string path;
    int width = 0, height = 0, samples = 0;
    std::vector<TapTexture> textures;
    std::vector<TapTarget> targets;
    std::vector<GlTapOp> ops;
    // The vertices of the recorded draws lie back to back in the order of ops. Only each op's
    // vertex_count tells where one draw ends and the next begins.
    std::vector<GlTapVertex> vertices;
    int64_t unreadable = 0; /* draws whose arrays the recording could not read (buffer objects, shaders) */
};
TapState g_tap;

// The search starts after the object that holds this code, so it does not find the definitions
// below and recurse. It gives NULL when no later library has the name, which the callers test
// before forwarding.
template <typename Fn> Fn next_entry(const char *name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }

// Starts from 0 because GL leaves the variable untouched when it rejects a query; such a value
// then reads as 0.
GLint get_int(GLenum what) {
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
}

/* A column-major 4 x 4 matrix applied to (x, y, z, w). */
void transform(const GLfloat m[16], const float in[4], float out[4]) {
    // in and out must be different arrays: a row is stored while later rows still read the whole
    // input.
    for (int r = 0; r < 4; ++r) out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * in[3];
}

/* One client-side array as GL reads it; unusable when disabled or in a buffer object. */
struct Attr {
    bool on = false;
    GLint size = 0, type = 0, stride = 0;
    const unsigned char *data = nullptr;
};

// The enums name the queries for one array, so the same code serves positions, texture coordinates
// and colours. An early return leaves on false, and callers must test it before reading data.
Attr client_array(GLenum enable, GLenum size, GLenum type, GLenum stride, GLenum pointer, GLenum binding) {
    Attr a;
    if (!glIsEnabled(enable) || get_int(binding) != 0) return a;
    a.size = get_int(size), a.type = get_int(type), a.stride = get_int(stride);
    GLvoid *p = nullptr;
    glGetPointerv(pointer, &p);
    a.data = static_cast<const unsigned char *>(p);
    // Limits what read_attr has to handle: it knows these two types, and a size above 4 would
    // write past its four floats.
    a.on = a.data != nullptr && a.size >= 1 && a.size <= 4 && (a.type == GL_FLOAT || a.type == GL_UNSIGNED_BYTE);
    return a;
}

/* Element i of the array into out (missing components as GL fills them: 0, 0, 0, 1). */
void read_attr(const Attr &a, long i, float out[4]) {
    out[0] = out[1] = out[2] = 0.0f, out[3] = 1.0f;
    const int component = a.type == GL_FLOAT ? 4 : 1;
    // A stride of 0 means tightly packed in GL: two floats per element give a step of 8 bytes, so
    // element 3 begins at byte 24.
    const long step = a.stride > 0 ? a.stride : (long)a.size * component;
    const unsigned char *p = a.data + step * i;
    for (int k = 0; k < a.size; ++k) {
        if (a.type == GL_FLOAT) {
            // Copied byte by byte, since a caller's stride may leave the float unaligned.
            memcpy(&out[k], p + 4 * k, sizeof(float));
        } else {
            // Bytes are scaled as GL scales colours: 255 becomes 1.0 and 51 becomes 0.2.
            out[k] = (float)p[k] / 255.0f;
        }
    }
}

// Notes a texture on its first draw and hands back the name it was given, not a position in the
// list. The queries go to whatever is bound to GL_TEXTURE_2D, so name must be the bound texture.
// Size, filters and wrap are kept as they stood at that first draw.
uint32_t texture_index(uint32_t name) {
    for (const TapTexture &t : g_tap.textures)
        if (t.name == name) return name;
    if (g_tap.textures.size() >= GL_TAP_TEXTURES_MAX) {
        // The name still goes into the op, but the cut flag makes gl_draw_tap_record_end drop the
        // whole recording.
        g_tap.cut = true;
        return name;
    }
    TapTexture t{name, 0, 0, 0, 0, 0, 0, 0};
    t.width = (uint32_t)[] { GLint v = 0; glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &v); return v; }();
    t.height = (uint32_t)[] { GLint v = 0; glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &v); return v; }();
    GLint v = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &v);
    t.internal_format = (uint32_t)v;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
    t.min_filter = (uint32_t)v;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &v);
    t.mag_filter = (uint32_t)v;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &v);
    t.wrap_s = (uint32_t)v;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &v);
    t.wrap_t = (uint32_t)v;
    g_tap.textures.push_back(t);
    return name;
}

// Lists a framebuffer once, at its first draw or clear. It must be the one bound for drawing,
// because the attachment queries below go to that binding.
void note_target(uint32_t framebuffer, const GLint viewport[4]) {
    // GL_SAMPLES describes the bound framebuffer, so the display's value can be read only while
    // framebuffer 0 is bound. It stays 0 if the frame never draws there.
    if (framebuffer == 0) g_tap.samples = get_int(GL_SAMPLES);
    for (const TapTarget &t : g_tap.targets)
        if (t.framebuffer == framebuffer) return;
    if (g_tap.targets.size() >= GL_TAP_TARGETS_MAX) {
        g_tap.cut = true;
        return;
    }
    // The default framebuffer has no texture to measure, so it takes the display size given to
    // gl_draw_tap_record_begin.
    TapTarget t{framebuffer, 0, (uint32_t)g_tap.width, (uint32_t)g_tap.height};
    if (framebuffer != 0) {
        GLint type = 0, name = 0;
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        if (type == GL_TEXTURE)
            glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
        t.texture = (uint32_t)name;
        // The far edge of the viewport stands in for the size when the attachment is not a
        // texture: a viewport at 10, 20 of 300 x 200 gives 310 x 220. A texture's own size
        // replaces it below.
        t.width = (uint32_t)(viewport[0] + viewport[2]);
        t.height = (uint32_t)(viewport[1] + viewport[3]);
        if (name != 0) {
            // The binding is put back afterwards: the caller's draw has yet to reach the driver
            // and must sample its own texture.
            const GLint bound = get_int(GL_TEXTURE_BINDING_2D);
            glBindTexture(GL_TEXTURE_2D, (GLuint)name);
            GLint w = 0, h = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
            t.width = (uint32_t)w, t.height = (uint32_t)h;
        }
    }
    g_tap.targets.push_back(t);
}

/* The state every op carries. */
GlTapOp current_op(uint32_t kind) {
    // Zeroed first, so a clear carries 0 for mode, texture and vertex_count; record_draw fills
    // these for a draw.
    GlTapOp op{};
    op.kind = kind;
    op.framebuffer = (uint32_t)get_int(GL_DRAW_FRAMEBUFFER_BINDING);
    glGetIntegerv(GL_VIEWPORT, op.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, op.scissor);
    if (glIsEnabled(GL_SCISSOR_TEST)) op.flags |= GL_TAP_SCISSOR;
    if (glIsEnabled(GL_BLEND)) op.flags |= GL_TAP_BLEND;
    if (glIsEnabled(GL_FRAMEBUFFER_SRGB)) op.flags |= GL_TAP_SRGB;
    op.blend_eq_rgb = (uint32_t)get_int(GL_BLEND_EQUATION_RGB);
    op.blend_eq_alpha = (uint32_t)get_int(GL_BLEND_EQUATION_ALPHA);
    op.blend_src_rgb = (uint32_t)get_int(GL_BLEND_SRC_RGB);
    op.blend_dst_rgb = (uint32_t)get_int(GL_BLEND_DST_RGB);
    op.blend_src_alpha = (uint32_t)get_int(GL_BLEND_SRC_ALPHA);
    op.blend_dst_alpha = (uint32_t)get_int(GL_BLEND_DST_ALPHA);
    // Done for clears too, so a framebuffer that is only cleared still has its target record.
    note_target(op.framebuffer, op.viewport);
    return op;
}

/* Appends one draw of the vertices GL reads at the given indices. */
template <typename IndexAt> void record_draw(GLenum mode, long count, IndexAt index_at) {
    if (count <= 0) return;
    // Tested before anything is stored, so ops and vertices never go past their limits. With
    // 7999998 vertices held, a draw of 6 would make 8000004 and sets the cut flag instead.
    if (g_tap.ops.size() >= GL_TAP_OPS_MAX || g_tap.vertices.size() + (size_t)count > GL_TAP_VERTICES_MAX) {
        g_tap.cut = true;
        return;
    }
    const Attr pos = client_array(GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE, GL_VERTEX_ARRAY_STRIDE,
                                  GL_VERTEX_ARRAY_POINTER, GL_ARRAY_BUFFER_BINDING);
    // Left before current_op, so such a draw adds neither an op nor a target, just a count for the
    // warning at the end. With a program active, the fixed matrices below need not tell where the
    // vertices land.
    if (!pos.on || pos.type != GL_FLOAT || get_int(GL_CURRENT_PROGRAM) != 0) {
        ++g_tap.unreadable;
        return;
    }
    const Attr tex = client_array(GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_SIZE, GL_TEXTURE_COORD_ARRAY_TYPE,
                                  GL_TEXTURE_COORD_ARRAY_STRIDE, GL_TEXTURE_COORD_ARRAY_POINTER, GL_ARRAY_BUFFER_BINDING);
    const Attr col = client_array(GL_COLOR_ARRAY, GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_TYPE, GL_COLOR_ARRAY_STRIDE,
                                  GL_COLOR_ARRAY_POINTER, GL_ARRAY_BUFFER_BINDING);
    GlTapOp op = current_op(GL_TAP_OP_DRAW);
    op.mode = mode;
    // Texture 0 counts as untextured even when GL_TEXTURE_2D is enabled; the op then has neither
    // the flag nor a name.
    const uint32_t texture = glIsEnabled(GL_TEXTURE_2D) ? (uint32_t)get_int(GL_TEXTURE_BINDING_2D) : 0;
    if (texture != 0) {
        op.flags |= GL_TAP_TEXTURED;
        op.texture = texture_index(texture);
    }
    GLfloat modelview[16], projection[16], texmat[16], current[4];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_TEXTURE_MATRIX, texmat);
    glGetFloatv(GL_CURRENT_COLOR, current);
    // The loop must add exactly this many vertices: write_recording uses the count to step through
    // the shared array.
    op.vertex_count = (uint32_t)count;
    for (long n = 0; n < count; ++n) {
        const long i = index_at(n);
        float p[4], eye[4], clip[4];
        read_attr(pos, i, p);
        transform(modelview, p, eye);
        transform(projection, eye, clip);
        // A w of 0 is replaced by 1 to avoid dividing by zero.
        const float w = clip[3] != 0.0f ? clip[3] : 1.0f;
        GlTapVertex v{};
        // From clip space to the window: the divide by w gives -1..1, which is spread over the
        // viewport. With x 0 and width 800, a clip x of 0.5 and w of 1 gives 1.5 * 0.5 * 800 =
        // 600.
        v.x = (float)op.viewport[0] + (clip[0] / w + 1.0f) * 0.5f * (float)op.viewport[2];
        v.y = (float)op.viewport[1] + (clip[1] / w + 1.0f) * 0.5f * (float)op.viewport[3];
        if (tex.on) {
            float t[4], st[4];
            read_attr(tex, i, t);
            transform(texmat, t, st);
            // The texture matrix may produce a q other than 1, so s and t are divided by it as GL
            // does when sampling. Without a texture coordinate array both stay 0.
            const float q = st[3] != 0.0f ? st[3] : 1.0f;
            v.s = st[0] / q, v.t = st[1] / q;
        }
        // GL gives each vertex the current colour when no colour array is enabled.
        float c[4] = {current[0], current[1], current[2], current[3]};
        if (col.on) read_attr(col, i, c);
        v.r = c[0], v.g = c[1], v.b = c[2], v.a = c[3];
        g_tap.vertices.push_back(v);
    }
    g_tap.ops.push_back(op);
}

// Runs for each draw call, recorded or not, and counts calls rather than vertices. The test for a
// watched texture comes first, so without one no GL state is queried.
void count_draw() {
    ++g_tap.draws;
    if (g_tap.watched != 0 && glIsEnabled(GL_TEXTURE_2D) && (uint32_t)get_int(GL_TEXTURE_BINDING_2D) == g_tap.watched)
        ++g_tap.watched_draws;
}

// Zero bytes succeed without touching p, which may be null for an empty vector.
bool write_all(FILE *f, const void *p, size_t n) { return n == 0 || fwrite(p, 1, n, f) == n; }

/* The recording into the new file of its save. */
int write_recording(int fd, void *) {
    FILE *f = k_file_write_stream(fd);
    if (!f) return FALSE;
    // Follows the four magic bytes in the order the header file gives. The three counts tell the
    // reader how many records of each kind come next.
    const uint32_t header[7] = {GL_TAP_VERSION,
                                (uint32_t)g_tap.width,
                                (uint32_t)g_tap.height,
                                (uint32_t)g_tap.samples,
                                (uint32_t)g_tap.textures.size(),
                                (uint32_t)g_tap.targets.size(),
                                (uint32_t)g_tap.ops.size()};
    bool ok = write_all(f, GL_TAP_MAGIC, 4) && write_all(f, header, sizeof header);
    // Reading the pixels back rebinds GL_TEXTURE_2D for each texture; the caller's binding is
    // restored after the loop.
    const GLint bound = get_int(GL_TEXTURE_BINDING_2D);
    std::vector<unsigned char> pixels;
    for (const TapTexture &t : g_tap.textures) {
        // Pixels are read after the frame, when a texture drawn into holds the frame's result and
        // not what it started with. Such a texture gets a record with has_pixels 0, as does one of
        // zero or excessive size.
        bool is_target = false;
        for (const TapTarget &g : g_tap.targets) is_target = is_target || g.texture == t.name;
        const bool readable = !is_target && t.width > 0 && t.height > 0 && t.width <= GL_TAP_TEXTURE_SIDE_MAX &&
                              t.height <= GL_TAP_TEXTURE_SIDE_MAX;
        const uint32_t record[9] = {t.name,   t.width,  t.height, t.internal_format, t.min_filter, t.mag_filter,
                                    t.wrap_s, t.wrap_t, readable ? 1u : 0u};
        ok = ok && write_all(f, record, sizeof record);
        // After a failed write the loop only passes over the rest, with no further readback.
        if (!ok || !readable) continue;
        pixels.assign((size_t)t.width * t.height * 4, 0);
        glBindTexture(GL_TEXTURE_2D, t.name);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        ok = write_all(f, pixels.data(), pixels.size());
    }
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
    for (const TapTarget &t : g_tap.targets) ok = ok && write_all(f, &t, sizeof t);
    // Index of the next draw's first vertex. Draws of 4 and 6 vertices are read from 0 and 4, and
    // the next starts at 10; clears own no vertices and leave it alone.
    size_t first = 0;
    for (const GlTapOp &op : g_tap.ops) {
        ok = ok && write_all(f, &op, sizeof op);
        if (op.kind != GL_TAP_OP_DRAW) continue;
        ok = ok && write_all(f, g_tap.vertices.data() + first, op.vertex_count * sizeof(GlTapVertex));
        first += op.vertex_count;
    }
    // fclose stands first so that the stream is closed even after an error. Its result counts
    // because buffered bytes may fail to reach the file only here.
    ok = fclose(f) == 0 && ok;
    return ok ? TRUE : FALSE;
}

/* Replaced whole: no link at the path or beside it is written through, and a failed write leaves
   the recording that was there. */
bool write_file() {
    // Cleared so that an old errno is not reported as the cause; a failure that sets none is
    // logged as EIO. The text is fetched before k_log runs, which might change errno.
    errno = 0;
    const int rc = k_file_replace_with(g_tap.path.c_str(), 0666 | K_FILE_KEEP_MODE, write_recording, nullptr);
    const char *why = strerror(errno ? errno : EIO);
    if (rc == K_FILE_REPLACE_NO_TEMP)
        k_log(LOG_ERR, "gl_draw_tap: cannot open %s for write: %s", g_tap.path.c_str(), why);
    else if (rc != K_FILE_REPLACED)
        k_log(LOG_ERR, "gl_draw_tap: write failed for %s: %s", g_tap.path.c_str(), why);
    return rc == K_FILE_REPLACED;
}

}  // namespace

extern "C" {

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    // Looked up once, at the first call, and kept for the run.
    static const auto real = next_entry<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
    count_draw();
    // Element n of the draw is array element first + n: with first 6, a triangle reads 6, 7 and 8.
    if (g_tap.recording) record_draw(mode, count, [first](long n) { return (long)first + n; });
    if (real) real(mode, first, count);
}

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices) {
    static const auto real = next_entry<void (*)(GLenum, GLsizei, GLenum, const GLvoid *)>("glDrawElements");
    count_draw();
    if (g_tap.recording) {
        // With an element buffer bound, indices is an offset into that buffer and not an address,
        // so it must not be dereferenced; the draw is counted as unreadable and still forwarded.
        if (indices && get_int(GL_ELEMENT_ARRAY_BUFFER_BINDING) == 0 &&
            (type == GL_UNSIGNED_INT || type == GL_UNSIGNED_SHORT || type == GL_UNSIGNED_BYTE)) {
            record_draw(mode, count, [type, indices](long n) -> long {
                if (type == GL_UNSIGNED_INT) return (long)static_cast<const GLuint *>(indices)[n];
                if (type == GL_UNSIGNED_SHORT) return (long)static_cast<const GLushort *>(indices)[n];
                return (long)static_cast<const GLubyte *>(indices)[n];
            });
        } else {
            ++g_tap.unreadable;
        }
    }
    if (real) real(mode, count, type, indices);
}

void glClear(GLbitfield mask) {
    static const auto real = next_entry<void (*)(GLbitfield)>("glClear");
    // Only clears that touch colour are recorded; a depth or stencil clear is just passed on.
    if (g_tap.recording && (mask & GL_COLOR_BUFFER_BIT)) {
        if (g_tap.ops.size() >= GL_TAP_OPS_MAX) {
            g_tap.cut = true;
        } else {
            GlTapOp op = current_op(GL_TAP_OP_CLEAR);
            glGetFloatv(GL_COLOR_CLEAR_VALUE, op.clear_colour);
            g_tap.ops.push_back(op);
        }
    }
    if (real) real(mask);
}

}  // extern "C"

int64_t gl_draw_tap_count(void) { return g_tap.draws; }

void gl_draw_tap_watch_texture(uint32_t texture) { g_tap.watched = texture; }

int64_t gl_draw_tap_watched_count(void) { return g_tap.watched_draws; }

int gl_draw_tap_record_begin(const char *path, int w, int h) {
    // A second begin is refused, which leaves the open recording and its path as they were.
    if (g_tap.recording) {
        k_log(LOG_ERR, "gl_draw_tap: a recording is already open");
        return FALSE;
    }
    if (!path || !path[0] || w <= 0 || h <= 0) {
        k_log(LOG_ERR, "gl_draw_tap: nothing to record into (path %s, %dx%d)", path ? "set" : "NULL", w, h);
        return FALSE;
    }
    // Copied, so the caller's string need not outlive the call.
    g_tap.path = path;
    g_tap.width = w, g_tap.height = h, g_tap.samples = 0;
    g_tap.textures.clear(), g_tap.targets.clear(), g_tap.ops.clear(), g_tap.vertices.clear();
    g_tap.cut = false;
    g_tap.unreadable = 0;
    g_tap.recording = true;
    return TRUE;
}

// Needs the GL context of the frame to be current, because the texture pixels are read back here.
// Without an open recording it returns FALSE and does nothing.
int gl_draw_tap_record_end(void) {
    if (!g_tap.recording) return FALSE;
    g_tap.recording = false;
    bool ok = !g_tap.cut;
    if (!ok) k_log(LOG_ERR, "gl_draw_tap: the frame passed a recording limit; %s not written", g_tap.path.c_str());
    // Unlike a limit, unreadable draws do not stop the file: it is written without them and the
    // log says how many there were.
    if (ok && g_tap.unreadable > 0)
        k_log(LOG_WARNING, "gl_draw_tap: %lld draws had arrays the recording cannot read", (long long)g_tap.unreadable);
    ok = ok && write_file();
    if (ok)
        k_log(LOG_INFO, "gl_draw_tap: recorded %zu ops (%zu vertices, %zu textures) into %s", g_tap.ops.size(),
              g_tap.vertices.size(), g_tap.textures.size(), g_tap.path.c_str());
    // Swapping with an empty vector gives the memory back, where clear would keep the capacity of
    // up to millions of vertices. It comes after the log line that reads the sizes.
    std::vector<GlTapOp>().swap(g_tap.ops);
    std::vector<GlTapVertex>().swap(g_tap.vertices);
    return ok ? TRUE : FALSE;
}

int gl_draw_tap_recording(void) { return g_tap.recording ? 1 : 0; }
