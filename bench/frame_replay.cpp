/* The replay floor of the client's frame: a bare Allegro program that draws one frame the client
   recorded (client/gl_draw_tap.h: every draw and clear as OpenGL received it, the HUD's included)
   again and again, on a display of the same size, into framebuffers of the same sizes, from
   textures of the same sizes, formats, filters and pixels, in the recorded order with the same
   blend, scissor and sRGB state. What it leaves out is everything the client does besides: its
   update, its draw lists, its callbacks. Consecutive draws that share their whole state go to
   OpenGL as one draw, as the bitmaps of one atlas page do in a held batch; --unmerged draws each
   as recorded (then its draws per frame are the client's).

     kestova_frame_replay FILE [--frames N] [--unmerged] [--save PNG]

   Prints one line, "[replay] frames=N draws/frame=D recorded=R p50=...ms mean=...ms p95=...ms
   samples=S", the frame times measured from flip to flip as the client's profile measures its own,
   S the back buffer's samples. --save
   writes the first replayed frame's back buffer before its flip (the client's screenshot of the
   recorded frame shows the same picture). Exit 1 with a line on stderr when the file cannot be
   used or the display cannot be made. */
#define ALLEGRO_UNSTABLE /* Allegro's OpenGL extension names */
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_opengl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "gl_draw_tap.h"

namespace {

// Reads a recorded frame into memory, prepares its draws once and times drawing them over and
// over. main has load fill the Recording, creates the display and only then calls build_scene,
// since GL objects need a current context. batches_of settles all merging before the loops, so its
// cost stays out of the frame times. draw_frame then walks the batches in order, using GlScene to
// turn recorded texture and framebuffer names into the replay's own. Some warm-up frames are drawn
// untimed, and the rest are measured and reduced to a mean and percentiles.
constexpr int kWarmFrames = 10;
constexpr int kFramesDefault = 600;
constexpr int kFramesMax = 100000;
// Serves both for reading vertices from the file and as the step of the GL arrays, so the vertices
// are drawn from the very layout they were stored in.
constexpr size_t kStride = sizeof(GlTapVertex);

// name is the GL name at recording time and serves here only as a key. pixels holds four bytes a
// pixel, and stays empty when has_pixels is 0.
struct Texture {
    uint32_t name, width, height, internal_format, min_filter, mag_filter, wrap_s, wrap_t, has_pixels;
    std::vector<unsigned char> pixels;
};
// load reads this struct straight from the file by its size, so its four 32-bit fields and their
// order are part of the file format.
struct Target {
    uint32_t framebuffer, texture, width, height;
};
struct Recording {
    uint32_t width = 0, height = 0, samples = 0;
    std::vector<Texture> textures;
    std::vector<Target> targets;
    std::vector<GlTapOp> ops;
    // Kept as long as ops, a clear having an empty entry, so that one index serves both.
    std::vector<std::vector<GlTapVertex>> vertices; /* per op */
};

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};

// Reading nothing counts as success without calling fread, as the data pointer of an empty vector
// may be null.
bool read_exact(FILE *f, void *p, size_t n) { return n == 0 || fread(p, 1, n, f) == n; }

/* The recording, every count held to the tap's limits. */
bool load(const char *path, Recording &r) {
    // Owned by a smart pointer so that each early return below closes the file.
    std::unique_ptr<FILE, FileCloser> f(fopen(path, "rb"));
    if (!f) {
        fprintf(stderr, "frame_replay: cannot open %s\n", path);
        return false;
    }
    char magic[4];
    // In order: version, width, height, samples, then the counts of textures, targets and ops.
    uint32_t header[7];
    if (!read_exact(f.get(), magic, 4) || memcmp(magic, GL_TAP_MAGIC, 4) != 0 || !read_exact(f.get(), header, sizeof header) ||
        header[0] != GL_TAP_VERSION) {
        fprintf(stderr, "frame_replay: %s is not a recorded frame of version %u\n", path, GL_TAP_VERSION);
        return false;
    }
    r.width = header[1], r.height = header[2], r.samples = header[3];
    const uint32_t textures = header[4], targets = header[5], ops = header[6];
    // Checked before the loops below read or allocate anything by these numbers. A zero width or
    // height is refused too, as the display takes its size from them.
    if (r.width == 0 || r.height == 0 || r.width > GL_TAP_TEXTURE_SIDE_MAX || r.height > GL_TAP_TEXTURE_SIDE_MAX ||
        textures > GL_TAP_TEXTURES_MAX || targets > GL_TAP_TARGETS_MAX || ops > GL_TAP_OPS_MAX) {
        fprintf(stderr, "frame_replay: %s holds counts past the recording's limits\n", path);
        return false;
    }
    for (uint32_t i = 0; i < textures; ++i) {
        Texture t{};
        uint32_t record[9];
        if (!read_exact(f.get(), record, sizeof record)) return false;
        t.name = record[0], t.width = record[1], t.height = record[2], t.internal_format = record[3];
        t.min_filter = record[4], t.mag_filter = record[5], t.wrap_s = record[6], t.wrap_t = record[7];
        t.has_pixels = record[8];
        if (t.width > GL_TAP_TEXTURE_SIDE_MAX || t.height > GL_TAP_TEXTURE_SIDE_MAX) return false;
        if (t.has_pixels) {
            // The cast comes first so that the product is computed in size_t and not in 32 bits.
            t.pixels.resize((size_t)t.width * t.height * 4);
            if (!read_exact(f.get(), t.pixels.data(), t.pixels.size())) return false;
        }
        r.textures.push_back(std::move(t));
    }
    for (uint32_t i = 0; i < targets; ++i) {
        Target t{};
        if (!read_exact(f.get(), &t, sizeof t) || t.width > GL_TAP_TEXTURE_SIDE_MAX || t.height > GL_TAP_TEXTURE_SIDE_MAX)
            return false;
        r.targets.push_back(t);
    }
    // The vertex limit holds for the frame as a whole, not for each op, and is tested before the
    // op's vertices are allocated.
    size_t total = 0;
    for (uint32_t i = 0; i < ops; ++i) {
        GlTapOp op{};
        if (!read_exact(f.get(), &op, sizeof op)) return false;
        std::vector<GlTapVertex> v;
        // Only draws are followed by vertices in the file; after a clear the next op comes at
        // once.
        if (op.kind == GL_TAP_OP_DRAW) {
            total += op.vertex_count;
            if (total > GL_TAP_VERTICES_MAX) return false;
            v.resize(op.vertex_count);
            if (!read_exact(f.get(), v.data(), v.size() * kStride)) return false;
        }
        r.ops.push_back(op);
        r.vertices.push_back(std::move(v));
    }
    return true;
}

/* What GL must be told again between two ops; equal keys draw as one. */
enum PrimClass { PRIM_TRIANGLES, PRIM_LINES, PRIM_POINTS, PRIM_OTHER };

// Modes of one class can be rewritten as the same kind of list, so a fan and a strip may share a
// batch. A mode that falls to PRIM_OTHER is never rewritten and never merged.
PrimClass prim_class(uint32_t mode) {
    switch (mode) {
    case GL_TRIANGLES: case GL_TRIANGLE_FAN: case GL_TRIANGLE_STRIP: case GL_QUADS: return PRIM_TRIANGLES;
    case GL_LINES: case GL_LINE_STRIP: case GL_LINE_LOOP: return PRIM_LINES;
    case GL_POINTS: return PRIM_POINTS;
    default: return PRIM_OTHER;
    }
}

bool same_state(const GlTapOp &a, const GlTapOp &b) {
    // A clear ends a batch: draws before and after it must not be joined, or the clear would wipe
    // too much or too little.
    if (a.kind != GL_TAP_OP_DRAW || b.kind != GL_TAP_OP_DRAW) return false;
    if (a.framebuffer != b.framebuffer || a.texture != b.texture || a.flags != b.flags) return false;
    if (prim_class(a.mode) != prim_class(b.mode) || prim_class(a.mode) == PRIM_OTHER) return false;
    if (memcmp(a.viewport, b.viewport, sizeof a.viewport) != 0) return false;
    // Scissor box and blend settings are compared only when in use, so stale values left in a
    // disabled state don't split a batch. Testing a's flags is enough, as b's were found equal
    // above.
    if ((a.flags & GL_TAP_SCISSOR) && memcmp(a.scissor, b.scissor, sizeof a.scissor) != 0) return false;
    if (a.flags & GL_TAP_BLEND)
        return a.blend_eq_rgb == b.blend_eq_rgb && a.blend_eq_alpha == b.blend_eq_alpha &&
               a.blend_src_rgb == b.blend_src_rgb && a.blend_dst_rgb == b.blend_dst_rgb &&
               a.blend_src_alpha == b.blend_src_alpha && a.blend_dst_alpha == b.blend_dst_alpha;
    return true;
}

/* The op's vertices as a list of its class (triangles or lines), appended to out. */
void append_as_list(const GlTapOp &op, const std::vector<GlTapVertex> &v, std::vector<GlTapVertex> &out) {
    const size_t n = v.size();
    switch (op.mode) {
    case GL_TRIANGLE_FAN:
        // Five vertices give the triangles 0 1 2, 0 2 3 and 0 3 4. The bound is written i + 1 < n
        // because n - 1 would wrap round for an empty list.
        for (size_t i = 1; i + 1 < n; ++i) out.insert(out.end(), {v[0], v[i], v[i + 1]});
        break;
    case GL_TRIANGLE_STRIP:
        // In a strip every second triangle runs the other way round, so its first two vertices are
        // swapped to keep one winding: four vertices give 0 1 2 and 2 1 3.
        for (size_t i = 0; i + 2 < n; ++i)
            if (i % 2 == 0) out.insert(out.end(), {v[i], v[i + 1], v[i + 2]});
            else out.insert(out.end(), {v[i + 1], v[i], v[i + 2]});
        break;
    case GL_QUADS:
        // Each quad is split along its 0-2 diagonal into 0 1 2 and 0 2 3, so 8 vertices become 12.
        // Leftover vertices that make no full quad are dropped, as GL does.
        for (size_t i = 0; i + 3 < n; i += 4) out.insert(out.end(), {v[i], v[i + 1], v[i + 2], v[i], v[i + 2], v[i + 3]});
        break;
    case GL_LINE_STRIP:
    case GL_LINE_LOOP:
        for (size_t i = 0; i + 1 < n; ++i) out.insert(out.end(), {v[i], v[i + 1]});
        // The closing segment from last to first: three vertices give 0 1, 1 2 and 2 0.
        if (op.mode == GL_LINE_LOOP && n > 1) out.insert(out.end(), {v[n - 1], v[0]});
        break;
    default: out.insert(out.end(), v.begin(), v.end()); break;
    }
}

/* One GL draw or clear of the replay. */
struct Batch {
    // The first op of the batch, whose state holds for those merged into it. Its vertex_count
    // covers that op alone; the draw uses the size of vertices.
    GlTapOp op;
    // The mode to draw with: op.mode as recorded, or the list mode of its class once the vertices
    // were rewritten.
    uint32_t mode;
    std::vector<GlTapVertex> vertices;
};

std::vector<Batch> batches_of(const Recording &r, bool merged) {
    std::vector<Batch> out;
    for (size_t i = 0; i < r.ops.size(); ++i) {
        const GlTapOp &op = r.ops[i];
        // Only neighbours are joined, so the drawing order is kept: draws with states A A B A
        // become three batches, not two.
        if (merged && !out.empty() && same_state(out.back().op, op)) {
            append_as_list(op, r.vertices[i], out.back().vertices);
            continue;
        }
        Batch b{op, op.mode, {}};
        if (op.kind == GL_TAP_OP_DRAW) {
            const PrimClass c = prim_class(op.mode);
            // The first op is turned into a list even if nothing joins it later, because a
            // following op can be appended to a list but not to a fan or strip.
            if (merged && c != PRIM_OTHER) {
                b.mode = c == PRIM_TRIANGLES ? GL_TRIANGLES : c == PRIM_LINES ? GL_LINES : GL_POINTS;
                append_as_list(op, r.vertices[i], b.vertices);
            } else {
                b.vertices = r.vertices[i];
            }
        }
        out.push_back(std::move(b));
    }
    return out;
}

/* The replay's GL objects: a texture per recorded texture, a framebuffer per recorded target. */
struct GlScene {
    // Both maps go from the recorded name to the one GL gave here, as the two need not agree.
    // Framebuffer 0 has no entry in framebuffers but does have one in sizes.
    std::map<uint32_t, GLuint> textures;
    std::map<uint32_t, GLuint> framebuffers;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> sizes; /* per recorded framebuffer */
};

// A null t makes an empty texture for a target the recording holds no texture for. Fields recorded
// as 0 take the same defaults.
GLuint make_texture(const Texture *t, uint32_t w, uint32_t h) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    const GLint format = t && t->internal_format ? (GLint)t->internal_format : GL_RGBA8;
    // A null pointer still allocates the storage but leaves its contents undefined.
    glTexImage2D(GL_TEXTURE_2D, 0, format, (GLsizei)w, (GLsizei)h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 t && t->has_pixels ? t->pixels.data() : nullptr);
    // The filter is set explicitly because GL's default for shrinking reads mipmaps; with just
    // level 0 uploaded, such a texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, t && t->min_filter ? (GLint)t->min_filter : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, t && t->mag_filter ? (GLint)t->mag_filter : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, t && t->wrap_s ? (GLint)t->wrap_s : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, t && t->wrap_t ? (GLint)t->wrap_t : GL_CLAMP_TO_EDGE);
    return name;
}

bool build_scene(const Recording &r, GlScene &s) {
    for (const Texture &t : r.textures) s.textures[t.name] = make_texture(&t, t.width, t.height);
    // Framebuffer 0 is the back buffer and has the display's size; a target recorded under that
    // name is skipped below, as there is no object to create for it.
    s.sizes[0] = {r.width, r.height};
    for (const Target &t : r.targets) {
        if (t.framebuffer == 0) continue;
        s.sizes[t.framebuffer] = {t.width, t.height};
        // Recorded textures are created first so that a target can attach the one already made.
        // Draws that sample it then read what was drawn into it.
        if (!s.textures.count(t.texture)) s.textures[t.texture] = make_texture(nullptr, t.width, t.height);
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.textures[t.texture], 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            fprintf(stderr, "frame_replay: the framebuffer of %ux%u is incomplete\n", t.width, t.height);
            return false;
        }
        s.framebuffers[t.framebuffer] = fbo;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

void set_switch(GLenum what, bool on) { on ? glEnable(what) : glDisable(what); }

// Viewport and projection change along with the framebuffer, since each target has its own size.
// The projection makes one unit one pixel with the origin at the bottom left, so vertex positions
// are taken as pixels of the target.
void bind_target(const GlScene &s, uint32_t framebuffer) {
    const auto fbo = s.framebuffers.find(framebuffer);
    // A name without a framebuffer object, 0 among them, means the back buffer.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo == s.framebuffers.end() ? 0 : fbo->second);
    const auto size = s.sizes.find(framebuffer);
    // An unknown size becomes 1x1, as glOrtho rejects a range of zero width.
    const auto [w, h] = size == s.sizes.end() ? std::pair<uint32_t, uint32_t>{1, 1} : size->second;
    glViewport(0, 0, (GLsizei)w, (GLsizei)h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, (double)w, 0.0, (double)h, -1.0, 1.0);
}

/* One frame; the draw calls made. */
int draw_frame(const GlScene &s, const std::vector<Batch> &batches) {
    int draws = 0;
    // Stands for no target bound yet, so that a first batch on framebuffer 0 still sets up its
    // viewport and projection.
    uint32_t bound = UINT32_MAX;
    for (const Batch &b : batches) {
        const GlTapOp &op = b.op;
        if (op.framebuffer != bound) bind_target(s, bound = op.framebuffer);
        // Scissor and sRGB are set ahead of the clear branch because glClear obeys both; blending
        // doesn't affect a clear and can wait.
        set_switch(GL_SCISSOR_TEST, op.flags & GL_TAP_SCISSOR);
        if (op.flags & GL_TAP_SCISSOR) glScissor(op.scissor[0], op.scissor[1], op.scissor[2], op.scissor[3]);
        set_switch(GL_FRAMEBUFFER_SRGB, op.flags & GL_TAP_SRGB);
        if (op.kind == GL_TAP_OP_CLEAR) {
            glClearColor(op.clear_colour[0], op.clear_colour[1], op.clear_colour[2], op.clear_colour[3]);
            glClear(GL_COLOR_BUFFER_BIT);
            continue;
        }
        set_switch(GL_BLEND, op.flags & GL_TAP_BLEND);
        glBlendEquationSeparate(op.blend_eq_rgb, op.blend_eq_alpha);
        glBlendFuncSeparate(op.blend_src_rgb, op.blend_dst_rgb, op.blend_src_alpha, op.blend_dst_alpha);
        if (op.flags & GL_TAP_TEXTURED) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, s.textures.at(op.texture));
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, kStride, &b.vertices[0].s);
        } else {
            glDisable(GL_TEXTURE_2D);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        // The arrays are plain client memory that GL reads during glDrawArrays, so the batch must
        // stay in place until that call returns.
        glVertexPointer(2, GL_FLOAT, kStride, &b.vertices[0].x);
        glColorPointer(4, GL_FLOAT, kStride, &b.vertices[0].r);
        glDrawArrays(b.mode, 0, (GLsizei)b.vertices.size());
        ++draws;
    }
    // Leaves the back buffer bound, which save_backbuffer relies on: glReadPixels reads whichever
    // framebuffer is bound.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return draws;
}

bool save_backbuffer(const char *path, uint32_t w, uint32_t h) {
    std::vector<unsigned char> rows((size_t)w * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    // A memory bitmap is enough, as it is just filled and written to disk.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *b = al_create_bitmap((int)w, (int)h);
    if (!b) return false;
    // Despite its name this format lies in memory as R, G, B, A bytes, the order glReadPixels
    // delivered, so whole rows can be copied.
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    for (uint32_t y = 0; lr && y < h; ++y) /* GL's rows run bottom up */
        memcpy(static_cast<unsigned char *>(lr->data) + (long)lr->pitch * y, rows.data() + (size_t)(h - 1 - y) * w * 4,
               (size_t)w * 4);
    if (lr) al_unlock_bitmap(b);
    const bool ok = lr && al_save_bitmap(path, b);
    al_destroy_bitmap(b);
    return ok;
}

// Asks GL what the display really got, as the sample count requested in main is only a suggestion.
int back_buffer_samples() {
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    return samples;
}

// Takes a copy to sort, so the caller's order survives, and interpolates between neighbours. For
// 10, 11, 12, 13, 18 and q = 0.95, x is 3.8 and the result 13 + 5 * 0.8 = 17. The list must not be
// empty.
double percentile(std::vector<double> sorted, double q) {
    std::sort(sorted.begin(), sorted.end());
    const double x = q * (double)(sorted.size() - 1);
    const size_t i = (size_t)x;
    if (i + 1 >= sorted.size()) return sorted.back();
    return sorted[i] + (sorted[i + 1] - sorted[i]) * (x - (double)i);
}

}  // namespace

int main(int argc, char **argv) {
    const char *path = nullptr, *save = nullptr;
    int frames = kFramesDefault;
    bool merged = true;
    for (int i = 1; i < argc; ++i) {
        // Text that isn't a number reads as 0 and is raised to 1, so there is at least one frame
        // time for the mean and percentiles.
        if (!strcmp(argv[i], "--frames") && i + 1 < argc) frames = std::clamp(atoi(argv[++i]), 1, kFramesMax);
        else if (!strcmp(argv[i], "--unmerged")) merged = false;
        else if (!strcmp(argv[i], "--save") && i + 1 < argc) save = argv[++i];
        else path = argv[i];
    }
    if (!path) {
        fprintf(stderr, "usage: %s FILE [--frames N] [--unmerged] [--save PNG]\n", argv[0]);
        return 1;
    }
    Recording r;
    if (!load(path, r)) {
        fprintf(stderr, "frame_replay: %s cannot be replayed\n", path);
        return 1;
    }
    if (!al_init() || !al_init_image_addon()) {
        fprintf(stderr, "frame_replay: Allegro did not start\n");
        return 1;
    }
    /* The client's display: resizable, multisampled only as the recorded back buffer was. */
    al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_RESIZABLE | ALLEGRO_OPENGL);
    // Suggested, not required, so a display is still made where multisampling is not available.
    al_set_new_display_option(ALLEGRO_SAMPLE_BUFFERS, r.samples > 0 ? 1 : 0, ALLEGRO_SUGGEST);
    al_set_new_display_option(ALLEGRO_SAMPLES, (int)r.samples, ALLEGRO_SUGGEST);
    ALLEGRO_DISPLAY *display = al_create_display((int)r.width, (int)r.height);
    if (!display) {
        fprintf(stderr, "frame_replay: no display of %ux%u\n", r.width, r.height);
        return 1;
    }
    GlScene scene;
    if (!build_scene(r, scene)) return 1;
    const std::vector<Batch> batches = batches_of(r, merged);
    int recorded = 0;
    // Clears are left out, so the figure compares directly with draws/frame and equals it under
    // --unmerged.
    for (const GlTapOp &op : r.ops) recorded += op.kind == GL_TAP_OP_DRAW;

    // State that draw_frame never touches is set once here. Identity matrices leave the recorded
    // coordinates to bind_target's projection alone, and GL_MODULATE multiplies texture by vertex
    // colour.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);

    int draws = 0;
    for (int i = 0; i < kWarmFrames; ++i) {
        draws = draw_frame(scene, batches);
        // Saving happens in a warm-up frame, so the slow read-back stays out of the times. A
        // failed save is reported but doesn't stop the replay.
        if (i == 0 && save && !save_backbuffer(save, r.width, r.height))
            fprintf(stderr, "frame_replay: cannot save %s\n", save);
        al_flip_display();
    }
    std::vector<double> times;
    // Read right after the last warm-up flip, so the first interval also runs from flip to flip.
    double last = al_get_time();
    for (int i = 0; i < frames; ++i) {
        draw_frame(scene, batches);
        al_flip_display();
        const double now = al_get_time();
        times.push_back((now - last) * 1000.0);
        last = now;
    }
    double sum = 0;
    for (double t : times) sum += t;
    printf("[replay] frames=%d draws/frame=%d recorded=%d p50=%.2fms mean=%.2fms p95=%.2fms samples=%d\n", frames, draws,
           recorded, percentile(times, 0.5), sum / (double)times.size(), percentile(times, 0.95), back_buffer_samples());
    al_destroy_display(display);
    return 0;
}
