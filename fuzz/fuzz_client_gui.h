/* For fuzz targets over the client's windows: Allegro with the font add-on and memory bitmaps and
   the built-in font (logging quiet), a button click as the toolkit makes it, and a thread-less
   connection's send list emptied. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstdlib>

#include "k_gui.h"
#include "k_list.h"
#include "k_log.h"
#include "k_network.h"
#include "k_str.h"

/* The built-in font on a fresh Allegro, with logging quiet; aborts when any of it fails. */
inline ALLEGRO_FONT *fuzz_client_font() {
    set_log_level(LOG_QUIET);
    if (!al_init() || !al_init_font_addon()) abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_FONT *font = al_create_builtin_font();
    if (!font) abort();
    return font;
}

/* The button's callback, as a click on it calls it; nothing for a missing or other widget. */
inline void fuzz_click(K_GUI_CTX *ctx, int id) {
    K_GUI_WIDGET *b = id >= 0 ? k_gui_get_widget(ctx, id) : nullptr;
    if (!b || b->type != K_GUI_KIND_BUTTON || !b->data) return;
    auto *d = static_cast<K_GUI_BUTTON_DATA *>(b->data);
    if (d->on_click) d->on_click(id, d->on_click_data);
}

/* Frees every payload queued on the connection's send list. */
inline void fuzz_drain_sent(NETWORK *net) {
    while (net->send_buf && net->send_buf->nb_items > 0) {
        K_STR *raw = list_shift(net->send_buf, K_STR);
        free_kstr(raw);
    }
}
