#include "entity_draw.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config.h"
#include "k_allegro5.h"
#include "k_gui_text.h"
#include "loc_format.h"
#include "localization.h"
#include "npc_def.h"
#include "profile.h"
#include "render/gl_submit.h"
#include "render/msaa_fbo.h"
#include "render/srgb.h"
#include "session.h"
#include "state/entity_manager.h"

namespace {

constexpr int kLayersMax = ENTITY_CLOTHING_LAYERS + 2; /* the body, the clothes, the weapon */

/* What a composite shows: the layers, their frame and their colour. Its picture does not depend
   on where or how brightly it is drawn. */
struct CompositeKey {
    const AnimSet *sets[kLayersMax];
    int32_t facing, frame;
    float r, g, b;
    bool operator==(const CompositeKey &) const = default;
};

/* The translucent path's pictures. Before the world pass the frame composes the records likely to
   be drawn see-through (the translucent ones and the entities drawn see-through in the last frame,
   redrawn over what hides them, which mostly lasts) into the slots of one page. Drawing those then
   switches no target in the middle of the world pass, a switch that makes OpenGL draw everything
   queued so far at once, and the pictures share one texture, so that a run of them is one draw;
   any other see-through record takes the scratch bitmap. */
struct Composites {
    ALLEGRO_BITMAP *scratch = nullptr;
    ALLEGRO_BITMAP *page = nullptr;
    CompositeKey keys[ENTITY_COMPOSITE_SLOTS] = {};
    int ready = 0;                        /* pictures composed for this frame, in slots 0 .. ready - 1 */
    int32_t seen[ENTITY_COMPOSITE_SLOTS]; /* entities drawn see-through since they were composed */
    int seen_count = 0;
};

constexpr int kSlotStride = ENTITY_COMPOSITE_SIZE + 2 * ENTITY_COMPOSITE_GUTTER;
constexpr int kPageRows = (ENTITY_COMPOSITE_SLOTS + ENTITY_COMPOSITE_COLUMNS - 1) / ENTITY_COMPOSITE_COLUMNS;
constexpr int kPageW = ENTITY_COMPOSITE_COLUMNS * kSlotStride, kPageH = kPageRows * kSlotStride;

/* A composed picture: its bitmap and where in it the picture's square lies. */
struct Picture {
    ALLEGRO_BITMAP *bitmap;
    int x, y;
};
Picture slot_picture(ALLEGRO_BITMAP *page, int slot) {
    return Picture{page, ENTITY_COMPOSITE_GUTTER + slot % ENTITY_COMPOSITE_COLUMNS * kSlotStride,
                   ENTITY_COMPOSITE_GUTTER + slot / ENTITY_COMPOSITE_COLUMNS * kSlotStride};
}

/* The pick's view of a body frame: one bit per pixel, set where its alpha is above
   ENTITY_PICK_ALPHA, read once with one lock of the whole bitmap (a lock makes OpenGL finish
   everything queued and read the texture back, so a lock per test cost as much as the read).
   Found by the bitmap's address in an open-addressing table; the sprite caches' clear drops them
   all before a freed address can come back. */
struct PickMask {
    const ALLEGRO_BITMAP *bitmap = nullptr;
    int w = 0, h = 0;
    size_t first = 0; /* its first word in PickMasks::bits */
};

/* What the pick learnt of a hit record of the current frame: its body frame's mask (where its
   bits start and its size), found by the first pick that reached the record. The records do not
   change until the next world pass, so later picks of the frame read the mask without looking it
   up again. An entry is current while its generation is the table's. */
struct PickResolved {
    uint64_t generation = 0;
    EntityHitRect rect = {};
    size_t first = 0;
    bool usable = false; /* a mask was read and the record has a rectangle */
};

struct PickMasks {
    std::vector<PickMask> slots; /* a power of two, at most half full */
    std::vector<uint64_t> bits;
    int count = 0;
    uint64_t generation = 1; /* advanced by every clear of the hit records or of the masks */
    PickResolved resolved[ENTITY_HIT_RECORDS_MAX];
};
/* The entity drawing's caches of the pictures it draws: both are made from the sprite sets'
   bitmaps and dropped with them. */
struct EntityDrawCaches {
    Composites composites;
    PickMasks picks;
};
EntityDrawCaches g_caches;

/* Past this many bits (8 MiB) the masks start again from none: a long session drawing ever new
   frames keeps a bounded table. */
constexpr size_t kPickMaskBitsMax = size_t{64} << 20;

size_t pick_slot_of(const std::vector<PickMask> &slots, const ALLEGRO_BITMAP *b) {
    const size_t mask = slots.size() - 1;
    size_t i = (reinterpret_cast<uintptr_t>(b) >> 4) * 0x9E3779B97F4A7C15ull >> 32 & mask;
    while (slots[i].bitmap && slots[i].bitmap != b) i = (i + 1) & mask;
    return i;
}

const PickMask *pick_mask_read(PickMasks &pm, ALLEGRO_BITMAP *b) {
    const int w = al_get_bitmap_width(b), h = al_get_bitmap_height(b);
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (n == 0) return nullptr;
    if ((pm.bits.size() + n / 64 + 1) * 64 > kPickMaskBitsMax) {
        const uint64_t generation = pm.generation + 1;
        pm.slots.clear(), pm.bits.clear(), pm.count = 0;
        pm.generation = generation; /* the frame's resolved masks pointed into the bits dropped */
    }
    if (pm.slots.empty() || (pm.count + 1) * 2 > static_cast<int>(pm.slots.size())) {
        std::vector<PickMask> grown(std::max<size_t>(64, pm.slots.size() * 2));
        for (const PickMask &m : pm.slots)
            if (m.bitmap) grown[pick_slot_of(grown, m.bitmap)] = m;
        pm.slots.swap(grown);
    }
    if (!al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY)) return nullptr;
    const size_t first = pm.bits.size();
    pm.bits.resize(first + (n + 63) / 64, 0);
    uint64_t *words = pm.bits.data() + first;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float r, g, bl, a;
            al_unmap_rgba_f(al_get_pixel(b, x, y), &r, &g, &bl, &a);
            const size_t bit = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            if (a > ENTITY_PICK_ALPHA) words[bit >> 6] |= uint64_t{1} << (bit & 63);
        }
    al_unlock_bitmap(b);
    PickMask &m = pm.slots[pick_slot_of(pm.slots, b)];
    m = PickMask{b, w, h, first};
    ++pm.count;
    return &m;
}

/* NULL when the bitmap cannot be locked (nothing is kept: the next pick tries again). */
const PickMask *pick_mask_of(ALLEGRO_BITMAP *b) {
    PickMasks &pm = g_caches.picks;
    if (!pm.slots.empty()) {
        const PickMask &m = pm.slots[pick_slot_of(pm.slots, b)];
        if (m.bitmap == b) return &m;
    }
    return pick_mask_read(pm, b);
}

/* The mask and rectangle of hit record i of this frame, worked out (the mask read, the first
   time) on its first use. */
const PickResolved &pick_resolved(int i, const EntityHitRecord &h) {
    PickMasks &pm = g_caches.picks;
    PickResolved &r = pm.resolved[i];
    if (r.generation == pm.generation) return r;
    const PickMask *m = pick_mask_of(h.bitmap);
    /* Reading a mask may have dropped every mask and advanced the generation: take it after. A
       bitmap that could not be locked is tried again by the next pick. */
    r = PickResolved{};
    if (m) {
        r.generation = pm.generation, r.first = m->first;
        r.usable = entity_hit_rect(h, m->w, m->h, &r.rect);
    }
    return r;
}

float snap(float v) { return g_client_config.render_taa == 0 ? roundf(v) : v; }

void premultiplied_blender(void) { k_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA); }

/* A colour given with straight alpha as the premultiplied blender takes it: the marks and labels
   below are drawn with that blender, in which a straight colour would add its full brightness
   whatever its alpha. */
ALLEGRO_COLOR premultiplied(ALLEGRO_COLOR c) { return al_premul_rgba_f(c.r, c.g, c.b, c.a); }

const AnimFrame *frame_of(const AnimSet *set, int facing, int frame) {
    if (!set || facing < 0 || facing >= FACING_COUNT) return nullptr;
    const int n = set->frame_count[facing];
    if (n <= 0) return nullptr;
    return &set->frames[facing][frame % n];
}

/* The layers in drawing order: the body, clothing slots 1 to 6, the head (slot 0), the weapon. */
int layer_order(const EntityDrawRecord &r, const AnimSet *out[kLayersMax]) {
    int n = 0;
    out[n++] = r.body;
    for (int slot = 1; slot < ENTITY_CLOTHING_LAYERS; ++slot) out[n++] = r.layers[slot];
    out[n++] = r.layers[0];
    out[n++] = r.weapon;
    return n;
}

/* The colour the callback draws a record's layers in. */
void layer_colour(const EntityDrawRecord &r, float *cr, float *cg, float *cb) {
    *cr = r.light_r * r.hover_r, *cg = r.light_g * r.hover_g, *cb = r.light_b * r.hover_b;
}

/* false for a record the callback draws no layers of. */
bool composite_key(const EntityDrawRecord &r, CompositeKey *key) {
    if (!r.body || r.facing < 0 || r.facing >= FACING_COUNT) return false;
    const int frame = std::max(0, r.frame);
    if (frame >= r.body->frame_count[r.facing]) return false;
    *key = CompositeKey{};
    EntityDrawRecord layered = r;
    layered.frame = frame;
    layer_order(layered, key->sets);
    key->facing = r.facing, key->frame = frame;
    layer_colour(r, &key->r, &key->g, &key->b);
    return true;
}

ALLEGRO_BITMAP *composite_bitmap_new(int w, int h) {
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(flags | ALLEGRO_MIN_LINEAR | ALLEGRO_MAG_LINEAR);
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    al_set_new_bitmap_flags(flags);
    return b;
}

/* sprite_layer_draw, cut to a rectangle of the target when cut is not NULL (x, y, w, h). */
void layer_draw(const AnimFrame *frame, float x, float y, float zoom, float alpha, float r, float g, float b,
                const int *cut) {
    if (!frame || !frame->loaded || !frame->bitmap) return;
    premultiplied_blender();
    const float w = static_cast<float>(al_get_bitmap_width(frame->bitmap));
    const float h = static_cast<float>(al_get_bitmap_height(frame->bitmap));
    const ALLEGRO_COLOR tint =
        al_map_rgba_f(srgb_to_linear(r) * alpha, srgb_to_linear(g) * alpha, srgb_to_linear(b) * alpha, alpha);
    const float left = snap(x + (frame->offset_x - frame->anchor_x) * zoom);
    const float top = snap(y + (frame->offset_y - frame->anchor_y) * zoom);
    if (cut) {
        if (!k_draw_tinted_scaled_bitmap_cut(frame->bitmap, tint, 0, 0, w, h, left, top, w * zoom, h * zoom, 0, cut[0],
                                             cut[1], cut[2], cut[3]))
            return;
    } else if (!k_draw_tinted_scaled_bitmap(frame->bitmap, tint, 0, 0, w, h, left, top, w * zoom, h * zoom, 0)) {
        return;
    }
    /* Layers on one atlas page drawn in a row while drawing is held reach OpenGL as one draw. */
    g_draw_calls += k_bitmap_draw_calls(frame->bitmap);
}

/* The layers at full alpha and zoom 1, with their hot point at the picture's anchor, into the
   current target, cut to the picture's square (as a bitmap of its own would cut them). Held, the
   layers of every picture reach OpenGL as one draw. */
void compose(const CompositeKey &key, const Picture &p) {
    const int square[4] = {p.x, p.y, ENTITY_COMPOSITE_SIZE, ENTITY_COMPOSITE_SIZE};
    for (const AnimSet *set : key.sets)
        layer_draw(frame_of(set, key.facing, key.frame), static_cast<float>(p.x + ENTITY_COMPOSITE_ANCHOR_X),
                   static_cast<float>(p.y + ENTITY_COMPOSITE_ANCHOR_Y), 1.0f, 1.0f, key.r, key.g, key.b, square);
}

/* The slot composed for the key this frame, or -1. */
int composed(const CompositeKey &key) {
    const Composites &c = g_caches.composites;
    for (int i = 0; i < c.ready; ++i)
        if (c.keys[i] == key) return i;
    return -1;
}

/* The picture of a record composed now, mid-pass, in the scratch bitmap; no bitmap without one. */
Picture compose_now(const CompositeKey &key) {
    Composites &c = g_caches.composites;
    if (!c.scratch) c.scratch = composite_bitmap_new(ENTITY_COMPOSITE_SIZE, ENTITY_COMPOSITE_SIZE);
    if (!c.scratch) return Picture{nullptr, 0, 0};
    k_hold_bitmap_drawing(false); /* the target may not change while drawing is held */
    ALLEGRO_BITMAP *previous = al_get_target_bitmap();
    al_set_target_bitmap(c.scratch);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    const Picture p{c.scratch, 0, 0};
    k_hold_bitmap_drawing(true);
    compose(key, p);
    k_hold_bitmap_drawing(false);
    if (previous) al_set_target_bitmap(previous);
    msaa_fbo_bind();
    return p;
}

/* While the engine redraws the record see-through, the clipping rectangle narrowed to the part
   the redraw shows, for what the callback draws besides its picture (that it cuts itself). */
class RedrawScissor {
public:
    RedrawScissor() {
        IsoRedrawClip clip;
        if (!iso_draw_redraw_clip(&clip)) return;
        on_ = true;
        al_get_clipping_rectangle(&x_, &y_, &w_, &h_);
        k_set_clipping_rectangle(clip.x, clip.y, clip.w, clip.h);
    }
    ~RedrawScissor() {
        if (on_) al_set_clipping_rectangle(x_, y_, w_, h_);
    }
    RedrawScissor(const RedrawScissor &) = delete;
    RedrawScissor &operator=(const RedrawScissor &) = delete;

private:
    bool on_ = false;
    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

void note_seen(int32_t eid) {
    Composites &c = g_caches.composites;
    int32_t *end = c.seen + c.seen_count;
    if (c.seen_count < ENTITY_COMPOSITE_SLOTS && std::find(c.seen, end, eid) == end) c.seen[c.seen_count++] = eid;
}

void draw_layers_opaque(const EntityDrawRecord &r, float x, float y, float zoom, float alpha, float cr, float cg,
                        float cb) {
    const AnimSet *sets[kLayersMax];
    const int n = layer_order(r, sets);
    const bool held = al_is_bitmap_drawing_held();
    k_hold_bitmap_drawing(true);
    for (int i = 0; i < n; ++i)
        if (const AnimFrame *f = frame_of(sets[i], r.facing, r.frame)) sprite_layer_draw(f, x, y, zoom, alpha, cr, cg, cb);
    k_hold_bitmap_drawing(held);
}

void draw_layers_translucent(const EntityDrawRecord &r, float x, float y, float zoom, float alpha) {
    CompositeKey key;
    if (!composite_key(r, &key)) return;
    note_seen(r.eid);
    const int slot = composed(key);
    const Picture p = slot >= 0 ? slot_picture(g_caches.composites.page, slot) : compose_now(key);
    if (!p.bitmap) return;
    premultiplied_blender();
    const float size = ENTITY_COMPOSITE_SIZE * zoom;
    const ALLEGRO_COLOR tint = al_map_rgba_f(alpha, alpha, alpha, alpha);
    const float left = snap(x - ENTITY_COMPOSITE_ANCHOR_X * zoom), top = snap(y - ENTITY_COMPOSITE_ANCHOR_Y * zoom);
    IsoRedrawClip clip;
    if (iso_draw_redraw_clip(&clip)) {
        /* Cut to what the redraw shows rather than clipped: no clipping change breaks the run. */
        if (!k_draw_tinted_scaled_bitmap_cut(p.bitmap, tint, p.x, p.y, ENTITY_COMPOSITE_SIZE, ENTITY_COMPOSITE_SIZE, left,
                                             top, size, size, 0, clip.x, clip.y, clip.w, clip.h))
            return;
    } else if (!k_draw_tinted_scaled_bitmap(p.bitmap, tint, p.x, p.y, ENTITY_COMPOSITE_SIZE, ENTITY_COMPOSITE_SIZE, left,
                                            top, size, size, 0)) {
        return;
    }
    g_draw_calls += k_bitmap_draw_calls(p.bitmap);
}

unsigned char alpha_byte(float v) { return static_cast<unsigned char>(static_cast<int>(v) % 256); }

void draw_chat_label(const EntityDrawRecord &r, const AnimFrame &body, float x, float y, float zoom, float alpha) {
    const int w = static_cast<int>(_text_width(r.font, r.chat_text)), h = al_get_font_line_height(r.font);
    const float left = x - static_cast<float>((w + 8) / 2);
    const float top = y - body.anchor_y * zoom - static_cast<float>(h + 8) - 4;
    const unsigned char a = alpha_byte(180 * r.chat_alpha * alpha);
    al_draw_filled_rounded_rectangle(left, top, left + w + 8, top + h + 8, 4, 4, al_premul_rgba(0, 0, 0, a));
    al_draw_rounded_rectangle(left, top, left + w + 8, top + h + 8, 4, 4, al_premul_rgba(200, 200, 200, a), 1);
    _draw_text(r.font, al_premul_rgba(255, 255, 255, alpha_byte(255 * r.chat_alpha * alpha)), left + 4, top + 4, 0,
               r.chat_text);
    g_draw_calls += 3;
}

void draw_quest_marker(const EntityDrawRecord &r, const AnimFrame &body, float x, float y, float zoom) {
    const float base = y - body.anchor_y * zoom - 18 * zoom;
    al_draw_filled_circle(x, base + 5 * zoom, 10 * zoom, al_premul_rgba(0, 0, 0, 160));
    const char *mark = r.quest_marker == 2 ? "?" : "!";
    const ALLEGRO_COLOR colour = r.quest_marker == 2 ? al_map_rgb(255, 255, 50) : al_map_rgb(50, 255, 50);
    _draw_text(r.font, colour, x - _text_width(r.font, mark) / 2.0f, base, 0, mark);
    g_draw_calls += 2;
}

void draw_debug_box(const EntityDrawRecord &r, const AnimFrame &body, float x, float y, float zoom) {
    const float left = x + (body.offset_x - body.anchor_x) * zoom, top = y + (body.offset_y - body.anchor_y) * zoom;
    const float bw = al_get_bitmap_width(body.bitmap), bh = al_get_bitmap_height(body.bitmap);
    const float right = left + bw * zoom, bottom = top + bh * zoom;
    al_draw_rectangle(left, top, right, bottom, al_premul_rgba(0, 255, 255, 200), 1);
    al_draw_line(x - 8, y, x + 8, y, al_map_rgb(255, 0, 0), 1);
    al_draw_line(x, y - 8, x, y + 8, al_map_rgb(255, 0, 0), 1);
    const float dx = x + body.offset_x * zoom, dy = y + body.offset_y * zoom;
    al_draw_line(dx - 4.8f, dy, dx + 4.8f, dy, al_map_rgb(0, 255, 0), 1);
    al_draw_line(dx, dy - 4.8f, dx, dy + 4.8f, al_map_rgb(0, 255, 0), 1);
    al_draw_filled_circle(left, top, 2, al_map_rgb(255, 255, 0));
    al_draw_filled_circle(x, y, 2, al_map_rgb(255, 0, 255)); /* the hot point */
    g_draw_calls += 7;
    /* The dashed outline: dashes of 4 pixels every 7 along each side. */
    const ALLEGRO_COLOR orange = al_premul_rgba(255, 160, 0, 200);
    const float sides[4][4] = {{left, top, right, top}, {right, top, right, bottom}, {right, bottom, left, bottom},
                               {left, bottom, left, top}};
    for (const auto &s : sides) {
        const float len = hypotf(s[2] - s[0], s[3] - s[1]);
        if (len <= 0) continue;
        const float ux = (s[2] - s[0]) / len, uy = (s[3] - s[1]) / len;
        for (float t = 0; t < len; t += 7) {
            const float e = std::min(len, t + 4);
            al_draw_line(s[0] + ux * t, s[1] + uy * t, s[0] + ux * e, s[1] + uy * e, orange, 1.5f);
            ++g_draw_calls;
        }
    }
    if (!r.font) return;
    char lines[5][64];
    snprintf(lines[0], sizeof lines[0], "frame: %dx%d", static_cast<int>(bw), static_cast<int>(bh));
    snprintf(lines[1], sizeof lines[1], "hot: %d,%d", body.anchor_x, body.anchor_y);
    snprintf(lines[2], sizeof lines[2], "draw: %d,%d", body.offset_x, body.offset_y);
    snprintf(lines[3], sizeof lines[3], "anchor: %.0f,%.0f", x, y);
    snprintf(lines[4], sizeof lines[4], "click: pixel-masked");
    const int lh = al_get_font_line_height(r.font);
    for (int i = 0; i < 5; ++i) {
        _draw_text(r.font, al_map_rgb(255, 255, 255), right + 4, top + static_cast<float>(i * lh), 0, lines[i]);
        ++g_draw_calls;
    }
}

}  // namespace

void entity_hit_records_clear(void) {
    entity_hits_current()->count = 0;
    g_caches.composites.ready = 0;
    ++g_caches.picks.generation;
}

void entity_composites_prepare(const IsoDrawItem *items, int count) {
    Composites &c = g_caches.composites;
    int32_t last[ENTITY_COMPOSITE_SLOTS];
    const int last_count = c.seen_count;
    std::copy(c.seen, c.seen + last_count, last);
    c.seen_count = 0;
    c.ready = 0;
    CompositeKey keys[ENTITY_COMPOSITE_SLOTS];
    int n = 0;
    for (int i = 0; items && i < count && n < ENTITY_COMPOSITE_SLOTS; ++i) {
        if (items[i].draw != entity_draw_cb || !items[i].user_data) continue;
        const EntityDrawRecord &r = *static_cast<const EntityDrawRecord *>(items[i].user_data);
        const bool translucent = r.alpha > 0 && r.alpha < 1;
        if (!translucent && std::find(last, last + last_count, r.eid) == last + last_count) continue;
        CompositeKey key;
        if (composite_key(r, &key) && std::find(keys, keys + n, key) == keys + n) keys[n++] = key;
    }
    if (n == 0) return;
    if (!c.page) c.page = composite_bitmap_new(kPageW, kPageH);
    if (!c.page) return;
    if (al_is_bitmap_drawing_held()) k_hold_bitmap_drawing(false);
    ALLEGRO_BITMAP *previous = al_get_target_bitmap();
    al_set_target_bitmap(c.page);
    /* Only the rows of slots in use are cleared; the gutters stay transparent. */
    const int rows = (n + ENTITY_COMPOSITE_COLUMNS - 1) / ENTITY_COMPOSITE_COLUMNS;
    k_set_clipping_rectangle(0, 0, kPageW, rows * kSlotStride);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    al_reset_clipping_rectangle();
    k_hold_bitmap_drawing(true);
    for (int i = 0; i < n; ++i) compose(keys[i], slot_picture(c.page, i));
    k_hold_bitmap_drawing(false);
    std::copy(keys, keys + n, c.keys);
    c.ready = n;
    if (previous) al_set_target_bitmap(previous);
    msaa_fbo_rebind_if_bound();
    /* The pictures' batch goes to the rasterizer's threads now: they draw it while the world pass
       is built, which draws from it. */
    gl_submit_queued();
}

void entity_draw_shutdown(void) {
    Composites &c = g_caches.composites;
    if (c.scratch) al_destroy_bitmap(c.scratch);
    if (c.page) al_destroy_bitmap(c.page);
    c = Composites{};
    entity_pick_masks_clear();
}

void sprite_layer_draw(const AnimFrame *frame, float x, float y, float zoom, float alpha, float r, float g, float b) {
    layer_draw(frame, x, y, zoom, alpha, r, g, b, nullptr);
}

void entity_draw_cb(float x, float y, float zoom, float brightness, void *user) {
    gl_submit_held_step();
    const bool prof = profile_enabled() != 0;
    const double start = prof ? k_gui_now() : 0.0;
    const int draws_before = g_draw_calls;
    const EntityDrawRecord *rec = static_cast<const EntityDrawRecord *>(user);
    if (rec && rec->body && rec->facing >= 0 && rec->facing < FACING_COUNT) {
        const EntityDrawRecord &r = *rec;
        float alpha = brightness;
        if (r.alpha > 0 && r.alpha < 1) alpha *= r.alpha;
        const int frame = std::max(0, r.frame);
        if (frame < r.body->frame_count[r.facing]) {
            const AnimFrame &body = r.body->frames[r.facing][frame];
            EntityHits &hits = *entity_hits_current();
            if (hits.count < ENTITY_HIT_RECORDS_MAX && body.bitmap)
                hits.records[hits.count++] = EntityHitRecord{
                    r.eid, r.kind, x, y, zoom, body.bitmap, body.anchor_x, body.anchor_y, body.offset_x, body.offset_y};
            IsoRedrawClip redraw;
            const bool redrawing = iso_draw_redraw_clip(&redraw) != 0;
            if (r.is_target) {
                k_hold_bitmap_drawing(false); /* held bitmaps before go under the ring */
                const RedrawScissor scissor;
                premultiplied_blender();
                const float cx = x + body.offset_x * zoom, cy = y + body.offset_y * zoom;
                const float rx = 14 * zoom * r.target_pulse, ry = 7 * zoom * r.target_pulse;
                al_draw_ellipse(cx, cy, rx, ry, premultiplied(r.target_colour), 2);
                al_draw_filled_ellipse(cx, cy, rx * 0.7f, ry * 0.7f, al_premul_rgba(255, 255, 255, 40));
                g_draw_calls += 2;
            }
            if (alpha >= ENTITY_OPAQUE_ALPHA) {
                float cr, cg, cb;
                layer_colour(r, &cr, &cg, &cb);
                EntityDrawRecord layered = r;
                layered.frame = frame;
                if (redrawing) k_hold_bitmap_drawing(false); /* its layers go under the narrowed clipping */
                const RedrawScissor scissor;
                draw_layers_opaque(layered, x, y, zoom, alpha, cr, cg, cb);
                if (redrawing) k_hold_bitmap_drawing(false);
            } else {
                draw_layers_translucent(r, x, y, zoom, alpha);
            }
            const bool labelled = (r.chat_alpha > 0 && r.chat_text[0] && r.font) || (r.quest_marker > 0 && r.font) ||
                                  r.debug_overlay;
            if (labelled) {
                k_hold_bitmap_drawing(false); /* the layers go under the labels */
                const RedrawScissor scissor;
                premultiplied_blender();
                if (r.chat_alpha > 0 && r.chat_text[0] && r.font) draw_chat_label(r, body, x, y, zoom, alpha);
                if (r.quest_marker > 0 && r.font && body.loaded) draw_quest_marker(r, body, x, y, zoom);
                if (r.debug_overlay && r.is_npc && body.loaded && body.bitmap) draw_debug_box(r, body, x, y, zoom);
            }
        }
    }
    if (prof) {
        g_profile_acc.world_cb_us += (k_gui_now() - start) * 1e6;
        g_profile_acc.world_cb_draws += g_draw_calls - draws_before;
    }
}

bool entity_hit_texel(const EntityHitRecord &h, float px, float py, int *bx, int *by) {
    EntityHitRect r;
    return h.bitmap && entity_hit_rect(h, al_get_bitmap_width(h.bitmap), al_get_bitmap_height(h.bitmap), &r) &&
           entity_hit_rect_texel(r, px, py, bx, by);
}

int entity_pick_at(float px, float py, int excluded_eid, int *is_npc) {
    if (is_npc) *is_npc = 0;
    const PickMasks &pm = g_caches.picks;
    const EntityHits &hits = *entity_hits_current();
    /* Newest first: the engine draws back to front, so the last record drawn over a pixel is the
       one the player sees there. */
    for (int i = std::min(hits.count, ENTITY_HIT_RECORDS_MAX) - 1; i >= 0; --i) {
        const EntityHitRecord &h = hits.records[i];
        if (h.eid == excluded_eid || !h.bitmap) continue;
        const PickResolved &m = pick_resolved(i, h);
        int bx, by;
        if (!m.usable || !entity_hit_rect_texel(m.rect, px, py, &bx, &by)) continue;
        const size_t bit = static_cast<size_t>(by) * static_cast<size_t>(m.rect.w) + static_cast<size_t>(bx);
        if ((pm.bits[m.first + (bit >> 6)] >> (bit & 63)) & 1) {
            if (is_npc) *is_npc = h.kind == ENTITY_KIND_NPC ? 1 : 0;
            return h.eid;
        }
    }
    return -1;
}

void entity_pick_masks_clear(void) {
    const uint64_t generation = g_caches.picks.generation + 1;
    g_caches.picks.slots = {}, g_caches.picks.bits = {}, g_caches.picks.count = 0;
    g_caches.picks.generation = generation;
}

void entity_display_name(const ClientEntity *e, char *buffer, size_t size) {
    if (!buffer || size < 1) return;
    if (e && e->kind == ENTITY_KIND_PLAYER && e->display_name[0]) {
        snprintf(buffer, size, "%s", e->display_name);
    } else if (e && e->npc_def_id[0]) {
        const NpcDef *def = npc_def_find(e->npc_def_id);
        snprintf(buffer, size, "%s", def ? def->display_name : e->npc_def_id);
    } else if (e && e->name[0]) {
        const char *slash = strrchr(e->name, '/');
        snprintf(buffer, size, "%s", slash ? slash + 1 : e->name);
    } else if (e && e->kind == ENTITY_KIND_PLAYER) {
        snprintf(buffer, size, "%s", loc_get_or("ui.notice.player_fallback", "Player"));
    } else {
        snprintf(buffer, size, "%s", loc_get_or("ui.notice.entity_fallback", "Entity"));
    }
}

void interactive_object_label(const MapObject *o, char *buffer, size_t size) {
    if (!buffer || size < 1) return;
    if (!o) {
        snprintf(buffer, size, "%s", loc_get_or("ui.iobj.object", "Object"));
        return;
    }
    const char *label;
    switch (o->type) {
        case MAP_OBJECT_DOOR:
            label = o->lock_item_id[0] && !o->unlocked ? loc_get_or("ui.iobj.door_locked", "Door (locked)")
                                                       : loc_get_or("ui.iobj.door", "Door");
            break;
        case MAP_OBJECT_PORTAL: label = loc_get_or("ui.iobj.portal", "Portal"); break;
        case MAP_OBJECT_STAIRS_UP: label = loc_get_or("ui.iobj.stairs_up", "Stairs up"); break;
        case MAP_OBJECT_STAIRS_DOWN: label = loc_get_or("ui.iobj.stairs_down", "Stairs down"); break;
        case MAP_OBJECT_CHEST:
            label = o->chest_state == MAP_CHEST_OPENED ? loc_get_or("ui.iobj.chest_opened", "Chest (opened)")
                                                        : loc_get_or("ui.iobj.chest", "Chest");
            break;
        default: label = loc_get_or("ui.iobj.object", "Object"); break;
    }
    const bool travels = o->type >= MAP_OBJECT_PORTAL && o->type <= MAP_OBJECT_STAIRS_DOWN;
    if (travels && o->target_map[0] && strcmp(o->target_map, g_session.map_name) != 0)
        snprintf(buffer, size, "%s \u2192 %.64s", label, o->target_map);
    else if (o->type == MAP_OBJECT_CHEST && o->required_level > 0)
        loc_format(buffer, size, "ui.iobj.chest_level_fmt", "%s (level %d+)", label, o->required_level);
    else
        snprintf(buffer, size, "%s", label);
}
