/* The short texts over the world: floating combat texts, notices and speech bubbles in their
   process-wide tables, the tooltip of the hovered status effect and the small health bar over an
   entity. See combat_hud.h. */
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera_snap.h"
#include "combat_hud.h"
#include "iso_pick.h"
#include "k_gui_text.h"
#include "k_log.h"
#include "loc_format.h"
#include "localization.h"
#include "profile.h"
#include "state/entity_manager.h"


namespace {

constexpr int kTitleSize = 96;
constexpr float kTextGap = 4; /* between floating texts side by side */

// Clamped before it is narrowed: 300 becomes 255, where a bare cast would wrap it to 44.
uint8_t channel(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Takes the first free slot; when all are in use the new text is dropped and the running bubbles
// stay. An eid of -1 marks a bubble that belongs to a place and not to an entity.
void put_bubble(int eid, float x, float y, float z, const char *text, float duration, int r, int g, int b) {
    for (SpeechBubble &s : combat_texts_current()->bubbles) {
        if (s.active) continue;
        s = SpeechBubble{};
        s.active = 1;
        s.eid = eid;
        k_gui_copy_text(s.text, sizeof s.text, text); /* reads no further than it keeps */
        s.x = x, s.y = y, s.z = z;
        s.duration = duration;
        s.r = channel(r), s.g = channel(g), s.b = channel(b);
        return;
    }
}

void screen_point(float x, float y, float z, float hw, float hh, float zoom, float *sx, float *sy) {
    const CameraSnap &snap = *camera_snap_current();
    iso_world_to_screen(x, y, z, hw, hh, zoom, snap.snap_x, snap.snap_y, sx, sy);
}

/* Where a floating text is drawn this frame, and its width. */
struct TextBox {
    // x is the middle of the text, as it is drawn centred; y is its top edge.
    float x, y, w;
};
TextBox box_of(ALLEGRO_FONT *font, const FloatingText &f, float hw, float hh, float zoom) {
    float sx, sy;
    screen_point(f.x, f.y, f.z, hw, hh, zoom, &sx, &sy);
    // The rise follows from the age alone, so texts over one point keep the distance that drop
    // gave them while they go up.
    return {sx, sy - FLOATING_TEXT_RISE_PX * f.age + f.drop, _text_width(font, f.text)};
}

/* A new text goes down below the texts it would cover (texts side by side keep their line). */
void place(ALLEGRO_FONT *font, FloatingText &f, float lh, float hw, float hh, float zoom) {
    const TextBox mine = box_of(font, f, hw, hh, zoom);
    float y = mine.y;
    // Going below one text can land on another that this pass has already gone by, so passes
    // repeat until nothing moves. With a line height of 10, texts at 110 and 100 in table order
    // and a new one at 100, y goes to 110 in the first pass and to 120 in the second, and drop is
    // 20. Each move takes y further down, so the loop ends.
    for (bool moved = true; moved;) {
        moved = false;
        for (const FloatingText &o : combat_texts_current()->floating) {
            // The new text is itself in the table; it is passed over because placed is still 0.
            if (!o.active || !o.placed) continue;
            const TextBox b = box_of(font, o, hw, hh, zoom);
            // Both texts are centred, so they meet sideways when their middles are nearer than
            // half the sum of the widths plus the gap: widths 30 and 20 need 29 pixels.
            if (fabsf(b.x - mine.x) < (b.w + mine.w) / 2 + kTextGap && y < b.y + lh && b.y < y + lh) {
                y = b.y + lh;
                moved = true;
            }
        }
    }
    // Kept as an offset and not as a position, so that the text goes on rising and following the
    // camera.
    f.drop = y - mine.y;
    f.placed = 1;
}

/* Texts only: one held batch for all of them, the same pixels as one draw each. */
void draw_floating_texts(ALLEGRO_FONT *font, float dt, float hw, float hh, float zoom) {
    // Ageing has a pass of its own before the placing, so that a text which ends in this frame
    // takes no room from a new one.
    for (FloatingText &f : combat_texts_current()->floating) {
        if (!f.active) continue;
        f.age += dt;
        if (f.age >= FLOATING_TEXT_LIFE_SEC) f.active = 0;
    }
    const float lh = static_cast<float>(al_get_font_line_height(font));
    for (FloatingText &f : combat_texts_current()->floating)
        if (f.active && !f.placed) place(font, f, lh, hw, hh, zoom);
    // The caller may already hold a batch; its state is put back at the end instead of being
    // released.
    const bool held = al_is_bitmap_drawing_held();
    al_hold_bitmap_drawing(true);
    for (FloatingText &f : combat_texts_current()->floating) {
        if (!f.active) continue;
        // Fades in a straight line over the whole life: at half of it a is 127 and the shadow has
        // 63.
        const int a = static_cast<int>(std::max(0.0f, 1 - f.age / FLOATING_TEXT_LIFE_SEC) * 255);
        const TextBox b = box_of(font, f, hw, hh, zoom);
        _draw_text(font, al_premul_rgba(0, 0, 0, a / 2), b.x + 1, b.y + 1, ALLEGRO_ALIGN_CENTRE, f.text);
        _draw_text(font, al_premul_rgba(f.r, f.g, f.b, a), b.x, b.y, ALLEGRO_ALIGN_CENTRE, f.text);
        g_draw_calls += 2;
    }
    al_hold_bitmap_drawing(held);
}

// Ages, moves and draws each bubble in one pass. Boxes and texts alternate here, so they can't
// share one held batch as the floating texts do.
void draw_bubbles(ALLEGRO_FONT *font, float dt, float hw, float hh, float zoom) {
    const float lh = static_cast<float>(al_get_font_line_height(font));
    for (SpeechBubble &b : combat_texts_current()->bubbles) {
        if (!b.active) continue;
        b.age += dt;
        if (b.duration <= b.age) {
            b.active = 0;
            continue;
        }
        // The bubble follows its entity; once that is gone it stays where the entity was last seen
        // until its time is up.
        if (const ClientEntity *e = b.eid >= 0 ? entity_manager_get(b.eid) : nullptr; e && e->in_use)
            b.x = e->x, b.y = e->y, b.z = e->z;
        const float t = b.duration - b.age;
        // 191 is what (3 * w) >> 2 gives for a w of 255, so the box doesn't jump in strength when
        // the fade begins.
        int w = 255, box = 191;
        if (t < SPEECH_BUBBLE_FADE_SEC) {
            w = static_cast<int>(std::max(0.0f, t / SPEECH_BUBBLE_FADE_SEC) * 255);
            box = (3 * w) >> 2;
        }
        float sx, sy;
        screen_point(b.x, b.y, b.z, hw, hh, zoom, &sx, &sy);
        const float tw = _text_width(font, b.text);
        const float ty = sy - SPEECH_BUBBLE_LIFT_PX * zoom;
        al_draw_filled_rounded_rectangle(sx - tw / 2 - 5, ty - 5, sx + tw / 2 + 5, ty + lh + 5, 4, 4,
                                         al_premul_rgba(0, 0, 0, box));
        al_draw_rounded_rectangle(sx - tw / 2 - 5, ty - 5, sx + tw / 2 + 5, ty + lh + 5, 4, 4,
                                  al_premul_rgba(160, 160, 160, w), 1);
        _draw_text(font, al_premul_rgba(b.r, b.g, b.b, w), sx, ty, ALLEGRO_ALIGN_CENTRE, b.text);
        g_draw_calls += 3;
    }
}

// One effect with its name and description, each as a localization key and the English text handed
// over with it.
struct KnownEffect {
    const char *key, *name_key, *name, *desc_key, *desc;
};
const KnownEffect kKnownEffects[] = {
    {"poison_basic", "ui.combat_hud.fx_poison_basic_name", "Poison", "ui.combat_hud.fx_poison_basic_desc",
     "Deals damage every second for 6 seconds. Stacks up to 3x."},
    {"stun_basic", "ui.combat_hud.fx_stun_basic_name", "Stun", "ui.combat_hud.fx_stun_basic_desc",
     "Target cannot move or act for 2.5 seconds."},
    {"haste_basic", "ui.combat_hud.fx_haste_basic_name", "Haste", "ui.combat_hud.fx_haste_basic_desc",
     "Movement speed increased by 50% for 8 seconds."},
    {"slow_basic", "ui.combat_hud.fx_slow_basic_name", "Slow", "ui.combat_hud.fx_slow_basic_desc",
     "Movement speed reduced by 40% for 5 seconds."},
    {"regen_basic", "ui.combat_hud.fx_regen_basic_name", "Regen", "ui.combat_hud.fx_regen_basic_desc",
     "Restores 4 HP per second for 6 seconds."},
};

}  // namespace

// Takes the first free slot and drops the text when there is none. It needs no font: the slot is
// left unplaced, and draw_floating_texts finds its line at the next draw, when widths can be
// measured.
void combat_hud_add_floating_text(float x, float y, float z, const char *text, int r, int g, int b) {
    for (FloatingText &f : combat_texts_current()->floating) {
        if (f.active) continue;
        f = FloatingText{};
        f.active = 1;
        k_gui_copy_text(f.text, sizeof f.text, text); /* reads no further than it keeps */
        f.x = x, f.y = y, f.z = z;
        f.r = channel(r), f.g = channel(g), f.b = channel(b);
        return;
    }
}

void combat_hud_notice(const char *text) {
    if (!text || !*text) return;
    const char *shown = loc_get(text);
    k_log(LOG_INFO, "notice: %s", shown);
    // The log line above is written in any case; the floating text needs the local entity for its
    // position.
    const ClientEntity *local = entity_manager_get(entity_manager_get_local_id());
    if (local) combat_hud_add_floating_text(local->x, local->y, local->z, shown, 255, 200, 80);
}

// An entity has at most one bubble from here: the old one is ended first, which also frees a slot
// for the new one when the table is full. Bubbles with a negative eid are not replaced.
void combat_hud_say(int eid, const char *text, float duration, int r, int g, int b) {
    const ClientEntity *e = eid >= 0 ? entity_manager_get(eid) : nullptr;
    if (eid >= 0)
        for (SpeechBubble &s : combat_texts_current()->bubbles)
            if (s.active && s.eid == eid) {
                s.active = 0;
                break;
            }
    const bool at_entity = e && e->in_use;
    put_bubble(eid, at_entity ? e->x : 0.0f, at_entity ? e->y : 0.0f, at_entity ? e->z : 0.0f, text, duration, r, g, b);
}

// With an eid of -1 the bubble stays at this point, and combat_hud_say doesn't replace it.
void combat_hud_say_at(float x, float y, float z, const char *text, float duration, int r, int g, int b) {
    put_bubble(-1, x, y, z, text, duration, r, g, b);
}

// Bubbles come second and so cover floating texts. Both kinds age only in here, by dt, so it
// should run once a frame; without a font their time stands still.
void combat_hud_draw_world_text(ALLEGRO_FONT *font, float dt, float half_w, float half_h, float zoom) {
    if (!font) return;
    draw_floating_texts(font, dt, half_w, half_h, zoom);
    draw_bubbles(font, dt, half_w, half_h, zoom);
}

// bw includes the box's padding but th doesn't, hence 26 (14 of offset and 12 of padding) in the
// test for the height. Near an edge the box ends 2 pixels inside it: with a display 800 wide, the
// mouse at 750 and bw 100, x is 698.
void combat_hud_tooltip_place(int mouse_x, int mouse_y, float bw, float th, int display_w, int display_h, float *x,
                              float *y) {
    float px = static_cast<float>(mouse_x) + 14, py = static_cast<float>(mouse_y) + 14;
    if (static_cast<float>(display_w) < static_cast<float>(mouse_x) + bw + 14) px = static_cast<float>(display_w) - bw - 2;
    if (static_cast<float>(display_h) < static_cast<float>(mouse_y) + th + 26) py = static_cast<float>(display_h) - th - 14;
    // The left and top edges win over the right and bottom ones, so a box larger than the display
    // still shows its start. Either result pointer may be null.
    if (x) *x = std::max(0.0f, px);
    if (y) *y = std::max(0.0f, py);
}

// hovered_status is set by combat_hud_draw_status_column, which has to run earlier in the frame.
// The index is checked again here against the entity's present count of effects.
void combat_hud_draw_status_tooltip(const CombatHudState *state) {
    if (!state || !state->font || state->hovered_status < 0) return;
    const ClientEntity *me = entity_manager_get(state->local_eid);
    if (!me || state->hovered_status >= me->status_count || state->hovered_status >= ENTITY_STATUS_MAX) return;
    const StatusEffectSlot &fx = me->status[state->hovered_status];
    // An effect that isn't in kKnownEffects shows its raw key and has no description, which makes
    // the box one line high.
    const char *name = fx.key, *desc = nullptr;
    for (const KnownEffect &k : kKnownEffects)
        if (strcmp(fx.key, k.key) == 0) {
            name = loc_get_or(k.name_key, k.name);
            desc = loc_get_or(k.desc_key, k.desc);
            break;
        }
    char title[kTitleSize];
    if (fx.stack > 1)
        loc_format(title, sizeof title, "ui.combat_hud.fx_tooltip_stacked", "%s (x%d)", name, fx.stack);
    else
        snprintf(title, sizeof title, "%s", name);
    ALLEGRO_FONT *font = state->font;
    const float lh = static_cast<float>(al_get_font_line_height(font));
    const float th = desc ? 2 * lh : lh;
    const float bw = static_cast<float>(std::max(_text_width(font, title), desc ? _text_width(font, desc) : 0)) + 12;
    float x = 0, y = 0;
    combat_hud_tooltip_place(state->mouse_x, state->mouse_y, bw, th, state->display_w, state->display_h, &x, &y);
    al_draw_filled_rectangle(x, y, x + bw, y + th + 12, al_premul_rgba(20, 20, 25, 230));
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + bw - 0.5f, y + th + 12 - 0.5f, al_premul_rgba(160, 160, 180, 220), 1);
    al_hold_bitmap_drawing(true);
    _draw_text(font, al_premul_rgba(255, 255, 220, 255), x + 6, y + 6, 0, title);
    g_draw_calls += 3;
    if (desc) {
        _draw_text(font, al_premul_rgba(200, 200, 210, 220), x + 6, y + 6 + lh, 0, desc);
        ++g_draw_calls;
    }
    al_hold_bitmap_drawing(false);
}

// x is the middle of the bar, and y lies 8 pixels below it. The first test also catches a max_hp
// of 0 or less, because hp counts as at least 0 there, so the division further down has a positive
// divisor.
void combat_hud_draw_entity_hp_bar(float x, float y, int hp, int max_hp, int dead) {
    if (dead || std::max(hp, 0) >= max_hp) return;
    al_draw_filled_rectangle(x - 20, y - 12, x + 20, y - 8, al_premul_rgba(40, 40, 40, 180));
    ++g_draw_calls;
    const float f = std::min(1.0f, static_cast<float>(hp) / static_cast<float>(max_hp));
    if (f <= 0) return; /* a negative fraction is the empty red part */
    // The full bar is 40 pixels wide: 30 of 120 hp gives 0.25 and fills 10.
    al_draw_filled_rectangle(x - 20, y - 12, x - 20 + 40 * f, y - 8, combat_hud_bar_colour(f, 255));
    ++g_draw_calls;
}
