/* The key/value table composite of the GUI toolkit: in one window, a header row ("Key", "Value",
   "Description", "On"), up to 128 rows of key, value and description text fields with an enabled
   check box and row buttons (remove "x"; in tool-button mode also "Move up", "Move down",
   "Duplicate"), an add button "+" and two split panes over the text columns as column dividers.
   Everything is placed in proportion to the window's size at creation, so the table follows its
   window. A row slot, once made, is never destroyed: a removed row is hidden and its slot reused.
   The caller owns the K_GUI_KVTABLE record and frees it with k_gui_kvtable_destroy before the
   context; the widgets belong to the context and stay there. Rows are named by slot; the caller
   reads a row's texts and check state through the toolkit from the row's widget ids. Bad records
   and slots give -1, NULL or no change. Main thread only. */
#pragma once

#include "k_gui.h"

#define K_GUI_KVTABLE_MAX_ROWS 128
#define K_GUI_KVTABLE_KEY_MAX 256   /* bytes a key field holds */
#define K_GUI_KVTABLE_VALUE_MAX 1024
#define K_GUI_KVTABLE_DESC_MAX 256
#define K_GUI_KVTABLE_HEADER_GAP 20.0f  /* header row to first row, at creation */
#define K_GUI_KVTABLE_LABEL_H 18.0f     /* header labels */
#define K_GUI_KVTABLE_CELL_SHRINK 4.0f  /* cells and buttons are the row height less this */
#define K_GUI_KVTABLE_GAP 6.0f          /* between controls */
#define K_GUI_KVTABLE_HALF_GAP 5.0f     /* on each side of an inner column edge */
#define K_GUI_KVTABLE_MIN_COLUMN 40.0f  /* narrowest text column, before the 0.9 rule */
#define K_GUI_KVTABLE_ADD_W 30.0f

typedef void (*K_GUI_KVTABLE_REMOVE_FN)(int slot, void *user_data);

struct K_GUI_KVTABLE_ROW_IDS {
    int key, value, description, enabled, remove, move_up, move_down, duplicate; /* widget ids */
    int active;
};

/* One row's contents, moved between slots; the texts are the holder's to free. */
struct K_GUI_KVTABLE_ROW {
    char *key, *value, *description;
    int on;
};

struct K_GUI_KVTABLE {
    K_GUI_CTX *ctx;
    int window;
    K_GUI_KVTABLE_ROW_IDS rows[K_GUI_KVTABLE_MAX_ROWS];
    int slot_count;   /* slots ever made */
    int active_count; /* rows shown */
    float row_height, margin, header_gap;
    float ref_w, ref_h; /* the window's size at creation */
    int label_key, label_value, label_description, label_on, add_button;
    K_GUI_KVTABLE_REMOVE_FN on_remove;
    void *user_data;
    int show_value, show_description, show_enabled;
    int tool_buttons;
    char *key_placeholder, *value_placeholder; /* owned, may be NULL */
    float top_offset;
    float fractions[3];
    int fraction_count; /* the column count the fractions were made for */
    int divider1, divider2; /* split pane ids */
};

K_GUI_KVTABLE *k_gui_kvtable_create(K_GUI_CTX *ctx, int window, float row_height, float margin,
                                    K_GUI_KVTABLE_REMOVE_FN fn, void *user_data); /* NULL without ctx */
/* Reuses the first free slot or makes one; NULL texts as empty. The slot, or -1 when 128 rows are shown. */
int k_gui_kvtable_add_row(K_GUI_KVTABLE *table, const char *key, const char *value, const char *description,
                          int enabled);
void k_gui_kvtable_remove_row(K_GUI_KVTABLE *table, int slot); /* no callback */
void k_gui_kvtable_clear(K_GUI_KVTABLE *table);
void k_gui_kvtable_set_columns(K_GUI_KVTABLE *table, int value, int description, int enabled);
void k_gui_kvtable_set_tool_buttons(K_GUI_KVTABLE *table, int flag);
int k_gui_kvtable_move_row(K_GUI_KVTABLE *table, int slot, int direction); /* +1 down, -1 up: swaps contents with the
                                                     neighbouring shown row; its slot, or -1 */
int k_gui_kvtable_duplicate_row(K_GUI_KVTABLE *table, int slot); /* a copy right after it; the copy's slot or -1 */
void k_gui_kvtable_set_placeholders(K_GUI_KVTABLE *table, const char *key_placeholder, const char *value_placeholder);
void k_gui_kvtable_set_top(K_GUI_KVTABLE *table, float offset);
int k_gui_kvtable_get_count(K_GUI_KVTABLE *table); /* rows shown; 0 for NULL */
void k_gui_kvtable_relayout(K_GUI_KVTABLE *table);
void k_gui_kvtable_destroy(K_GUI_KVTABLE **table); /* frees, NULLs; the widgets stay with their callbacks cleared */

/* The routines behind the operations */
void k_gui_kvtable_layout(K_GUI_KVTABLE *table);        /* places every widget against the window's current size */
void k_gui_kvtable_update_arrows(K_GUI_KVTABLE *table); /* "Move up" off on the first shown row, "Move down" on the last */
int _kvtable_read_row(K_GUI_KVTABLE *table, int slot, K_GUI_KVTABLE_ROW *out); /* copies; the on flag (texts NULL
                                                                                    without memory) */
void _kvtable_write_row(K_GUI_KVTABLE *table, int slot, const K_GUI_KVTABLE_ROW *row); /* NULL texts as "" */
void _kvtable_row_free(K_GUI_KVTABLE_ROW *row);
void _kvtable_remove_row(K_GUI_KVTABLE *table, int slot);
void _kvtable_remove_clicked(int widget_id, void *table);
void _kvtable_divider1_moved(int widget_id, float ratio, void *table);
void _kvtable_divider2_moved(int widget_id, float ratio, void *table);

/* The names the routines go by elsewhere; one implementation each. */
inline void _kvtable_layout(K_GUI_KVTABLE *table) { k_gui_kvtable_layout(table); }
inline void _kvtable_update_move_buttons(K_GUI_KVTABLE *table) { k_gui_kvtable_update_arrows(table); }
