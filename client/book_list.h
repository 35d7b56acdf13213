/* The list of what a book window knows (the skillbook's skills, the spellbook's spells): one row
   per entry from the first one scrolled to, an icon and a button with the entry's name, the
   selected entry's button marked, a line in place of an empty list, and a scroll bar beside the
   rows when they do not all fit. The window's record holds row_buttons (as many as rows show),
   scrollbar, scroll, selected and rebuild. Main thread only. */
#pragma once

#include <algorithm>
#include <iterator>

#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "window_build.h"

/* Where the list's parts stand in the window. */
struct BookListLayout {
    float row_top, row_pitch;    /* the first row's top, and each row's height */
    float icon_x, icon;          /* the icon's left edge and side, 2 below the row's top */
    float row_x, row_w;          /* the row's button */
    float scroll_x, scroll_w, scroll_h; /* the scroll bar, from the first row's top */
    float empty_y, empty_w;      /* the empty list's line, from the left edge at 10, 36 high */
};

/* What the list says: the rows' tooltip, the empty list's line and the scroll bar's tooltip. */
struct BookListTexts {
    const char *row_tip, *empty, *scroll_tip;
};

/* One entry as its row shows it: the name on its button and its icon (none when show_icon is
   false). */
struct BookListRow {
    const char *name;
    ALLEGRO_BITMAP *icon;
    bool show_icon;
};

/* The scroll bar moved: the list starts at its position and the window is built again. */
template <typename Book>
void book_list_on_scroll(int, double position, void *user) {
    Book *b = static_cast<Book *>(user);
    b->scroll = static_cast<int>(position);
    b->rebuild = 1;
}

/* Adds the list of count entries to window win, keeping the scroll within the entries; row(entry)
   gives each shown entry's BookListRow, on_row is every row button's click. */
template <typename Book, typename RowOf>
void book_list_build(K_GUI_CTX *ctx, int win, Book *b, const BookListLayout &l, const BookListTexts &texts,
                     int count, RowOf row, K_GUI_CLICK_FN on_row) {
    const int rows = static_cast<int>(std::size(b->row_buttons));
    b->scroll = std::clamp(b->scroll, 0, std::max(0, count - rows));
    for (int i = 0; i < rows && b->scroll + i < count; ++i) {
        const int entry = b->scroll + i;
        const BookListRow r = row(entry);
        const float ry = l.row_pitch * static_cast<float>(i) + l.row_top;
        if (r.show_icon) k_gui_add_image(ctx, win, l.icon_x, ry + 2, l.icon, l.icon, r.icon, 0);
        b->row_buttons[i] = window_build_button(ctx, win, r.name, l.row_x, ry, l.row_w, l.row_pitch,
                                                K_GUI_SHAPE_ROUNDED, on_row, b, texts.row_tip);
        if (entry == b->selected) window_build_press(ctx, b->row_buttons[i]);
    }
    if (count == 0) k_gui_add_label(ctx, win, texts.empty, 10, l.empty_y, l.empty_w, 36, K_GUI_ALIGN_CENTER);
    if (count > rows) {
        b->scrollbar = k_gui_add_scrollbar(ctx, win, l.scroll_x, l.row_top, l.scroll_w, l.scroll_h, 1, 1, count, rows,
                                           book_list_on_scroll<Book>, b);
        k_gui_scrollbar_set_position(ctx, b->scrollbar, b->scroll);
        k_gui_widget_set_tooltip(ctx, b->scrollbar, texts.scroll_tip);
    }
}
