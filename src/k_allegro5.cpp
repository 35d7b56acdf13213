#include "k_allegro5.h"

#include <cstdint>

#include "k_log.h"

namespace {

/* The texture of the last bitmap counted while drawing was held, and the holds seen by then. */
struct HeldRun {
    const ALLEGRO_BITMAP *texture = nullptr;
    uint64_t holds = 0;
};
thread_local HeldRun t_run;
thread_local uint64_t t_holds = 0; /* holds begun or ended through k_hold_bitmap_drawing */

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
