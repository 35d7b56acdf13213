/* The Allegro-4 layer's drawing: BITMAP and FONT over Allegro 5 bitmaps and fonts, Allegro 4
   colours, the solid and translucent modes, shapes gathered into one vertex batch per target and
   blend kind, pixel access through a lock kept open across calls, blits and sprites with a
   magenta-keyed copy made once per change, rotation and text. */
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "k_allegro5.h"
#include "k_allegro_4_internal.h"
#include "k_files.h"
#include "k_gui_text.h"
#include "k_log.h"

namespace {

#define A4_KIND_SOLID 0 /* a plain copy */
#define A4_KIND_BLEND 1 /* source alpha over what lies below */
#define A4_KIND_DARKEN 2 /* translucent black: subtracts from what lies below */

// Settings that persist between drawing calls. per_pixel picks where translucent alpha comes from:
// the colour's own top byte when set, trans_alpha when clear.
struct DRAW_STATE {
    int mode = DRAW_MODE_SOLID;
    int trans_alpha = 255;
    int per_pixel = 0;
};
DRAW_STATE state;

// Triangles waiting to be drawn. All of them share one target and one blend kind, because a single
// al_draw_prim call under a single blender draws them; target is NULL while nothing waits.
struct BATCH {
    ALLEGRO_VERTEX v[A4_BATCH_VERTICES];
    int count = 0;
    BITMAP *target = NULL;
    int kind = 0;
};
BATCH batch;

// A colour together with the blender it was computed for. The two must stay together: a darken
// colour is an amount to subtract, and would look wrong under another blender.
struct RESOLVED {
    int kind;
    ALLEGRO_COLOR color;
};

void set_kind_blender(int kind) {
    switch (kind) {
    // The source colour is multiplied by its alpha here, so colours and bitmaps must arrive with
    // straight, not premultiplied, alpha.
    case A4_KIND_BLEND:
        al_set_separate_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA, ALLEGRO_ADD, ALLEGRO_ONE,
                                ALLEGRO_INVERSE_ALPHA);
        break;
    // Each colour channel becomes dest * (1 - alpha) - source, while the factors ZERO and ONE
    // leave the destination's alpha as it was.
    case A4_KIND_DARKEN:
        al_set_separate_blender(ALLEGRO_DEST_MINUS_SRC, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA, ALLEGRO_ADD, ALLEGRO_ZERO,
                                ALLEGRO_ONE);
        break;
    default:
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
        break;
    }
}

unsigned byte_of(int c, int shift) { return (static_cast<unsigned>(c) >> shift) & 0xFF; }

/* The colour and blend kind a drawing call uses in the current drawing state. */
RESOLVED _a4_colour(int c) {
    const unsigned r = byte_of(c, 16), g = byte_of(c, 8), b = byte_of(c, 0), alpha_byte = byte_of(c, 24);
    if (state.mode != DRAW_MODE_TRANS) {
        // Colours from makecol have a zero top byte, so zero has to mean opaque here: 0xFF8000 is
        // drawn with alpha 255.
        const unsigned a = alpha_byte ? alpha_byte : 255;
        return {A4_KIND_SOLID, al_map_rgba(static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                           static_cast<unsigned char>(b), static_cast<unsigned char>(a))};
    }
    const int a = state.per_pixel ? static_cast<int>(alpha_byte) : state.trans_alpha;
    const float fr = static_cast<float>(r) / 255, fg = static_cast<float>(g) / 255, fb = static_cast<float>(b) / 255;
    // Zero alpha needs its own case, since the (a + 1) / 256 below would still leave a faint 1/256
    // of the colour.
    if (a <= 0) return {A4_KIND_BLEND, al_map_rgba_f(fr, fg, fb, 0)};
    // Black with alpha 128 gives a factor of 128/256 = 0.5 and a subtraction of one level, so a
    // channel of 200 becomes 200 * 0.5 - 1 = 99. Black at alpha 255 goes on to the blend below and
    // covers fully.
    if (r == 0 && g == 0 && b == 0 && a <= 254)
        return {A4_KIND_DARKEN, al_map_rgba_f(1.0f / 255, 1.0f / 255, 1.0f / 255, static_cast<float>(a) / 256)};
    // Adding one before dividing lets both ends come out even: 255 gives 256/256, fully opaque,
    // and 127 gives exactly 0.5.
    return {A4_KIND_BLEND, al_map_rgba_f(fr, fg, fb, std::min(1.0f, static_cast<float>(a + 1) / 256))};
}

// Must follow any change to the pixels: the flag makes _a4_source rebuild the keyed copy before
// its next use, and a change to the screen is reported as well.
void mark_changed(BITMAP *bmp) {
    bmp->a4->mask_dirty = 1;
    if (bmp == screen) _a4_set_dirty();
}

/* Makes the bitmap the drawing target; false (draw nothing) for a NULL bitmap. */
bool _a4_target(BITMAP *bmp) {
    if (!bmp || !bmp->a4) return false;
    // Flushing comes first because it sets the Allegro target to the batch's own bitmap, so the
    // comparison below must see the target as it is afterwards. It also keeps earlier shapes
    // underneath what is drawn next.
    _a4_flush_prims();
    // Allegro cannot draw to a bitmap while it is locked, so a lock left open by the pixel calls
    // is closed here.
    _a4_unlock(bmp);
    if (al_get_target_bitmap() != bmp->a4->bmp) al_set_target_bitmap(bmp->a4->bmp);
    mark_changed(bmp);
    return true;
}

/* The bitmap to draw from: its own, or its magenta-keyed copy, remade only after it changed.
   Pending shapes are drawn first, so the copy never misses them. */
ALLEGRO_BITMAP *_a4_source(BITMAP *bmp, bool masked) {
    // This can change the Allegro target and blender, so callers fetch their source first and call
    // _a4_target after it.
    _a4_flush_prims();
    _a4_unlock(bmp);
    A4_BMP *p = bmp->a4;
    if (!masked) return p->bmp;
    bool fresh = false;
    if (!p->masked) {
        ALLEGRO_STATE saved;
        al_store_state(&saved, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
        // The copy takes the format and flags of the original, and the saved parameters are put
        // back so that bitmaps created later are not affected.
        al_set_new_bitmap_format(al_get_bitmap_format(p->bmp));
        al_set_new_bitmap_flags(al_get_bitmap_flags(p->bmp));
        p->masked = al_create_bitmap(bmp->w, bmp->h);
        al_restore_state(&saved);
        // Without memory for a copy the plain bitmap is drawn instead, with its magenta showing.
        if (!p->masked) return p->bmp;
        fresh = true;
    }
    // A copy just created holds no usable pixels, so it is filled whatever mask_dirty says.
    if (p->mask_dirty || fresh) {
        ALLEGRO_STATE saved;
        al_store_state(&saved, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(p->masked);
        // A plain overwrite carries the alpha across unchanged; blending would mix it with the old
        // contents of the copy.
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
        al_draw_bitmap(p->bmp, 0, 0, 0);
        al_convert_mask_to_alpha(p->masked, al_map_rgb(255, 0, 255));
        al_restore_state(&saved);
        p->mask_dirty = 0;
    }
    return p->masked;
}

// Opens the lock, or reuses the one already open, and leaves it open for later calls until
// _a4_unlock. Pending shapes must be flushed before a new lock is opened. The fixed ARGB format
// makes each pixel one 32-bit 0xAARRGGBB value, the layout of this layer's colours, and READWRITE
// lets getpixel and putpixel share the lock.
bool lock(BITMAP *bmp) {
    if (!bmp->a4->locked)
        bmp->a4->locked = al_lock_bitmap(bmp->a4->bmp, ALLEGRO_PIXEL_FORMAT_ARGB_8888, ALLEGRO_LOCK_READWRITE);
    return bmp->a4->locked != NULL;
}

// Needs an open lock and a row inside the bitmap. The pitch may be negative, so the offset is
// computed signed and at pointer width: row 2 with a pitch of -2560 lies 5120 bytes before data.
uint32_t *pixel_row(BITMAP *bmp, int y) {
    return reinterpret_cast<uint32_t *>(static_cast<char *>(bmp->a4->locked->data) +
                                        static_cast<ptrdiff_t>(y) * bmp->a4->locked->pitch);
}

/* Room for n vertices in the batch of this bitmap and kind. */
ALLEGRO_VERTEX *_a4_reserve_verts(BITMAP *bmp, int kind, int n) {
    // The n vertices are counted before they are written, so the caller must fill all of them
    // before anything can flush. n must be a multiple of three, to keep the triangle list aligned,
    // and no larger than A4_BATCH_VERTICES; the callers ask for 3 or 6.
    if (batch.target != bmp || batch.kind != kind || batch.count + n > A4_BATCH_VERTICES) {
        _a4_flush_prims();
        // Set after the flush, which resets the target to NULL.
        batch.target = bmp;
        batch.kind = kind;
    }
    // Closing the lock here keeps the rule putpixel relies on: a locked bitmap has no shapes
    // waiting.
    _a4_unlock(bmp);
    mark_changed(bmp);
    ALLEGRO_VERTEX *v = &batch.v[batch.count];
    batch.count += n;
    return v;
}

// The zeros are z and the texture coordinates, which these untextured shapes do not use.
void vertex(ALLEGRO_VERTEX *v, float x, float y, ALLEGRO_COLOR c) { *v = ALLEGRO_VERTEX{x, y, 0, 0, 0, c}; }

/* Any quad, as the triangles (p1, p2, p3) and (p1, p3, p4). */
void quad4(BITMAP *bmp, const RESOLVED &c, const float (&p)[4][2]) {
    ALLEGRO_VERTEX *v = _a4_reserve_verts(bmp, c.kind, 6);
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++) vertex(&v[i], p[order[i]][0], p[order[i]][1], c.color);
}

/* The axis-aligned quad from (x1, y1) to (x2, y2). */
void quad(BITMAP *bmp, const RESOLVED &c, float x1, float y1, float x2, float y2) {
    const float p[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    quad4(bmp, c, p);
}

// Both corners are included and may come in either order. The + 1 turns the last pixel into an
// outer edge: x1 = 5 and x2 = 3 give a quad from 3 to 6, covering pixels 3, 4 and 5.
void fill_rect(BITMAP *bmp, int x1, int y1, int x2, int y2, const RESOLVED &c) {
    quad(bmp, c, static_cast<float>(std::min(x1, x2)), static_cast<float>(std::min(y1, y2)),
         static_cast<float>(std::max(x1, x2) + 1), static_cast<float>(std::max(y1, y2) + 1));
}

bool drawable(const BITMAP *bmp) { return bmp && bmp->a4; }

// Shared path of the blits and of the sprites drawn without rotation or translucency. Empty or
// negative sizes draw nothing, and scaling follows from the two sizes being different.
void _a4_blit(BITMAP *src, BITMAP *dst, bool masked, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh,
                 int flip) {
    if (!drawable(src) || !drawable(dst) || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    // Fetched before the target is set, because rebuilding the keyed copy switches targets for a
    // while.
    ALLEGRO_BITMAP *from = _a4_source(src, masked);
    ALLEGRO_BITMAP *temp = NULL;
    float fx = static_cast<float>(sx), fy = static_cast<float>(sy);
    if (src == dst) {
        /* Copy first, so that overlapping rectangles read the pixels as they were. */
        ALLEGRO_STATE saved;
        al_store_state(&saved, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS | ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_new_bitmap_format(al_get_bitmap_format(from));
        al_set_new_bitmap_flags(al_get_bitmap_flags(from));
        temp = al_create_bitmap(sw, sh);
        if (temp) {
            al_set_target_bitmap(temp);
            al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
            // A new bitmap's contents are undefined, so it is cleared in case the region does not
            // cover all of it.
            al_clear_to_color(al_map_rgba(0, 0, 0, 0));
            al_draw_bitmap_region(from, fx, fy, static_cast<float>(sw), static_cast<float>(sh), 0, 0, 0);
        }
        // Drawing into the temporary changed the target, blender and creation parameters; they are
        // put back before the real draw, and also when the creation failed.
        al_restore_state(&saved);
        if (!temp) return;
        from = temp;
        // The temporary holds just the source rectangle, so reading now starts at its corner.
        fx = fy = 0;
    }
    if (!_a4_target(dst)) {
        if (temp) al_destroy_bitmap(temp);
        return;
    }
    // The keyed copy marks its holes by alpha, so a masked draw has to blend; an unmasked one
    // overwrites, alpha included.
    set_kind_blender(masked ? A4_KIND_BLEND : A4_KIND_SOLID);
    al_draw_scaled_bitmap(from, fx, fy, static_cast<float>(sw), static_cast<float>(sh), static_cast<float>(dx),
                          static_cast<float>(dy), static_cast<float>(dw), static_cast<float>(dh), flip);
    if (temp) al_destroy_bitmap(temp);
    _a4_auto_present(dst);
}

// Allegro 4 angles are 16.16 fixed point with 256 units to a full turn: 64 << 16 gives 64 * pi /
// 128, a quarter turn.
float fixed_to_radians(fixed angle) { return static_cast<float>(angle / 65536.0 * ALLEGRO_PI / 128.0); }
// 16.16 fixed point, so 98304 gives 98304 / 65536 = 1.5.
float fixed_to_float(fixed v) { return static_cast<float>(v / 65536.0); }

// Places the sprite's point (cx, cy) on (dx, dy) and turns and scales around it. A bitmap cannot
// be drawn onto itself here, as there is no temporary copy like the one in _a4_blit.
void rotated(BITMAP *bmp, BITMAP *sprite, float cx, float cy, float dx, float dy, fixed angle, float scale) {
    if (!drawable(bmp) || !drawable(sprite) || bmp == sprite) return;
    ALLEGRO_BITMAP *from = _a4_source(sprite, true);
    if (!_a4_target(bmp)) return;
    set_kind_blender(A4_KIND_BLEND);
    al_draw_scaled_rotated_bitmap(from, cx, cy, dx, dy, scale, scale, fixed_to_radians(angle), 0);
    _a4_auto_present(bmp);
}

enum { ALIGN_LEFT, ALIGN_CENTRE, ALIGN_RIGHT };

// A NULL font stands for the global one. A bg of -1 means no background and a color of -1 means
// white. The drawing mode does not affect text, and the colour's alpha byte is ignored.
void _a4_textout(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg, int align) {
    const FONT *use = f ? f : font;
    if (!use || !use->font || !s || !drawable(bmp)) return;
    const int w = static_cast<int>(_text_width(use->font, s));
    // With a width of 50 and x = 100, centred text starts at 75 and right-aligned text at 50.
    const int left = align == ALIGN_CENTRE ? x - w / 2 : align == ALIGN_RIGHT ? x - w : x;
    if (bg != -1 && w > 0) {
        // _a4_colour reads the mode from the shared state, so it is switched to solid just for the
        // background and then put back.
        const int saved = state.mode;
        state.mode = DRAW_MODE_SOLID;
        fill_rect(bmp, left, y, left + w - 1, y + al_get_font_line_height(use->font) - 1, _a4_colour(bg));
        state.mode = saved;
    }
    // This also flushes the background quad, which is still waiting in the batch, so that it lands
    // under the text.
    if (!_a4_target(bmp)) return;
    const ALLEGRO_COLOR c = color == -1 ? al_map_rgb(255, 255, 255)
                                        : al_map_rgb(static_cast<unsigned char>(getr(color)),
                                                     static_cast<unsigned char>(getg(color)),
                                                     static_cast<unsigned char>(getb(color)));
    // A source factor of ONE expects glyph colours already multiplied by their alpha, unlike
    // A4_KIND_BLEND, which multiplies them itself.
    al_set_separate_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA, ALLEGRO_ADD, ALLEGRO_ONE,
                            ALLEGRO_INVERSE_ALPHA);
    _draw_text(use->font, c, static_cast<float>(left), static_cast<float>(y), 0, s);
    _a4_auto_present(bmp);
}

void textprintf_aligned(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, int align, const char *format,
                        va_list args) {
    if (!format) return;
    char text[A4_TEXT_BUFFER];
    // Longer text is cut to fit the buffer, with its terminating zero kept.
    vsnprintf(text, sizeof text, format, args);
    _a4_textout(bmp, f, text, x, y, color, bg, align);
}

// Takes ownership of f: it is destroyed if the wrapper cannot be allocated, so callers have
// nothing to release on NULL.
FONT *wrap_font(ALLEGRO_FONT *f) {
    FONT *out = NULL;
    K_ALLOC(out, FONT, 1);
    if (!out) {
        al_destroy_font(f);
        return NULL;
    }
    out->font = f;
    return out;
}

}  // namespace

/* ---- shared with the layer's other files ---- */

void _a4_flush_prims(void) {
    // Leaves the Allegro target and blender as set here, without restoring them, so code that
    // draws afterwards must set its own. The batch is emptied even when there was nothing to draw.
    if (batch.count > 0 && batch.target && batch.target->a4) {
        al_set_target_bitmap(batch.target->a4->bmp);
        set_kind_blender(batch.kind);
        al_draw_prim(batch.v, NULL, NULL, 0, batch.count, ALLEGRO_PRIM_TRIANGLE_LIST);
    }
    batch.count = 0;
    batch.target = NULL;
}

void _a4_unlock(BITMAP *bmp) {
    if (bmp && bmp->a4 && bmp->a4->locked) {
        al_unlock_bitmap(bmp->a4->bmp);
        // lock() takes a non-NULL pointer as an open lock, and the region is no longer valid once
        // unlocked.
        bmp->a4->locked = NULL;
    }
}

// Drops waiting shapes without drawing them, for a target that is about to disappear.
void _a4_forget_batch(void) {
    batch.count = 0;
    batch.target = NULL;
}

int _a4_drawing_mode_get(void) { return state.mode; }
// Modes other than DRAW_MODE_TRANS are stored as solid, so later checks have just two values to
// tell apart.
void _a4_drawing_mode_set(int mode) { state.mode = mode == DRAW_MODE_TRANS ? DRAW_MODE_TRANS : DRAW_MODE_SOLID; }

/* ---- bitmaps and colours ---- */

BITMAP *_a4_wrap(ALLEGRO_BITMAP *bmp) {
    // Takes ownership of bmp, which is destroyed if either allocation fails. A NULL is passed
    // through, so a failed creation can be handed in directly.
    if (!bmp) return NULL;
    BITMAP *out = NULL;
    A4_BMP *part = NULL;
    K_ALLOC(out, BITMAP, 1);
    K_ALLOC(part, A4_BMP, 1);
    if (!out || !part) {
        // One of the two allocations may have succeeded; free accepts NULL for the other.
        free(out);
        free(part);
        al_destroy_bitmap(bmp);
        return NULL;
    }
    part->bmp = bmp;
    // Starts set because no keyed copy matches the pixels yet.
    part->mask_dirty = 1;
    out->w = al_get_bitmap_width(bmp);
    out->h = al_get_bitmap_height(bmp);
    out->a4 = part;
    return out;
}

BITMAP *create_bitmap(int w, int h) {
    if (w < 1 || h < 1) return NULL;
    ALLEGRO_STATE saved;
    // Clearing needs the new bitmap as the target, so the caller's target is saved along with the
    // creation parameters.
    al_store_state(&saved, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS | ALLEGRO_STATE_TARGET_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY_32_WITH_ALPHA);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
    if (bmp) {
        al_set_target_bitmap(bmp);
        // al_map_rgb supplies alpha 255, so a new bitmap is opaque black rather than transparent.
        al_clear_to_color(al_map_rgb(0, 0, 0));
    }
    al_restore_state(&saved);
    if (!bmp) {
        _a4_set_error("could not create a %dx%d bitmap", w, h);
        return NULL;
    }
    return _a4_wrap(bmp);
}

BITMAP *create_video_bitmap(int w, int h) { return create_bitmap(w, h); }
// The colour depth is ignored; bitmaps are created with 32 bits.
BITMAP *create_bitmap_ex(int, int w, int h) { return create_bitmap(w, h); }

void destroy_bitmap(BITMAP *bmp) {
    if (!bmp) return;
    // Shapes still waiting for this bitmap are dropped; a later flush would otherwise follow a
    // freed pointer.
    if (batch.target == bmp) _a4_forget_batch();
    if (A4_BMP *p = bmp->a4) {
        _a4_unlock(bmp);
        ALLEGRO_BITMAP *current = al_get_target_bitmap();
        // The current target is released before its bitmap is destroyed, whether that is the
        // bitmap itself or its keyed copy.
        if (current && (current == p->bmp || current == p->masked)) al_set_target_bitmap(NULL);
        if (p->masked) al_destroy_bitmap(p->masked);
        if (p->bmp) al_destroy_bitmap(p->bmp);
        free(p);
    }
    // Keeps the comparisons with screen elsewhere from using a freed pointer.
    if (bmp == screen) screen = NULL;
    free(bmp);
}

BITMAP *load_bitmap(const char *path, RGB *) {
    if (!path) return NULL;
    ALLEGRO_STATE saved;
    al_store_state(&saved, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY_32_WITH_ALPHA);
    // The alpha is kept straight because the blend kind multiplies by it when drawing;
    // premultiplied pixels would be darkened twice at soft edges.
    ALLEGRO_BITMAP *bmp = k_load_bitmap(path, ALLEGRO_NO_PREMULTIPLIED_ALPHA);
    al_restore_state(&saved);
    if (!bmp) {
        _a4_set_error("could not load %s", path);
        k_log(LOG_ERR, "could not load bitmap %s", path);
        return NULL;
    }
    return _a4_wrap(bmp);
}

// Returns 0 on success and -1 on failure. Flushing and unlocking first puts waiting shapes and
// direct pixel writes into the bitmap before it is saved.
int save_bitmap(const char *path, BITMAP *bmp, const RGB *) {
    if (!path || !drawable(bmp)) return -1;
    _a4_flush_prims();
    _a4_unlock(bmp);
    return k_save_bitmap(path, bmp->a4->bmp, 0666 | K_FILE_KEEP_MODE) ? 0 : -1;
}

int bitmap_color_depth(BITMAP *) { return 32; }
int bitmap_mask_color(BITMAP *) { return A4_MASK_COLOR; }

// Replaces the pixels whatever the drawing mode is. A zero alpha byte counts as opaque, so
// clear_bitmap's colour 0 gives opaque black.
void clear_to_color(BITMAP *bmp, int color) {
    if (!_a4_target(bmp)) return;
    const unsigned a = byte_of(color, 24);
    al_clear_to_color(al_map_rgba(static_cast<unsigned char>(byte_of(color, 16)),
                                  static_cast<unsigned char>(byte_of(color, 8)),
                                  static_cast<unsigned char>(byte_of(color, 0)),
                                  static_cast<unsigned char>(a ? a : 255)));
    _a4_auto_present(bmp);
}

void clear_bitmap(BITMAP *bmp) { clear_to_color(bmp, 0); }
void clear(BITMAP *bmp) { clear_to_color(bmp, 0); }

// Components are masked, not clamped, so 256 wraps to 0. makecol(255, 128, 0) gives 0xFF8000, with
// the alpha byte left at zero.
int makecol(int r, int g, int b) { return ((r & 255) << 16) | ((g & 255) << 8) | (b & 255); }
int makecol32(int r, int g, int b) { return makecol(r, g, b); }
// The shift is done unsigned because alpha of 128 or more reaches the sign bit. An alpha of 0
// gives the same value as makecol, which solid drawing takes as opaque.
int makeacol(int r, int g, int b, int a) {
    return static_cast<int>(static_cast<unsigned>(makecol(r, g, b)) | (static_cast<unsigned>(a & 255) << 24));
}
int makeacol32(int r, int g, int b, int a) { return makeacol(r, g, b, a); }
int getr(int c) { return static_cast<int>(byte_of(c, 16)); }
int getg(int c) { return static_cast<int>(byte_of(c, 8)); }
int getb(int c) { return static_cast<int>(byte_of(c, 0)); }
// Values below 0x1000000 have an empty alpha byte and are reported as opaque.
int geta(int c) { return static_cast<unsigned>(c) < 0x1000000u ? 255 : static_cast<int>(byte_of(c, 24)); }
int _a4_argb(int c) { return byte_of(c, 24) ? c : static_cast<int>(static_cast<unsigned>(c) | 0xFF000000u); }

// Pattern arguments are ignored; only the mode is kept.
void drawing_mode(int mode, BITMAP *, int, int) { _a4_drawing_mode_set(mode); }
void solid_mode(void) { state.mode = DRAW_MODE_SOLID; }

// Uses one alpha for whole drawings and turns per-pixel alpha off. The colour arguments are
// ignored, and the drawing mode itself does not change.
void set_trans_blender(int, int, int, int a) {
    state.trans_alpha = std::clamp(a, 0, 255);
    state.per_pixel = 0;
}

// trans_alpha keeps its value but goes unused until set_trans_blender clears per_pixel again.
void set_alpha_blender(void) { state.per_pixel = 1; }
void unselect_palette(void) {}
int desktop_color_depth(void) { return 0; }

/* ---- pixels and shapes ---- */

namespace {

uint32_t opaque_if_no_alpha(int color) {
    const uint32_t c = static_cast<uint32_t>(color);
    return c >> 24 ? c : c | 0xFF000000u;
}

/* putpixel off its common path: a solid pixel that must open the lock first, or a translucent
   one. Kept apart so that the common path needs no stack frame. */
[[gnu::noinline]] void putpixel_opening(BITMAP *bmp, A4_BMP *p, int x, int y, int color) {
    if (state.mode != DRAW_MODE_TRANS) {
        /* A locked bitmap has no shapes waiting (adding one closes the lock): draw the pending
           ones only when the lock is opened. */
        if (!p->locked) {
            _a4_flush_prims();
            // A pixel is silently dropped when the lock cannot be opened.
            if (!lock(bmp)) return;
        }
        pixel_row(bmp, y)[x] = opaque_if_no_alpha(color);
        p->mask_dirty = 1;
        if (bmp == screen) _a4_set_dirty();
        return;
    }
    // Blending needs Allegro's drawing, so the pixel becomes a 1 by 1 quad in the batch; reserving
    // it closes an open lock.
    quad(bmp, _a4_colour(color), static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + 1),
         static_cast<float>(y + 1));
    _a4_auto_present(bmp);
}

}  // namespace

void putpixel(BITMAP *bmp, int x, int y, int color) {
    A4_BMP *p = bmp ? bmp->a4 : NULL;
    // The unsigned casts fold both bounds into one test: -1 becomes 4294967295, which is past any
    // width.
    if (!p || static_cast<unsigned>(x) >= static_cast<unsigned>(bmp->w) ||
        static_cast<unsigned>(y) >= static_cast<unsigned>(bmp->h))
        return;
    const ALLEGRO_LOCKED_REGION *r = p->locked;
    if (!r || state.mode == DRAW_MODE_TRANS) return putpixel_opening(bmp, p, x, y, color);
    /* Solid into the open lock: the pixel calls in a row all come here. */
    reinterpret_cast<uint32_t *>(static_cast<char *>(r->data) + static_cast<ptrdiff_t>(y) * r->pitch)[x] =
        opaque_if_no_alpha(color);
    p->mask_dirty = 1;
    if (bmp == screen) _a4_set_dirty();
}

// Returns -1 outside the bitmap or when it cannot be locked. The lock stays open, so a run of
// reads locks just once.
int getpixel(BITMAP *bmp, int x, int y) {
    if (!drawable(bmp) || x < 0 || y < 0 || x >= bmp->w || y >= bmp->h) return -1;
    _a4_flush_prims();
    if (!lock(bmp)) return -1;
    const uint32_t p = pixel_row(bmp, y)[x];
    // Opaque pixels lose their alpha byte so that they compare equal to makecol values: 0xFFFF8000
    // is returned as 0xFF8000.
    return static_cast<int>((p >> 24) == 255 ? p & 0xFFFFFFu : p);
}

void line(BITMAP *bmp, int x1, int y1, int x2, int y2, int color) {
    if (!drawable(bmp)) return;
    const RESOLVED c = _a4_colour(color);
    // The half moves each end to the centre of its pixel.
    const float c1x = static_cast<float>(x1) + 0.5f, c1y = static_cast<float>(y1) + 0.5f;
    const float c2x = static_cast<float>(x2) + 0.5f, c2y = static_cast<float>(y2) + 0.5f;
    const float len = std::hypot(c2x - c1x, c2y - c1y);
    // Whole-number ends are either the same point or at least 1 apart, so this catches the
    // single-pixel line, whose length of 0 would be divided by below.
    if (len < 0.5f) {
        quad(bmp, c, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x1 + 1),
             static_cast<float>(y1 + 1));
    } else {
        /* A band one pixel wide along the line, reaching half a pixel past both end centres. */
        const float ux = (c2x - c1x) / len * 0.5f, uy = (c2y - c1y) / len * 0.5f;
        const float nx = -uy, ny = ux;
        const float p[4][2] = {{c1x - ux + nx, c1y - uy + ny},
                               {c2x + ux + nx, c2y + uy + ny},
                               {c2x + ux - nx, c2y + uy - ny},
                               {c1x - ux - nx, c1y - uy - ny}};
        quad4(bmp, c, p);
    }
    _a4_auto_present(bmp);
}

void hline(BITMAP *bmp, int x1, int y, int x2, int color) {
    if (!drawable(bmp)) return;
    fill_rect(bmp, x1, y, x2, y, _a4_colour(color));
    _a4_auto_present(bmp);
}

void vline(BITMAP *bmp, int x, int y1, int y2, int color) {
    if (!drawable(bmp)) return;
    fill_rect(bmp, x, y1, x, y2, _a4_colour(color));
    _a4_auto_present(bmp);
}

void rect(BITMAP *bmp, int x1, int y1, int x2, int y2, int color) {
    if (!drawable(bmp)) return;
    const RESOLVED c = _a4_colour(color);
    const float l = static_cast<float>(std::min(x1, x2)), r = static_cast<float>(std::max(x1, x2));
    const float t = static_cast<float>(std::min(y1, y2)), b = static_cast<float>(std::max(y1, y2));
    /* Edges that never share a pixel: translucent outlines blend each pixel once. */
    quad(bmp, c, l, t, r + 1, t + 1);
    // The top and bottom edges own the corners, and the sides fill only the rows between. From (0,
    // 0) to (3, 2) that is 4 + 4 pixels plus 2 in row 1. One row needs no bottom, two rows need no
    // sides, and a single column needs no right side.
    if (b > t) {
        quad(bmp, c, l, b, r + 1, b + 1);
        if (b - t != 1) {
            quad(bmp, c, l, t + 1, l + 1, b);
            if (l < r) quad(bmp, c, r, t + 1, r + 1, b);
        }
    }
    _a4_auto_present(bmp);
}

void rectfill(BITMAP *bmp, int x1, int y1, int x2, int y2, int color) {
    if (!drawable(bmp)) return;
    fill_rect(bmp, x1, y1, x2, y2, _a4_colour(color));
    _a4_auto_present(bmp);
}

void triangle(BITMAP *bmp, int x1, int y1, int x2, int y2, int x3, int y3, int color) {
    if (!drawable(bmp)) return;
    const RESOLVED c = _a4_colour(color);
    // The corners sit on pixel centres, as in line(), and three vertices keep the batch a whole
    // number of triangles.
    ALLEGRO_VERTEX *v = _a4_reserve_verts(bmp, c.kind, 3);
    vertex(&v[0], static_cast<float>(x1) + 0.5f, static_cast<float>(y1) + 0.5f, c.color);
    vertex(&v[1], static_cast<float>(x2) + 0.5f, static_cast<float>(y2) + 0.5f, c.color);
    vertex(&v[2], static_cast<float>(x3) + 0.5f, static_cast<float>(y3) + 0.5f, c.color);
    _a4_auto_present(bmp);
}

void circle(BITMAP *bmp, int x, int y, int radius, int color) {
    // Resolving the colour only reads the drawing state, so it may come before the NULL check in
    // _a4_target. The circle is drawn at once instead of joining the batch; _a4_target flushes
    // waiting shapes first, which keeps the drawing order.
    const RESOLVED c = _a4_colour(color);
    if (!_a4_target(bmp)) return;
    set_kind_blender(c.kind);
    al_draw_circle(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, static_cast<float>(radius), c.color, 1);
    _a4_auto_present(bmp);
}

void circlefill(BITMAP *bmp, int x, int y, int radius, int color) {
    const RESOLVED c = _a4_colour(color);
    if (!_a4_target(bmp)) return;
    set_kind_blender(c.kind);
    // The extra half reaches the outer edge of the 1-wide outline circle() draws: x = 10 with
    // radius 3 spans 10.5 - 3.5 = 7 to 14, pixels 7 to 13.
    al_draw_filled_circle(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, static_cast<float>(radius) + 0.5f,
                          c.color);
    _a4_auto_present(bmp);
}

void ellipse(BITMAP *bmp, int x, int y, int rx, int ry, int color) {
    const RESOLVED c = _a4_colour(color);
    if (!_a4_target(bmp)) return;
    set_kind_blender(c.kind);
    al_draw_ellipse(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, static_cast<float>(rx),
                    static_cast<float>(ry), c.color, 1);
    _a4_auto_present(bmp);
}

void ellipsefill(BITMAP *bmp, int x, int y, int rx, int ry, int color) {
    const RESOLVED c = _a4_colour(color);
    if (!_a4_target(bmp)) return;
    set_kind_blender(c.kind);
    // Half a pixel is added to both radii for the same reason as in circlefill.
    al_draw_filled_ellipse(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, static_cast<float>(rx) + 0.5f,
                           static_cast<float>(ry) + 0.5f, c.color);
    _a4_auto_present(bmp);
}

uintptr_t bmp_write_line(BITMAP *bmp, int row) {
    // Returns the address of the row's first pixel, or 0 on failure. It is valid only while the
    // lock stays open: drawing to this bitmap or from it closes the lock, after which the address
    // must be fetched again.
    if (!drawable(bmp) || row < 0 || row >= bmp->h) return 0;
    _a4_flush_prims();
    if (!lock(bmp)) return 0;
    // Writes through the returned address cannot be noticed later, so the bitmap is marked changed
    // in advance.
    mark_changed(bmp);
    return reinterpret_cast<uintptr_t>(pixel_row(bmp, row));
}

// Same address and lifetime as bmp_write_line, but the bitmap is not marked changed, so writing
// through it would leave the keyed copy stale.
uintptr_t bmp_read_line(BITMAP *bmp, int row) {
    if (!drawable(bmp) || row < 0 || row >= bmp->h) return 0;
    _a4_flush_prims();
    if (!lock(bmp)) return 0;
    return reinterpret_cast<uintptr_t>(pixel_row(bmp, row));
}

// Nothing to do: the lock is left open for further rows and closed by _a4_unlock when something
// needs the bitmap.
void bmp_unwrite_line(BITMAP *) {}

/* ---- blits and sprites ---- */

void blit(BITMAP *source, BITMAP *dest, int sx, int sy, int dx, int dy, int w, int h) {
    // The size is passed for both rectangles, so the copy is unscaled.
    _a4_blit(source, dest, false, sx, sy, w, h, dx, dy, w, h, 0);
}

void masked_blit(BITMAP *source, BITMAP *dest, int sx, int sy, int dx, int dy, int w, int h) {
    _a4_blit(source, dest, true, sx, sy, w, h, dx, dy, w, h, 0);
}

void stretch_blit(BITMAP *source, BITMAP *dest, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
    _a4_blit(source, dest, false, sx, sy, sw, sh, dx, dy, dw, dh, 0);
}

void masked_stretch_blit(BITMAP *source, BITMAP *dest, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                         int dh) {
    _a4_blit(source, dest, true, sx, sy, sw, sh, dx, dy, dw, dh, 0);
}

void draw_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y) {
    // The sprite is checked here because its size is read before _a4_blit can test it. Note the
    // order: the target comes first here but second in _a4_blit.
    if (sprite) _a4_blit(sprite, bmp, true, 0, 0, sprite->w, sprite->h, x, y, sprite->w, sprite->h, 0);
}

void draw_sprite_h_flip(BITMAP *bmp, BITMAP *sprite, int x, int y) {
    if (sprite)
        _a4_blit(sprite, bmp, true, 0, 0, sprite->w, sprite->h, x, y, sprite->w, sprite->h, ALLEGRO_FLIP_HORIZONTAL);
}

void draw_sprite_v_flip(BITMAP *bmp, BITMAP *sprite, int x, int y) {
    if (sprite)
        _a4_blit(sprite, bmp, true, 0, 0, sprite->w, sprite->h, x, y, sprite->w, sprite->h, ALLEGRO_FLIP_VERTICAL);
}

void draw_sprite_vh_flip(BITMAP *bmp, BITMAP *sprite, int x, int y) {
    if (sprite)
        _a4_blit(sprite, bmp, true, 0, 0, sprite->w, sprite->h, x, y, sprite->w, sprite->h,
                    ALLEGRO_FLIP_HORIZONTAL | ALLEGRO_FLIP_VERTICAL);
}

void stretch_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, int w, int h) {
    if (sprite) _a4_blit(sprite, bmp, true, 0, 0, sprite->w, sprite->h, x, y, w, h, 0);
}

void draw_trans_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y) {
    if (!drawable(bmp) || !drawable(sprite) || bmp == sprite) return;
    const bool own_alpha = state.per_pixel != 0;
    // With per-pixel alpha the sprite's own alpha decides what shows, so the magenta key is not
    // applied; otherwise the keyed copy is used. This depends on the blender set last, not on the
    // drawing mode.
    ALLEGRO_BITMAP *from = _a4_source(sprite, !own_alpha);
    if (!_a4_target(bmp)) return;
    set_kind_blender(A4_KIND_BLEND);
    if (own_alpha)
        al_draw_bitmap(from, static_cast<float>(x), static_cast<float>(y), 0);
    else
        al_draw_tinted_bitmap(from, al_map_rgba_f(1, 1, 1, static_cast<float>(state.trans_alpha) / 255),
                              static_cast<float>(x), static_cast<float>(y), 0);
    _a4_auto_present(bmp);
}

void rotate_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, fixed angle) {
    if (!sprite) return;
    const float hw = static_cast<float>(sprite->w) / 2, hh = static_cast<float>(sprite->h) / 2;
    // Turning around the centre, offset by half the size, makes angle 0 land where draw_sprite
    // would put it.
    rotated(bmp, sprite, hw, hh, static_cast<float>(x) + hw, static_cast<float>(y) + hh, angle, 1);
}

void rotate_scaled_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, fixed angle, fixed scale) {
    if (!sprite) return;
    const float s = fixed_to_float(scale);
    const float hw = static_cast<float>(sprite->w) / 2, hh = static_cast<float>(sprite->h) / 2;
    // The offset is scaled too, so (x, y) stays the top-left corner at angle 0: a 32-wide sprite
    // at x = 100 with scale 2 has its centre at 100 + 16 * 2 = 132 and spans 100 to 164.
    rotated(bmp, sprite, hw, hh, static_cast<float>(x) + hw * s, static_cast<float>(y) + hh * s, angle, s);
}

void pivot_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, int cx, int cy, fixed angle) {
    // Here (x, y) is where the sprite's point (cx, cy) lands, not a corner.
    rotated(bmp, sprite, static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(x), static_cast<float>(y),
            angle, 1);
}

void pivot_scaled_sprite(BITMAP *bmp, BITMAP *sprite, int x, int y, int cx, int cy, fixed angle, fixed scale) {
    rotated(bmp, sprite, static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(x), static_cast<float>(y),
            angle, fixed_to_float(scale));
}

/* ---- text ---- */

FONT *load_ttf_font(const char *path, int size, int smooth) {
    // A NULL path is handled as a failed load, so it is reported and logged like one.
    ALLEGRO_FONT *f = path ? al_load_ttf_font(path, size, smooth ? 0 : ALLEGRO_TTF_MONOCHROME) : NULL;
    if (!f) {
        _a4_set_error("could not load font %s", path ? path : "(null)");
        k_log(LOG_ERR, "could not load font %s", path ? path : "(null)");
        return NULL;
    }
    return wrap_font(f);
}

FONT *a4_load_font(const char *path, int size, int smooth) { return load_ttf_font(path, size, smooth); }

void destroy_font(FONT *f) {
    // The global font is left alone because a NULL font argument falls back to it.
    if (!f || f == font) return;
    if (f->font) al_destroy_font(f->font);
    free(f);
}

// Gives 0 when there is no text or no usable font; a NULL f measures with the global font.
int text_length(const FONT *f, const char *text) {
    const FONT *use = f ? f : font;
    if (!text || !use || !use->font) return 0;
    return static_cast<int>(_text_width(use->font, text));
}

int text_height(const FONT *f) {
    const FONT *use = f ? f : font;
    if (!use || !use->font) return 0;
    return al_get_font_line_height(use->font);
}

void textout_ex(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg) {
    _a4_textout(bmp, f, s, x, y, color, bg, ALIGN_LEFT);
}

void textout_centre_ex(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg) {
    _a4_textout(bmp, f, s, x, y, color, bg, ALIGN_CENTRE);
}

void textout_right_ex(BITMAP *bmp, const FONT *f, const char *s, int x, int y, int color, int bg) {
    _a4_textout(bmp, f, s, x, y, color, bg, ALIGN_RIGHT);
}

// Works only inside a function whose parameters carry these exact names, since va_start needs
// format as the last named one. The final semicolon is left to the place of use.
#define A4_TEXTPRINTF(align)                                              \
    va_list args;                                                         \
    va_start(args, format);                                               \
    textprintf_aligned(bmp, f, x, y, color, bg, align, format, args);    \
    va_end(args)

void textprintf_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, const char *format, ...) {
    A4_TEXTPRINTF(ALIGN_LEFT);
}

void textprintf_centre_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, const char *format, ...) {
    A4_TEXTPRINTF(ALIGN_CENTRE);
}

void textprintf_right_ex(BITMAP *bmp, const FONT *f, int x, int y, int color, int bg, const char *format, ...) {
    A4_TEXTPRINTF(ALIGN_RIGHT);
}
