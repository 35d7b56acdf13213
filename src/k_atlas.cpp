/*
 * Keeps a fixed set of image pages, each divided into an even grid of cells, and draws single
 * cells from them. Pages are decoded from encoded bytes in memory and belong to the atlas until
 * replaced or destroyed. A page can be drawn from only after it has been set; the drawing path
 * checks this before it computes a cell's source rectangle.
 */
#include "k_atlas.h"

#include <allegro5/allegro_memfile.h>

#include <cstdlib>

#include "k_allegro5.h"

// Depends on the display current at the time of the call, so the limit can differ between calls.
// The fallback covers both no display and an option value below 1.
int k_atlas_max_bitmap_size(void) {
    ALLEGRO_DISPLAY *display = al_get_current_display();
    if (!display) return K_ATLAS_FALLBACK_MAX_BITMAP;
    const int size = al_get_display_option(display, ALLEGRO_MAX_BITMAP_SIZE);
    return size < 1 ? K_ATLAS_FALLBACK_MAX_BITMAP : size;
}

K_ATLAS *new_k_atlas(size_t npages) {
    __k_assert(npages > 0, return NULL);
    K_ATLAS *atlas = NULL;
    K_ALLOC(atlas, K_ATLAS, 1);
    if (!atlas) return NULL;
    K_ALLOC(atlas->pages, K_ATLAS_PAGE, npages);
    if (!atlas->pages) {
        free(atlas);
        return NULL;
    }
    atlas->npages = npages;
    return atlas;
}

// Destroys the bitmaps before the page array that holds their pointers, then clears the caller's
// pointer so it cannot be used again.
int k_atlas_destroy(K_ATLAS **atlas) {
    __k_assert(atlas && (*atlas), return FALSE);
    K_ATLAS *a = *atlas;
    if (a->pages) {
        for (size_t i = 0; i < a->npages; i++)
            if (a->pages[i].bitmap) al_destroy_bitmap(a->pages[i].bitmap);
        free(a->pages);
    }
    free(a);
    *atlas = NULL;
    return TRUE;
}

int k_atlas_set_page(K_ATLAS *atlas, size_t page, const void *bytes, size_t len, const char *ext, uint16_t cols,
                     uint16_t rows) {
    __k_assert(atlas, return FALSE);
    __k_assert(atlas->pages, return FALSE);
    __k_assert(bytes, return FALSE);
    __k_assert(ext, return FALSE);
    __k_assert(page < atlas->npages, return FALSE);
    __k_assert(len > 0, return FALSE);
    __k_assert(cols > 0, return FALSE);
    __k_assert(rows > 0, return FALSE);

    /* The memory file is opened for reading only: the bytes are never written. */
    ALLEGRO_FILE *mem = len <= (size_t)INT64_MAX ? al_open_memfile(const_cast<void *>(bytes), (int64_t)len, "r") : NULL;
    if (!mem) {
        k_log(LOG_ERR, "could not open a memfile over %zu bytes", len);
        return FALSE;
    }
    ALLEGRO_BITMAP *bmp = k_load_bitmap_f(mem, ext, 0);
    // Closed before the result is checked, so success and failure both release the file handle.
    // The caller's bytes are not freed.
    al_fclose(mem);
    if (!bmp) {
        k_log(LOG_ERR, "could not decode a '%s' atlas page from %zu bytes", ext, len);
        return FALSE;
    }
    const int limit = k_atlas_max_bitmap_size();
    const int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
    if (w > limit || h > limit) {
        k_log(LOG_ERR, "atlas page %zu is %dx%d, over this display's %d limit", page, w, h, limit);
        al_destroy_bitmap(bmp);
        return FALSE;
    }
    K_ATLAS_PAGE &p = atlas->pages[page];
    // The old bitmap goes only once the new one has passed every check, so a failed call leaves
    // the page as it was.
    if (p.bitmap) al_destroy_bitmap(p.bitmap);
    p.bitmap = bmp;
    p.cols = cols;
    p.rows = rows;
    return TRUE;
}

int k_atlas_page_ready(K_ATLAS *atlas, size_t page) {
    __k_assert(atlas, return 0);
    __k_assert(atlas->pages, return 0);
    if (page >= atlas->npages) return 0;
    const K_ATLAS_PAGE &p = atlas->pages[page];
    return p.bitmap && p.cols > 0 && p.rows > 0 ? 1 : 0;
}

int k_atlas_cell_rect(K_ATLAS *atlas, size_t page, size_t cell, float *sx, float *sy, float *sw, float *sh) {
    __k_assert(atlas, return FALSE);
    // Also guarantees that cols and rows are nonzero for the divisions below.
    if (!k_atlas_page_ready(atlas, page)) return FALSE;
    const K_ATLAS_PAGE &p = atlas->pages[page];
    // Cells count left to right, then down. On a 256x128 page with 8 columns and 4 rows, cell 10
    // is row 1, column 2, at (64, 32), sized 32x32. Only the row can be out of range, as the
    // remainder is always below cols.
    const size_t row = cell / p.cols, col = cell % p.cols;
    if (row >= p.rows) return FALSE;
    const float cw = (float)al_get_bitmap_width(p.bitmap) / (float)p.cols;
    const float ch = (float)al_get_bitmap_height(p.bitmap) / (float)p.rows;
    if (sx) *sx = (float)col * cw;
    if (sy) *sy = (float)row * ch;
    if (sw) *sw = cw;
    if (sh) *sh = ch;
    return TRUE;
}

int k_atlas_draw_cell(K_ATLAS *atlas, size_t page, size_t cell, float x, float y, float size) {
    __k_assert(atlas, return FALSE);
    __k_assert(size > 0.0, return FALSE);
    float sx, sy, sw, sh;
    if (!k_atlas_cell_rect(atlas, page, cell, &sx, &sy, &sw, &sh)) return FALSE;
    // The target is a size by size square with its top left corner at (x, y), so a cell that is
    // not square is stretched.
    al_draw_scaled_bitmap(atlas->pages[page].bitmap, sx, sy, sw, sh, x, y, size, size, 0);
    return TRUE;
}
