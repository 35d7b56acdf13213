#include "k_allegro5.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "k_files.h"
#include "k_log.h"

namespace {

/* The texture of the last bitmap counted while drawing was held, and the holds seen by then. */
struct HeldRun {
    const ALLEGRO_BITMAP *texture = nullptr;
    uint64_t holds = 0;
};
thread_local HeldRun t_run;
thread_local uint64_t t_holds = 0; /* holds begun or ended through k_hold_bitmap_drawing */

/* The batch waiting in the held run and the rectangles it covers. */
struct WaitRect {
    float x0, y0, x1, y1;
};
struct Waiting {
    void (*draw)(void) = nullptr;
    WaitRect rects[K_HOLD_WAIT_RECTS_MAX];
    int count = 0;
};
thread_local Waiting t_wait;

void draw_waiting() {
    void (*draw)(void) = t_wait.draw;
    t_wait.draw = nullptr, t_wait.count = 0;
    if (draw) draw();
}

bool meets_waiting(float x0, float y0, float x1, float y1) {
    for (int i = 0; i < t_wait.count; ++i) {
        const WaitRect &r = t_wait.rects[i];
        if (x0 <= r.x1 && r.x0 <= x1 && y0 <= r.y1 && r.y0 <= y1) return true;
    }
    return false;
}

}  // namespace

int get_keyboard(ALLEGRO_USTR *str, ALLEGRO_EVENT event) {
    __k_assert(str, return FALSE);
    if (event.type != ALLEGRO_EVENT_KEY_CHAR) return FALSE;
    if (event.keyboard.keycode == ALLEGRO_KEY_BACKSPACE) {
        int end = static_cast<int>(al_ustr_size(str));
        if (end > 0 && al_ustr_prev(str, &end)) al_ustr_truncate(str, end);
        return TRUE;
    }
    if (event.keyboard.unichar >= 32) {
        al_ustr_append_chr(str, event.keyboard.unichar);
        return TRUE;
    }
    return FALSE;
}

void k_set_clipping_rectangle(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) x = y = w = h = 0;
    al_set_clipping_rectangle(x, y, w, h);
}

void k_set_blender(int op, int src, int dst) {
    int o, s, d, ao, as, ad;
    al_get_separate_blender(&o, &s, &d, &ao, &as, &ad);
    if (o == op && s == src && d == dst && ao == op && as == src && ad == dst) return;
    const bool held = al_is_bitmap_drawing_held();
    if (held) k_hold_bitmap_drawing(false);
    al_set_blender(op, src, dst);
    if (held) k_hold_bitmap_drawing(true);
}

void k_hold_bitmap_drawing(bool hold) {
    if (al_is_bitmap_drawing_held() != hold) ++t_holds;
    al_hold_bitmap_drawing(hold);
    if (!hold) draw_waiting();
}

void k_hold_wait(float x0, float y0, float x1, float y1, void (*draw)(void)) {
    if (!draw) return;
    if (!al_is_bitmap_drawing_held()) {
        draw_waiting();
        draw();
        return;
    }
    if (t_wait.draw && t_wait.draw != draw) {
        k_hold_bitmap_drawing(false);
        k_hold_bitmap_drawing(true);
    }
    t_wait.draw = draw;
    const WaitRect r{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    if (t_wait.count < K_HOLD_WAIT_RECTS_MAX) {
        t_wait.rects[t_wait.count++] = r;
        return;
    }
    WaitRect &last = t_wait.rects[K_HOLD_WAIT_RECTS_MAX - 1];
    last = WaitRect{std::min(last.x0, r.x0), std::min(last.y0, r.y0), std::max(last.x1, r.x1), std::max(last.y1, r.y1)};
}

int k_outside_clipping(float x0, float y0, float x1, float y1) {
    const ALLEGRO_TRANSFORM *t = al_get_current_transform();
    if (!t || t->m[1][0] != 0 || t->m[0][1] != 0) return FALSE;
    const float ax = t->m[0][0] * x0 + t->m[3][0], bx = t->m[0][0] * x1 + t->m[3][0];
    const float ay = t->m[1][1] * y0 + t->m[3][1], by = t->m[1][1] * y1 + t->m[3][1];
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    return std::max(ax, bx) < (float)cx - 1 || std::min(ax, bx) > (float)(cx + cw) + 1 ||
                   std::max(ay, by) < (float)cy - 1 || std::min(ay, by) > (float)(cy + ch) + 1
               ? TRUE
               : FALSE;
}

int k_draw_tinted_scaled_bitmap(ALLEGRO_BITMAP *bitmap, ALLEGRO_COLOR tint, float sx, float sy, float sw, float sh,
                                float dx, float dy, float dw, float dh, int flags) {
    const float x0 = std::min(dx, dx + dw), y0 = std::min(dy, dy + dh), x1 = std::max(dx, dx + dw), y1 = std::max(dy, dy + dh);
    if (k_outside_clipping(x0, y0, x1, y1)) return FALSE;
    if (t_wait.draw && al_is_bitmap_drawing_held() && meets_waiting(x0, y0, x1, y1)) {
        k_hold_bitmap_drawing(false);
        k_hold_bitmap_drawing(true);
    }
    al_draw_tinted_scaled_bitmap(bitmap, tint, sx, sy, sw, sh, dx, dy, dw, dh, flags);
    return TRUE;
}

int k_draw_tinted_scaled_bitmap_cut(ALLEGRO_BITMAP *bitmap, ALLEGRO_COLOR tint, float sx, float sy, float sw, float sh,
                                    float dx, float dy, float dw, float dh, int flags, int cx, int cy, int cw, int ch) {
    if (!bitmap || cw <= 0 || ch <= 0 || !(dw > 0) || !(dh > 0)) return FALSE;
    const ALLEGRO_TRANSFORM *t = al_get_current_transform();
    const bool straight = t && t->m[1][0] == 0 && t->m[0][1] == 0 && t->m[0][0] > 0 && t->m[1][1] > 0;
    if (!straight || flags != 0) {
        int ox, oy, ow, oh;
        al_get_clipping_rectangle(&ox, &oy, &ow, &oh);
        if (al_is_bitmap_drawing_held()) k_hold_bitmap_drawing(false);
        k_set_clipping_rectangle(cx, cy, cw, ch);
        al_draw_tinted_scaled_bitmap(bitmap, tint, sx, sy, sw, sh, dx, dy, dw, dh, flags);
        al_set_clipping_rectangle(ox, oy, ow, oh);
        return TRUE;
    }
    /* In the target's pixels the destination spans [left, right) x [top, bottom); a side past the
       rectangle moves to it, and the source moves with it at the draw's scale. A side left in
       place keeps its given value, so an uncut draw is the plain one. */
    const float mx = t->m[0][0], my = t->m[1][1], ox = t->m[3][0], oy = t->m[3][1];
    const float left = mx * dx + ox, right = mx * (dx + dw) + ox, top = my * dy + oy, bottom = my * (dy + dh) + oy;
    const float cut_left = std::max(left, (float)cx), cut_right = std::min(right, (float)(cx + cw));
    const float cut_top = std::max(top, (float)cy), cut_bottom = std::min(bottom, (float)(cy + ch));
    if (!(cut_left < cut_right) || !(cut_top < cut_bottom)) return FALSE;
    const float kx = sw / dw, ky = sh / dh;
    float x0 = dx, x1 = dx + dw, y0 = dy, y1 = dy + dh, u0 = sx, u1 = sx + sw, v0 = sy, v1 = sy + sh;
    if (cut_left > left) x0 = (cut_left - ox) / mx, u0 = sx + (x0 - dx) * kx;
    if (cut_right < right) x1 = (cut_right - ox) / mx, u1 = sx + (x1 - dx) * kx;
    if (cut_top > top) y0 = (cut_top - oy) / my, v0 = sy + (y0 - dy) * ky;
    if (cut_bottom < bottom) y1 = (cut_bottom - oy) / my, v1 = sy + (y1 - dy) * ky;
    if (x0 == dx && x1 == dx + dw && y0 == dy && y1 == dy + dh)
        return k_draw_tinted_scaled_bitmap(bitmap, tint, sx, sy, sw, sh, dx, dy, dw, dh, 0);
    return k_draw_tinted_scaled_bitmap(bitmap, tint, u0, v0, u1 - u0, v1 - v0, x0, y0, x1 - x0, y1 - y0, 0);
}

int k_bitmap_draw_calls(ALLEGRO_BITMAP *bitmap) {
    if (!bitmap) return 0;
    if (!al_is_bitmap_drawing_held()) {
        t_run.texture = nullptr;
        return 1;
    }
    /* A sub-bitmap's parent is the bitmap that owns the texture (Allegro makes a sub-bitmap of a
       sub-bitmap a sub-bitmap of the root). */
    ALLEGRO_BITMAP *parent = al_get_parent_bitmap(bitmap);
    const ALLEGRO_BITMAP *texture = parent ? parent : bitmap;
    if (texture == t_run.texture && t_holds == t_run.holds) return 0;
    t_run = HeldRun{texture, t_holds};
    return 1;
}

namespace {

struct BitmapSave {
    ALLEGRO_BITMAP *bitmap;
    const char *format; /* the extension, ".png" */
};

/* The picture into the new file of its save; Allegro's stream closes a copy of fd. */
int write_bitmap(int fd, void *user) {
    const BitmapSave *save = static_cast<const BitmapSave *>(user);
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    ALLEGRO_FILE *f = copy >= 0 ? al_fopen_fd(copy, "wb") : nullptr;
    if (!f) {
        if (copy >= 0) close(copy);
        return FALSE;
    }
    const bool saved = al_save_bitmap_f(f, save->format, save->bitmap);
    return al_fclose(f) && saved ? TRUE : FALSE;
}

}  // namespace

int k_save_bitmap(const char *path, ALLEGRO_BITMAP *bitmap, mode_t mode) {
    const char *dot = path ? strrchr(path, '.') : nullptr;
    if (!bitmap || !dot || strchr(dot, '/')) return FALSE;
    BitmapSave save = {bitmap, dot};
    return k_file_replace_with(path, mode, write_bitmap, &save) == K_FILE_REPLACED ? TRUE : FALSE;
}

namespace {

/* load with the new-bitmap flags set for a memory bitmap, then the result converted to the kind
   and format the caller's flags ask for. The memory bitmap takes the format Allegro's decoders
   write in, so that their lock needs no buffer of its own: a decoder that gives up leaves its lock
   as it stands, and a buffer there would be lost with it. */
template <typename Load>
ALLEGRO_BITMAP *load_through_memory(Load load) {
    const int wanted = al_get_new_bitmap_flags(), format = al_get_new_bitmap_format();
    al_set_new_bitmap_flags((wanted & ~ALLEGRO_VIDEO_BITMAP) | ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *bitmap = load();
    al_set_new_bitmap_flags(wanted);
    al_set_new_bitmap_format(format);
    /* With a display current, a video bitmap unless the flags ask for memory; without one the
       conversion leaves it in memory, as al_load_bitmap would have made it. */
    if (bitmap) al_convert_bitmap(bitmap);
    return bitmap;
}

}  // namespace

ALLEGRO_BITMAP *k_load_bitmap(const char *path, int flags) {
    if (!path) return nullptr;
    return load_through_memory([&] { return al_load_bitmap_flags(path, flags); });
}

ALLEGRO_BITMAP *k_load_bitmap_f(ALLEGRO_FILE *file, const char *ident, int flags) {
    if (!file || !ident) return nullptr;
    return load_through_memory([&] { return al_load_bitmap_flags_f(file, ident, flags); });
}
