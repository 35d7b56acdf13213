/* The draws OpenGL receives, seen on their way to the driver: the process's glDrawArrays,
   glDrawElements and glClear pass through here (the program's own definitions of those entry
   points come before the GL library's in the dynamic linker's search, and forward to it). It
   counts every draw, and while one frame is recorded it writes what each draw and clear did into
   a file that the replay floor (bench/frame_replay.cpp) draws again: the target, the texture and
   how it is sampled, blend, scissor and sRGB state, and every vertex in window coordinates.
   Not here: anything that changes a draw. Main thread only (the one that draws). */
#pragma once

#include <cstdint>

/* The file the recording writes, read by the replay. Little-endian, fixed-size records:
     header   "KFRM", version, display width and height, the display's samples (GL_SAMPLES of the
              back buffer, 0 without multisampling), texture count, target count, op count
     texture  name, width, height, internal format, min and mag filter, wrap s and t, has_pixels,
              then width x height x 4 bytes (RGBA, as glGetTexImage reads them) when has_pixels
     target   framebuffer name, its colour texture name, width, height
     op       GlTapOp, then for a draw vertex_count GlTapVertex */
#define GL_TAP_MAGIC "KFRM"
#define GL_TAP_VERSION 2u
#define GL_TAP_TEXTURES_MAX 1024    /* distinct textures one recorded frame may sample */
#define GL_TAP_TARGETS_MAX 1024     /* distinct framebuffers one recorded frame may draw into */
#define GL_TAP_OPS_MAX 200000       /* draws and clears one recorded frame may hold */
#define GL_TAP_VERTICES_MAX 8000000 /* vertices one recorded frame may hold */
#define GL_TAP_TEXTURE_SIDE_MAX 16384

enum GlTapOpKind : uint32_t { GL_TAP_OP_CLEAR = 0, GL_TAP_OP_DRAW = 1 };
enum GlTapFlags : uint32_t {
    GL_TAP_BLEND = 1u,   /* GL_BLEND enabled */
    GL_TAP_SCISSOR = 2u, /* GL_SCISSOR_TEST enabled */
    GL_TAP_SRGB = 4u,    /* GL_FRAMEBUFFER_SRGB enabled */
    GL_TAP_TEXTURED = 8u /* GL_TEXTURE_2D enabled with a texture bound */
};

/* One draw or clear as OpenGL received it. mode is the draw's primitive (GL_TRIANGLES, ...);
   texture 0 when untextured; the blend fields are GL's enums as set. */
struct GlTapOp {
    uint32_t kind, flags;
    uint32_t framebuffer, texture, mode, vertex_count;
    int32_t viewport[4], scissor[4];
    uint32_t blend_eq_rgb, blend_eq_alpha, blend_src_rgb, blend_dst_rgb, blend_src_alpha, blend_dst_alpha;
    float clear_colour[4];
};

/* A vertex in window coordinates of its framebuffer (GL's, y up), its texture coordinates as
   the texture is sampled (0..1 across the texture) and its colour. */
struct GlTapVertex {
    float x, y, s, t, r, g, b, a;
};

int64_t gl_draw_tap_count(void); /* draws OpenGL received since the process started */
/* Draws whose bound texture was the watched one (0: none watched; a new one restarts nothing). */
void gl_draw_tap_watch_texture(uint32_t texture);
int64_t gl_draw_tap_watched_count(void);
/* Records the draws and clears from now to gl_draw_tap_record_end into path, for a display of
   w x h. FALSE (logged) when a recording is already open or the arguments are unusable. */
int gl_draw_tap_record_begin(const char *path, int w, int h);
/* Reads the sampled textures back, writes the file, ends the recording; FALSE (logged) when it
   could not be written or a limit above cut the frame, the file at path then left as it was. */
int gl_draw_tap_record_end(void);
int gl_draw_tap_recording(void); /* 1 between begin and end */
