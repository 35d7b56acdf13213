/* Drop menus (kind K_GUI_KIND_DROPMENU): a button that opens a list of entries; picking an entry
   calls that entry's own callback with its index and value, then closes the list. Entries marked
   dynamic can be removed as a group and rebuilt, typically from the on-open callback. At most one
   drop menu, and then no combobox list, is open in a context. The record is K_GUI_DROPMENU_DATA
   in k_gui.h; the list itself is painted and driven by the overlay and event code. Operations
   take the context and the widget id first; a widget that is not a drop menu makes a setter do
   nothing and a getter return the value named beside it. */
#pragma once

#include "k_gui.h"

#define K_GUI_DROPMENU_FIRST_ENTRIES 8  /* the entry array starts here and doubles */
#define K_GUI_DROPMENU_DEFAULT_VISIBLE 8 /* rows the list shows when max_visible is not above 0 */
#define K_GUI_DROPMENU_SCROLL_RESERVE 10.0f /* least width kept for the list's scrollbar */

int k_gui_add_dropmenu(K_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                       K_GUI_CLICK_FN on_open, void *user_data); /* closed, no entries; label 127 bytes */

int k_gui_dropmenu_add_entry(K_GUI_CTX *ctx, int id, const char *label, int value, K_GUI_PICK_FN on_pick,
                             void *user_data); /* index or -1; label 127 bytes, NULL "" */
int k_gui_dropmenu_add_dynamic_entry(K_GUI_CTX *ctx, int id, const char *label, int value,
                                     K_GUI_PICK_FN on_pick, void *user_data); /* removed by clear_dynamic */
int k_gui_dropmenu_add_separator(K_GUI_CTX *ctx, int id); /* a line after the last entry: its index, -1 */
void k_gui_dropmenu_set_entry_label(K_GUI_CTX *ctx, int id, int index, const char *label); /* NULL: nothing */
void k_gui_dropmenu_clear_dynamic(K_GUI_CTX *ctx, int id); /* keeps the others in order */
void k_gui_dropmenu_clear(K_GUI_CTX *ctx, int id);         /* all entries; the array stays allocated */
int k_gui_dropmenu_get_count(K_GUI_CTX *ctx, int id);      /* 0 */
void k_gui_dropmenu_set_label(K_GUI_CTX *ctx, int id, const char *label); /* the button text; NULL "" */
void k_gui_dropmenu_set_flags(K_GUI_CTX *ctx, int id, int flags);         /* K_GUI_DROPMENU_OPEN_UP */
int k_gui_dropmenu_set_open(K_GUI_CTX *ctx, int id, int open); /* 1 when it opened the list (on_open ran);
                                            opening closes another menu and any combobox list */
int k_gui_dropmenu_is_open(K_GUI_CTX *ctx, int id);        /* 0 */
float k_gui_dropmenu_get_width(K_GUI_CTX *ctx, int id);    /* the open list's width; 0 */

/* For the list's event code: calls the entry's callback, then closes the list. 1 when index names
   an entry. */
int _dropmenu_pick(K_GUI_CTX *ctx, int id, int index);
int _dropmenu_entries_grow(K_GUI_DROPMENU_DATA *dd); /* 1 when one more entry fits */
