#include "k_allegro5.h"

#include "k_log.h"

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
    if (held) al_hold_bitmap_drawing(false);
    al_set_blender(op, src, dst);
    if (held) al_hold_bitmap_drawing(true);
}
