/* The grid add-on of the GUI toolkit: a virtual grid of equal cells for any number of items
   (thumbnails, icons, swatches). Items flow left to right in as many columns as fit, then top to
   bottom; only the cells in view are drawn, each by the caller's callback, so the grid keeps no
   per-item state and costs only what is visible. It scrolls with the wheel and with its own
   scrollbar, shown only while the rows overflow. A custom widget (the cell area, whose id names
   the grid) plus a scrollbar of the toolkit; the record belongs to the custom widget and is freed
   by its destroy hook. The accessors refuse any widget that is not a grid. Main thread only. */
#pragma once

#include <cstdint>

#include "k_gui.h"

#define K_GUI_GRID_CELL 64.0f         /* cell side at creation */
#define K_GUI_GRID_GAP 4.0f           /* space left of and above every cell, at creation */
#define K_GUI_GRID_SIZE 16.0f         /* the whole area's side at creation */
#define K_GUI_GRID_SCROLLBAR_W 12.0f  /* at creation */
#define K_GUI_GRID_FIT_SLACK 0.5f     /* rows overflowing by no more than this need no scrollbar */

/* The caller's hooks, copied by k_gui_grid_new. Screen coordinates throughout. */
struct K_GUI_GRID_CALLBACKS {
    void (*draw_cell)(int widget_id, uint64_t index, float x, float y, float w, float h, void *user_data); /* required */
    void (*draw_background)(int widget_id, float x, float y, float w, float h, void *user_data);
    /* After a draw that drew cells: the items from the first visible row to one row past the last
       (end exclusive, at most the count), so the next row can be prepared before it shows. */
    void (*on_visible)(int widget_id, uint64_t first, uint64_t end, void *user_data);
    /* Every press over the grid: the item under it or -1. */
    void (*on_click)(int widget_id, int64_t index, int button, float x, float y, void *user_data);
    /* Non-zero when it handled the wheel itself (positive amounts away from the user). */
    int (*on_wheel)(int widget_id, int amount, int modifiers, void *user_data);
};

/* Owned by the grid's custom widget; freed by k_gui_grid_destroy when the widget goes. */
struct K_GUI_GRID {
    K_GUI_CTX *ctx;
    int widget;    /* the cell area */
    int scrollbar; /* vertical */
    K_GUI_GRID_CALLBACKS callbacks;
    void *user_data;
    uint64_t count;
    float cell_w, cell_h;
    float gap;
    /* Pixels from the top of the content. A double: a float loses whole pixels past 2^24
       (about 246,000 rows of 68 pixels), a double stays exact far beyond any count of rows. */
    double scroll;
    float x, y, width, height; /* the whole area, window-relative */
    float scrollbar_w;
    float content_w; /* the cell area's width: width, less scrollbar_w while the scrollbar is used */
    int visible;
    int has_scrollbar;
    int updating; /* 1 while the grid moves its scrollbar: the scrollbar's callback is ignored */
};

/* The grid's id (its cell area's widget), at (0, 0), 16 x 16, with no items; -1 for a NULL ctx or
   callbacks, a missing draw_cell or a failed widget (logged, except memory). */
int k_gui_grid_new(K_GUI_CTX *ctx, int window, const K_GUI_GRID_CALLBACKS *callbacks, void *user_data);
void k_gui_grid_set_rect(K_GUI_CTX *ctx, int grid, float x, float y, float width, float height,
                         float scrollbar_w); /* sides at least 1, scrollbar width at least 0 */
void k_gui_grid_set_cell_size(K_GUI_CTX *ctx, int grid, float cell_w, float cell_h,
                              float gap); /* ignored unless both sides are above 0; gap at least 0 */
void k_gui_grid_set_count(K_GUI_CTX *ctx, int grid, uint64_t count);
void k_gui_grid_set_visible(K_GUI_CTX *ctx, int grid, int visible);
int k_gui_grid_columns(K_GUI_CTX *ctx, int grid);       /* 0 when not a grid */
double k_gui_grid_get_scroll(K_GUI_CTX *ctx, int grid); /* 0 when not a grid */
void k_gui_grid_set_scroll(K_GUI_CTX *ctx, int grid, double offset); /* clamped */
void k_gui_grid_scroll_to(K_GUI_CTX *ctx, int grid, uint64_t index); /* the least scroll that shows its row */
/* 1 and the item under a screen point of the cell area (left and top edges in, right and bottom
   out); 0 when hidden, empty or nothing is there. A NULL index is logged. */
int k_gui_grid_index_at(K_GUI_CTX *ctx, int grid, float x, float y, uint64_t *index);
/* The item's cell on screen (NULL outputs skipped): 1 when it overlaps the cell area vertically, 0
   when it is scrolled out of view, past the count or the grid's window is not open. */
int k_gui_grid_cell_rect(K_GUI_CTX *ctx, int grid, uint64_t index, float *x, float *y, float *w, float *h);
int k_gui_grid_scrollbar(K_GUI_CTX *ctx, int grid);     /* -1 when not a grid */
int k_gui_grid_has_scrollbar(K_GUI_CTX *ctx, int grid); /* 1 while in use */

/* The rules behind the operations. */
int k_gui_grid_columns_for(const K_GUI_GRID *grid, float width); /* at least 1 */
double k_gui_grid_content_height(const K_GUI_GRID *grid, float width); /* rows x pitch + gap */
void k_gui_grid_layout(K_GUI_GRID *grid);
void k_gui_grid_clamp_scroll(K_GUI_GRID *grid);
void k_gui_grid_sync_scrollbar(K_GUI_GRID *grid);
int k_gui_grid_hit(const K_GUI_GRID *grid, float w, float px, float py, uint64_t *index); /* widget-local */
void k_gui_grid_on_scrollbar(int scrollbar_id, double position, void *grid);

/* The widget's hooks. */
void k_gui_grid_draw(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *grid);
int k_gui_grid_on_mouse(int widget_id, K_GUI_CUSTOM_MOUSE *mouse, void *grid);
void k_gui_grid_destroy(void *grid);
