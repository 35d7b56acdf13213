/* The combat HUD's frames: the player frame with its bars and labels, the target frame with its
   status row, the shared colours and texts, and the windows of the column and the wheel (drawn by
   combat_hud_status.cpp). See combat_hud.h. */
#include "combat_hud.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "character_stats.h"
#include "config.h"
#include "gui_persist.h"
#include "hud_panel.h"
#include "icon_cache.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_gui_values.h"
#include "k_gui_views.h"
#include "k_log.h"
#include "loc_format.h"
#include "localization.h"
#include "npc_def.h"
#include "profile.h"
#include "state/entity_manager.h"
#include "ui_util.h"
#include "window_toggle.h"

namespace {

// Byte sizes with the terminator counted. The target's text fits exactly in the worst case: two
// 32-bit numbers of up to 11 characters, the slash and the terminator make 24.
constexpr int kLabelSize = 32, kTargetHpSize = 24, kNameSize = ENTITY_NAME_SIZE;

// Read from the configuration on each call rather than kept, so whatever is computed from it
// follows the current setting.
int font_size() { return g_client_config.font_size; }

// Top left corners, in pixels, that the HUD windows take on a display of a given width. Resizing
// computes one set for the old width and one for the new.
struct Defaults {
    float player_x, player_y, target_x, target_y, wheel_x, wheel_y, column_x, column_y;
};
// Depends on the display's width and the font size, not on its height. With a font size of 16 the
// player frame starts at y 5 and is 108 high, so it ends at 113; the windows below it start at 4 *
// 16 + 53 = 117, which leaves a gap of 4.
Defaults defaults_for(int display_w) {
    /* The wheel and the status column stand under the player frame. */
    const float below = static_cast<float>(4 * font_size() + 53);
    const HudTopRow top = hud_panel_top_row(display_w);
    // The wheel's offset of 75 clears the 64 wide status column, which stands at the player
    // frame's own left edge.
    return {top.player_x, 5, top.target_x, top.target_y, top.player_x + 75, below, top.player_x, below};
}

// Room for four rows of font size + 6, spaced font size + 10 apart from y 2. The last one ends at
// 4 * font size + 38, so 6 pixels remain beneath it.
float player_h() { return static_cast<float>(4 * font_size() + 44); }

/* The rule of the target frame's height: the mana row for a player or an NPC that has mana. */
float target_h(int target_eid) {
    // A negative id means no target and is not looked up. A target the entity manager does not
    // know gets the height without mana.
    const ClientEntity *e = target_eid >= 0 ? entity_manager_get(target_eid) : nullptr;
    const bool mana = e && e->max_mp > 0 && (e->kind == ENTITY_KIND_PLAYER || e->kind == ENTITY_KIND_NPC);
    // The health bar ends at y 36, inside the 40 of the short frame; the mana bar ends at 52 and
    // needs the 58 of the tall one.
    return mana ? COMBAT_HUD_TARGET_H_MANA : COMBAT_HUD_TARGET_H;
}

void set_label_colour(K_GUI_CTX *ctx, int id, ALLEGRO_COLOR c) {
    // All three states get the colour, so the text does not change when the pointer is over it or
    // presses it.
    if (K_GUI_WIDGET *w = k_gui_get_widget(ctx, id)) w->theme.text_normal = w->theme.text_hover = w->theme.text_active = c;
}

// Adds a centred label with a translated tooltip and returns its id. A negative id means the label
// could not be made; it gets no tooltip and the caller stores the id as it is.
int add_label(CombatHudState *s, int window, const char *text, float x, float y, float w, float h, const char *tip_key,
              const char *tip) {
    const int id = k_gui_add_label(s->ctx, window, text, x, y, w, h, K_GUI_ALIGN_CENTER);
    if (id >= 0) k_gui_widget_set_tooltip(s->ctx, id, loc_get_or(tip_key, tip));
    return id;
}

// Writes the level line from the record alone, so build and both setters produce the same text.
// Level 12 without a rebirth, with 300 of 500 XP, gives "Lv12  XP: 300/500"; an xp_next of 0 gives
// "Lv12  XP: MAX".
void level_text(const CombatHudState *s, char *out, size_t size) {
    if (s->rebirth > 0 && s->xp_next > 0)
        loc_format(out, size, "ui.combat_hud.level_rebirth_xp", "Lv%d [R%d]  XP: %d/%d", s->level, s->rebirth, s->xp,
                   s->xp_next);
    else if (s->rebirth > 0)
        loc_format(out, size, "ui.combat_hud.level_rebirth_max", "Lv%d [R%d]  XP: MAX", s->level, s->rebirth);
    else if (s->xp_next > 0)
        loc_format(out, size, "ui.combat_hud.level_xp", "Lv%d  XP: %d/%d", s->level, s->xp, s->xp_next);
    else
        loc_format(out, size, "ui.combat_hud.level_max", "Lv%d  XP: MAX", s->level);
}

// The texts by value, so that build and update share one formatting and nobody has to free
// anything.
struct VitalTexts {
    char hp[kLabelSize], mp[kLabelSize], st[kLabelSize], target[kTargetHpSize];
};
// Reads the numbers copied into the record, not the entities, so update has to copy them before it
// asks for the texts.
VitalTexts vital_texts(const CombatHudState *s) {
    VitalTexts t;
    loc_format(t.hp, sizeof t.hp, "ui.combat_hud.hp_label", "HP: %d/%d", s->hp, s->max_hp);
    loc_format(t.mp, sizeof t.mp, "ui.combat_hud.mp_label", "MP: %d/%d", s->mp, s->max_mp);
    loc_format(t.st, sizeof t.st, "ui.combat_hud.st_label", "ST: %d/%d", s->st, s->max_st);
    // Digits and a slash only, hence no translation key.
    snprintf(t.target, sizeof t.target, "%d/%d", s->target_hp, s->target_max_hp);
    return t;
}

// Picks the best name there is: a player's display name, an NPC's defined name, else a numbered
// fallback such as "Entity #42". Players are settled first and never reach the NPC lookup.
void target_name(int eid, char *out, size_t size) {
    const ClientEntity *e = entity_manager_get(eid);
    if (e && e->kind == ENTITY_KIND_PLAYER) {
        if (e->display_name[0])
            snprintf(out, size, "%s", e->display_name);
        else
            loc_format(out, size, "ui.combat_hud.target_player_fallback", "Player #%d", eid);
        return;
    }
    if (e && e->npc_def_id[0]) {
        const NpcDef *def = npc_def_find(e->npc_def_id);
        // An NPC whose definition is not found shows its raw definition id.
        snprintf(out, size, "%s", def ? def->display_name : e->npc_def_id);
        return;
    }
    loc_format(out, size, "ui.combat_hud.target_entity_fallback", "Entity #%d", eid);
}

// Takes the id by pointer and sets it to -1 even without a context, so a second call does nothing
// and no stale id stays in the record.
void remove_window(K_GUI_CTX *ctx, int *id) {
    if (ctx && *id >= 0) k_gui_remove_window(ctx, *id);
    *id = -1;
}

/* The filled part of a bar: fraction clamped to 0..1, nothing when the maximum is not above 0. */
float fraction(int value, int maximum) {
    if (maximum <= 0) return 0.0f;
    // The cast comes before the division because 30 / 120 in integers would be 0 instead of 0.25.
    // The clamp keeps 150 of 100 from running past the bar's right end.
    return std::clamp(static_cast<float>(value) / static_cast<float>(maximum), 0.0f, 1.0f);
}

// Fills from the left edge over w * f pixels. An empty bar is neither drawn nor counted in
// g_draw_calls.
void bar(float x, float y, float w, float h, float f, ALLEGRO_COLOR c) {
    if (f <= 0) return;
    al_draw_filled_rectangle(x, y, x + w * f, y + h, c);
    ++g_draw_calls;
}

}  // namespace

ALLEGRO_COLOR combat_hud_kind_colour(int kind, int alpha) {
    switch (kind) {
        case 0: return al_premul_rgba(90, 200, 110, alpha);
        case 1: return al_premul_rgba(220, 90, 90, alpha);
        case 2: return al_premul_rgba(110, 150, 230, alpha);
        // Also the colour for -1, which the target frame passes when its entity is not found.
        default: return al_premul_rgba(160, 160, 180, alpha);
    }
}

// The limits are strict: exactly 0.5 is already yellow and exactly 0.25 already red. The fraction
// need not be clamped, since anything above 1 is green and anything below 0 red.
ALLEGRO_COLOR combat_hud_bar_colour(float f, int alpha) {
    if (f > 0.5f) return al_premul_rgba(50, 200, 50, alpha);
    if (f > 0.25f) return al_premul_rgba(200, 200, 50, alpha);
    return al_premul_rgba(200, 50, 50, alpha);
}

ALLEGRO_COLOR combat_hud_status_colour(int harmful) {
    return harmful ? al_premul_rgba(180, 40, 40, 230) : al_premul_rgba(40, 180, 80, 230);
}

void combat_hud_status_time_text(int r, char *out, size_t size) {
    if (!out || size == 0) return;
    // Tested from the largest unit down, and the division drops the remainder: 90500 ms reads
    // "1m", 59999 ms "59s" and 999 ms "<1s".
    if (r > 59999)
        snprintf(out, size, "%dm", r / 60000);
    else if (r > 999)
        snprintf(out, size, "%ds", r / 1000);
    else if (r >= 1)
        snprintf(out, size, "<1s");
    else
        out[0] = '\0';
}

// Goes over the slots twice, for harmful 0 and then 1, which keeps the slot order within each
// group. Harmful values 1, 0, 2, 0 put 1, 3, 0 into out and return 3.
int combat_hud_status_order(const StatusEffectSlot *status, int count, int *out) {
    int n = 0;
    // Bounds both the reads and the writes: out needs room for ENTITY_STATUS_MAX entries and never
    // gets more.
    count = std::clamp(count, 0, ENTITY_STATUS_MAX);
    // A null status ends the loop before its first pass, so the result is 0.
    for (int harmful = 0; status && harmful <= 1; ++harmful)
        for (int i = 0; i < count; ++i)
            if (status[i].harmful == harmful) out[n++] = i;
    return n;
}

// Resets the whole record without removing any window, so a record that still holds windows has to
// go through close first. The windows get the record's address for their callbacks, so it must
// stay in place while they exist.
void combat_hud_init(CombatHudState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h) {
    if (!state) return;
    *state = CombatHudState{};
    state->ctx = ctx;
    state->font = font;
    state->display_w = display_w, state->display_h = display_h;
    // Ids from 0 up count as real everywhere here, so the zeroed record is not enough: build would
    // try to remove window 0.
    state->player_window = state->hp_label = state->mp_label = state->st_label = state->level_label = -1;
    state->target_window = state->target_name_label = state->target_hp_label = -1;
    state->day_night_window = state->status_window = state->status_tip = -1;
    state->status_candidate = state->hovered_status = state->target_eid = state->local_eid = -1;
    // Set before build, which passes player_visible on to the new player frame.
    state->player_visible = state->day_night_visible = state->status_visible = 1;
    // With target_eid at -1 this makes the player frame only, and without a context it does
    // nothing.
    combat_hud_build(state);
    if (!ctx) return;
    const Defaults d = defaults_for(display_w);
    // The wheel and the status column are made here once; build replaces only the player and
    // target frames.
    state->day_night_window =
        hud_panel_add(ctx, "Day Night Wheel", d.wheel_x, d.wheel_y, COMBAT_HUD_WHEEL_W, COMBAT_HUD_WHEEL_H);
    if (state->day_night_window >= 0) {
        k_gui_window_set_content_draw_callback(ctx, state->day_night_window, combat_hud_draw_day_night, state);
        char tip[512];
        // Formatted rather than just looked up because the length of a day is put into the text.
        loc_format(tip, sizeof tip, "ui.combat_hud.tip_day_night",
                   "Time of day. Midnight sits at the top of the wheel, dawn to the right, noon at the bottom, dusk to "
                   "the left, and the marker on the rim is the sun or the moon. A whole day runs in about %d real "
                   "minutes; between 21:00 and 05:00 the world goes dark and you need a light spell to see by.",
                   COMBAT_HUD_DAY_MINUTES);
        ui_util_add_tooltip_area(ctx, state->day_night_window, COMBAT_HUD_WHEEL_W, COMBAT_HUD_WHEEL_H, tip);
    }
    state->status_window =
        hud_panel_add(ctx, "Status Effects (column)", d.column_x, d.column_y, COMBAT_HUD_STATUS_ICON, COMBAT_HUD_STATUS_ICON);
    if (state->status_window >= 0) {
        k_gui_window_set_content_draw_callback(ctx, state->status_window, combat_hud_draw_status_column, state);
        state->status_tip = ui_util_add_tooltip_area(
            ctx, state->status_window, COMBAT_HUD_STATUS_ICON, COMBAT_HUD_STATUS_ICON,
            loc_get_or("ui.combat_hud.tip_status_strip",
                       "Status effects. Buffs and debuffs stack up here while they last \u2014 green frame for a buff, "
                       "red for a debuff, with the seconds left and how many are stacked. Hover one to read what it "
                       "does. Empty means nothing is affecting you."));
    }
}

// Runs at the start, on a change of target and after a resize. It makes both frames anew from the
// record, so the target's id, the vitals and the display width have to be stored there beforehand.
void combat_hud_build(CombatHudState *state) {
    if (!state || !state->ctx) return;
    K_GUI_CTX *ctx = state->ctx;
    const Defaults d = defaults_for(state->display_w);
    const float fs = static_cast<float>(font_size());
    /* A hidden player frame stays hidden: its labels would otherwise show over nothing. */
    state->player_window = hud_panel_replace(ctx, state->player_window, "HUD Player", d.player_x, d.player_y,
                                             COMBAT_HUD_PLAYER_W, player_h(), state->player_visible);
    // The default place is loaded first, then the old window's position is read. This has to
    // precede the removal, which sets the id to -1.
    float tx = d.target_x, ty = d.target_y;
    client_gui_get_window_pos(ctx, state->target_window, &tx, &ty);
    remove_window(ctx, &state->target_window);
    // The labels belonged to the replaced windows. Clearing their ids first means that a window
    // that cannot be made leaves -1 behind, not the id of a widget that is gone.
    state->hp_label = state->mp_label = state->st_label = state->level_label = -1;
    state->target_name_label = state->target_hp_label = -1;
    if (state->player_window >= 0) {
        const int w = state->player_window;
        k_gui_add_custom(ctx, w, 0, 0, COMBAT_HUD_PLAYER_W, player_h(), combat_hud_draw_player_frame, state);
        const VitalTexts t = vital_texts(state);
        char level[kLabelSize];
        level_text(state, level, sizeof level);
        // Labels and bars share one grid, repeated in combat_hud_draw_player_frame, so a change
        // here needs the same change there. With a font size of 16 the rows start at 2, 28, 54 and
        // 80 and are 22 high.
        const float lw = COMBAT_HUD_PLAYER_W - 8, lh = fs + 6;
        state->hp_label = add_label(state, w, t.hp, 4, 2, lw, lh, "ui.combat_hud.tip_hp",
                                    "Health. At zero you die and respawn. Constitution raises the maximum and how fast "
                                    "it comes back.");
        state->mp_label = add_label(state, w, t.mp, 4, fs + 12, lw, lh, "ui.combat_hud.tip_mana",
                                    "Mana, spent by spells. Intelligence raises the maximum, Wisdom how fast it comes "
                                    "back.");
        state->st_label = add_label(state, w, t.st, 4, 2 * fs + 22, lw, lh, "ui.combat_hud.tip_stamina",
                                    "Stamina, spent by skills. Using one pauses regeneration for a few seconds. "
                                    "Constitution raises the pool.");
        state->level_label = add_label(state, w, level, 4, 3 * fs + 32, lw, lh, "ui.combat_hud.tip_level",
                                       "Your level and progress to the next one. [R] counts how many times you have "
                                       "been reborn.");
    }
    // Without a target the work ends here, with the target's window and labels all at -1.
    if (state->target_eid < 0) return;
    state->target_window = hud_panel_add(ctx, "HUD Target", tx, ty, COMBAT_HUD_TARGET_W, target_h(state->target_eid));
    if (state->target_window < 0) return;
    const int w = state->target_window;
    // The widget always has the tall height, even in a 40 high window. The drawing takes its size
    // from the window, so layout can switch between the two heights without a rebuild.
    k_gui_add_custom(ctx, w, 0, 0, COMBAT_HUD_TARGET_W, COMBAT_HUD_TARGET_H_MANA, combat_hud_draw_target_frame, state);
    k_gui_window_set_content_draw_callback(ctx, w, combat_hud_target_content_draw, state);
    char name[kNameSize];
    target_name(state->target_eid, name, sizeof name);
    state->target_name_label = add_label(state, w, name, 4, 2, COMBAT_HUD_TARGET_W - 8, 16,
                                         "ui.combat_hud.tip_target_name",
                                         "What you have targeted. Attacks and spells go to this one.");
    const ClientEntity *e = entity_manager_get(state->target_eid);
    const int kind = e ? e->kind : -1;
    // Monsters get a pale yellow name instead of the red that their frame's border uses; the other
    // kinds share the border's colour.
    set_label_colour(ctx, state->target_name_label,
                     kind == ENTITY_KIND_MONSTER ? al_premul_rgba(255, 220, 150, 255) : combat_hud_kind_colour(kind, 255));
    // The temporary texts live until the end of this whole statement, so the pointer is valid
    // during the call but must not be kept in a variable.
    state->target_hp_label = add_label(state, w, vital_texts(state).target, 4, 20, COMBAT_HUD_TARGET_W - 8, 16,
                                       "ui.combat_hud.tip_target_hp", "The target's health, current out of maximum.");
}

// Copies the vitals into the record first and only then looks at the target, because both the
// rebuild and the label texts read them from there.
void combat_hud_update(CombatHudState *state, int local_eid, int target_eid) {
    if (!state) return;
    state->local_eid = local_eid;
    const ClientEntity *me = entity_manager_get(local_eid);
    // An entity without a maximum health counts as having no vitals yet. All six numbers then
    // become 0, the labels read 0/0 and the player frame draws no background or bars.
    if (me && me->in_use && me->max_hp > 0) {
        state->hp = me->hp, state->max_hp = me->max_hp, state->mp = me->mp, state->max_mp = me->max_mp;
        state->st = me->st, state->max_st = me->max_st;
    } else {
        state->hp = state->max_hp = state->mp = state->max_mp = state->st = state->max_st = 0;
    }
    // A target missing from the entity manager shows 0/0, but its id is kept, so the frame stays
    // up until the caller passes another id.
    const ClientEntity *t = target_eid >= 0 ? entity_manager_get(target_eid) : nullptr;
    state->target_hp = t ? t->hp : 0;
    state->target_max_hp = t ? t->max_hp : 0;
    if (target_eid != state->target_eid) {
        // Stored before the rebuild, which reads it to decide whether there is a target frame. The
        // new labels already carry the current texts, hence the return.
        state->target_eid = target_eid;
        combat_hud_build(state);
        return;
    }
    if (!state->ctx) return;
    const VitalTexts txt = vital_texts(state);
    /* What the player reads, once per change: end-to-end tests compare it with what the server sent. */
    const char *shown = k_gui_label_get_text(state->ctx, state->hp_label);
    // Has to come before the label is set, or the two texts would always be equal and nothing
    // would be logged.
    if (shown && strcmp(shown, txt.hp) != 0) k_log(LOG_DEBUG, "combat_hud: %s", txt.hp);
    k_gui_label_set_text(state->ctx, state->hp_label, txt.hp);
    k_gui_label_set_text(state->ctx, state->mp_label, txt.mp);
    k_gui_label_set_text(state->ctx, state->st_label, txt.st);
    k_gui_label_set_text(state->ctx, state->target_hp_label, txt.target);
}

// Stores any non-zero flag as 1. Update does not reset it on a change of target, so the caller
// sets it for the new one.
void combat_hud_set_target_in_party(CombatHudState *state, int flag) {
    if (state) state->target_in_party = flag ? 1 : 0;
}

// Sets sizes only and leaves positions alone, so a frame the player has moved stays where it is.
void combat_hud_layout(CombatHudState *state) {
    if (!state || !state->ctx) return;
    if (K_GUI_WINDOW *w = k_gui_get_window(state->ctx, state->player_window)) {
        w->w = COMBAT_HUD_PLAYER_W;
        w->h = player_h();
    }
    if (K_GUI_WINDOW *w = k_gui_get_window(state->ctx, state->target_window)) {
        w->w = COMBAT_HUD_TARGET_W;
        // Worked out again each time because a target's maximum mana can change while it is
        // selected: from 0 to 80 the frame grows from 40 to 58.
        w->h = target_h(state->target_eid);
    }
}

void combat_hud_set_mouse(CombatHudState *state, int local_eid, int mouse_x, int mouse_y) {
    if (!state) return;
    state->local_eid = local_eid;
    state->mouse_x = mouse_x, state->mouse_y = mouse_y;
    // Cleared here so that the hover has to be found again from the new pointer position;
    // otherwise the tooltip of an effect the pointer has left would stay.
    state->hovered_status = -1;
}

void combat_hud_set_level(CombatHudState *state, int level, int xp, int xp_next) {
    // Returns when nothing changed, so the text is formatted and the label set only for new
    // values.
    if (!state || (state->level == level && state->xp == xp && state->xp_next == xp_next)) return;
    state->level = level, state->xp = xp, state->xp_next = xp_next;
    char text[kLabelSize];
    level_text(state, text, sizeof text);
    // The record is updated even without a context; a later build takes the text from it.
    if (state->ctx) k_gui_label_set_text(state->ctx, state->level_label, text);
}

void combat_hud_set_rebirth(CombatHudState *state, int rebirth) {
    if (!state || state->rebirth == rebirth) return;
    state->rebirth = rebirth;
    char text[kLabelSize];
    level_text(state, text, sizeof text);
    // The rebirth count is part of the level line, so it is the level label that changes.
    if (state->ctx) k_gui_label_set_text(state->ctx, state->level_label, text);
}

void combat_hud_resize(CombatHudState *state, int display_w, int display_h) {
    if (!state) return;
    // Kept before being overwritten, since moving the windows needs the old size and the old
    // defaults as well as the new ones.
    const int old_w = state->display_w, old_h = state->display_h;
    state->display_w = display_w, state->display_h = display_h;
    if (!state->ctx) return;
    const Defaults a = defaults_for(old_w), b = defaults_for(display_w);
    K_GUI_CTX *ctx = state->ctx;
    client_gui_rescale_window(ctx, state->player_window, a.player_x, a.player_y, b.player_x, b.player_y, old_w, old_h,
                              display_w, display_h);
    client_gui_rescale_window(ctx, state->target_window, a.target_x, a.target_y, b.target_x, b.target_y, old_w, old_h,
                              display_w, display_h);
    client_gui_rescale_window(ctx, state->day_night_window, a.wheel_x, a.wheel_y, b.wheel_x, b.wheel_y, old_w, old_h,
                              display_w, display_h);
    client_gui_rescale_window(ctx, state->status_window, a.column_x, a.column_y, b.column_x, b.column_y, old_w, old_h,
                              display_w, display_h);
    // Runs after the windows were rescaled, so the new target frame takes over the position its
    // predecessor has now.
    combat_hud_build(state);
}

void combat_hud_close(CombatHudState *state) {
    if (!state) return;
    // Pointers to the ids, so that remove_window can reset each one in the record. The labels' ids
    // are cleared by the init below.
    for (int *id : {&state->player_window, &state->target_window, &state->day_night_window, &state->status_window})
        remove_window(state->ctx, id);
    // Without a context this only clears the record. It must follow the removals, as it forgets
    // the window ids; the three visibility flags go back to 1.
    combat_hud_init(state, nullptr, nullptr, 0, 0);
}

void combat_hud_toggle_player_frame(CombatHudState *state) {
    // The flag lives in the record because the window does not last: build hands it to each
    // replacement frame, and the draw hook checks it too.
    if (state) window_toggle_visible(state->ctx, state->player_window, &state->player_visible);
}

void combat_hud_toggle_day_night(CombatHudState *state) {
    if (state) window_toggle_visible(state->ctx, state->day_night_window, &state->day_night_visible);
}

void combat_hud_toggle_status_column(CombatHudState *state) {
    if (state) window_toggle_visible(state->ctx, state->status_window, &state->status_visible);
}

/* ------------------------------------------------------------------ drawing */

void combat_hud_draw_player_frame(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user) {
    (void)font;
    const CombatHudState *s = static_cast<const CombatHudState *>(user);
    // Without a maximum health even the background is left out, and the division for the bar's
    // colour below cannot be by zero.
    if (!s || !widget || !s->player_visible || s->max_hp <= 0) return;
    const float w = widget->w, h = widget->h, fs = static_cast<float>(font_size());
    al_draw_filled_rectangle(x, y, x + w, y + h, al_premul_rgba(40, 40, 40, 200));
    ++g_draw_calls;
    // The same rows as the labels that build places, so each text lies on its bar.
    const float bx = x + 4, bw = w - 8, bh = fs + 6;
    const float hp_f = static_cast<float>(s->hp) / static_cast<float>(s->max_hp);
    bar(bx, y + 2, bw, bh, fraction(s->hp, s->max_hp), combat_hud_bar_colour(hp_f, 160));
    bar(bx, y + fs + 12, bw, bh, fraction(s->mp, s->max_mp), al_premul_rgba(50, 100, 220, 160));
    bar(bx, y + 2 * fs + 22, bw, bh, fraction(s->st, s->max_st), al_premul_rgba(220, 140, 40, 170));
    // Stays full at the level cap, where xp_next is 0 or less.
    float xp_f = 1.0f;
    if (s->xp_next >= 1) {
        // The experience values are totals, so the bar shows only the part since this level began.
        // With a base of 1000, a next level at 1500 and 1250 XP it is 250 / 500, half full.
        const int base = stats_xp_for_level(s->level);
        const int span = s->xp_next - base;
        // A span of 0 or less gives an empty bar instead of a division by zero, and a total below
        // the level's base is clamped to 0.
        xp_f = span > 0 ? std::clamp(static_cast<float>(s->xp - base) / static_cast<float>(span), 0.0f, 1.0f) : 0.0f;
    }
    bar(bx, y + 3 * fs + 32, bw, bh, xp_f, al_premul_rgba(180, 140, 50, 160));
}

void combat_hud_draw_target_frame(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user) {
    (void)widget;
    const CombatHudState *s = static_cast<const CombatHudState *>(user);
    if (!s || s->target_eid < 0 || !s->ctx) return;
    const K_GUI_WINDOW *win = k_gui_get_window(s->ctx, s->target_window);
    if (!win) return;
    // The window's size and not the widget's, which stays at the tall height.
    const float w = win->w, h = win->h;
    const ClientEntity *e = entity_manager_get(s->target_eid);
    al_draw_filled_rectangle(x, y, x + w, y + h, al_premul_rgba(20, 20, 30, 200));
    // The half pixel puts the one pixel wide line on pixel centres, inside the frame's edge.
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + w - 0.5f, y + h - 0.5f, combat_hud_kind_colour(e ? e->kind : -1, 220), 1);
    g_draw_calls += 2;
    if (s->target_max_hp > 0) {
        al_draw_filled_rectangle(x + 8, y + 20, x + w - 8, y + 36, al_premul_rgba(40, 40, 40, 200));
        ++g_draw_calls;
        const float f = static_cast<float>(s->target_hp) / static_cast<float>(s->target_max_hp);
        bar(x + 8, y + 20, w - 16, 16, fraction(s->target_hp, s->target_max_hp), combat_hud_bar_colour(f, 180));
    }
    // The same rule as in target_h, and the two must agree: a mana bar down to y 52 would hang out
    // of a 40 high window. Mana comes straight from the entity, as the record holds only the
    // target's health.
    if (e && (e->kind == ENTITY_KIND_PLAYER || e->kind == ENTITY_KIND_NPC) && e->max_mp >= 1) {
        al_draw_filled_rectangle(x + 8, y + 38, x + w - 8, y + 52, al_premul_rgba(40, 40, 40, 200));
        ++g_draw_calls;
        bar(x + 8, y + 38, w - 16, 14, fraction(e->mp, e->max_mp), al_premul_rgba(50, 100, 220, 180));
        if (font) {
            char text[kLabelSize];
            loc_format(text, sizeof text, "ui.combat_hud.target_mp", "MP %d/%d", e->mp, e->max_mp);
            _draw_text(font, al_premul_rgba(230, 230, 240, 230), x + w / 2, y + 37, ALLEGRO_ALIGN_CENTRE, text);
            ++g_draw_calls;
        }
    }
    // The star in the top left corner marks a target that is in the party.
    if (s->target_in_party && font) {
        _draw_text(font, al_map_rgb(255, 215, 60), x + 3, y + 1, 0, "\u2605");
        ++g_draw_calls;
    }
}

void combat_hud_target_content_draw(int window, void *user) {
    CombatHudState *s = static_cast<CombatHudState *>(user);
    const K_GUI_WINDOW *win = s && s->ctx ? k_gui_get_window(s->ctx, window) : nullptr;
    // Placed from the window's current position and height, so the row follows when the frame
    // moves or grows. A 40 high frame at y 100 has its row at 142.
    if (win) combat_hud_draw_status_row(s, win->x, win->y + win->h + COMBAT_HUD_ROW_GAP);
}

void combat_hud_draw_status_placeholder(ALLEGRO_FONT *font, const char *key, int harmful, float x, float y, float size) {
    al_draw_filled_rectangle(x, y, x + size, y + size, al_premul_rgba(30, 30, 35, 220));
    // The line is 2 wide and inset by 1, so its outer edge meets the edge of the square.
    al_draw_rectangle(x + 1, y + 1, x + size - 1, y + size - 1, combat_hud_status_colour(harmful), 2);
    g_draw_calls += 2;
    // Without a font or a key the framed square alone stands for the effect.
    if (!font || !key || !key[0]) return;
    // Only the key's first byte is used: "poison" gives "P". The cast to unsigned char is needed
    // because toupper is undefined for negative values, which a plain char can have.
    const char letter[2] = {static_cast<char>(toupper(static_cast<unsigned char>(key[0]))), '\0'};
    const float lh = static_cast<float>(al_get_font_line_height(font));
    // Centres the letter's line: a line height of 16 in a square of 22 starts 3 pixels down.
    _draw_text(font, al_premul_rgba(230, 230, 230, 230), x + size / 2, y + (size - lh) / 2, ALLEGRO_ALIGN_CENTRE, letter);
    ++g_draw_calls;
}

namespace {

// Returns null for an empty key or when the cache has no bitmap; the caller then draws the
// placeholder.
ALLEGRO_BITMAP *status_icon(const StatusEffectSlot &fx) {
    if (!fx.key[0]) return nullptr;
    char path[ICON_CACHE_PATH_SIZE];
    icon_cache_path(path, sizeof path, "status", nullptr, fx.key);
    return icon_cache_get(path);
}

}  // namespace

void combat_hud_draw_status_squares(ALLEGRO_FONT *font, const StatusEffectSlot *const *effects, const float *xy, int n,
                                    float size, int stack_badges) {
    if (!effects || !xy || n <= 0) return;
    ALLEGRO_BITMAP *icons[ENTITY_STATUS_MAX];
    // The local arrays hold ENTITY_STATUS_MAX entries; effects beyond that are not drawn.
    n = std::min(n, ENTITY_STATUS_MAX);
    /* The icons: bitmaps only, one held batch. */
    const bool held = al_is_bitmap_drawing_held();
    al_hold_bitmap_drawing(true);
    for (int j = 0; j < n; ++j) {
        // A null effect is allowed and leaves its square empty: each later pass skips it.
        icons[j] = effects[j] ? status_icon(*effects[j]) : nullptr;
        if (!icons[j]) continue;
        al_draw_scaled_bitmap(icons[j], 0, 0, static_cast<float>(al_get_bitmap_width(icons[j])),
                              static_cast<float>(al_get_bitmap_height(icons[j])), xy[2 * j], xy[2 * j + 1], size, size, 0);
        ++g_draw_calls;
    }
    // Released before the next passes because Allegro allows only bitmap drawing while it is held,
    // and they draw rectangles.
    al_hold_bitmap_drawing(false);
    /* The placeholders of effects without an icon (a status effect's icon is seldom missing). */
    const float lh = font ? static_cast<float>(al_get_font_line_height(font)) : 0.0f;
    for (int j = 0; j < n; ++j)
        if (effects[j] && !icons[j])
            combat_hud_draw_status_placeholder(font, effects[j]->key, effects[j]->harmful, xy[2 * j], xy[2 * j + 1], size);
    /* The frames and the boxes behind the texts. */
    char time[ENTITY_STATUS_MAX][COMBAT_HUD_TIME_SIZE];
    char count[ENTITY_STATUS_MAX][8];
    for (int j = 0; j < n; ++j) {
        // An empty text tells the last pass that there is nothing to write for this square.
        time[j][0] = count[j][0] = '\0';
        if (!effects[j]) continue;
        const StatusEffectSlot &fx = *effects[j];
        const float x = xy[2 * j], y = xy[2 * j + 1];
        al_draw_rectangle(x + 0.5f, y + 0.5f, x + size - 0.5f, y + size - 0.5f, combat_hud_status_colour(fx.harmful), 1);
        ++g_draw_calls;
        if (!font) continue;
        combat_hud_status_time_text(fx.remaining_ms, time[j], sizeof time[j]);
        if (time[j][0]) {
            // The box sits one pixel above the bottom edge. For a square of 64 at y 100 and a line
            // height of 16 it runs from 147 to 163.
            const float tw = _text_width(font, time[j]), cx = x + size / 2, top = y + size - lh - 1;
            al_draw_filled_rectangle(cx - tw / 2 - 2, top, cx + tw / 2 + 2, top + lh, al_premul_rgba(0, 0, 0, 180));
            ++g_draw_calls;
        }
        if (stack_badges && fx.stack > 1) {
            // Limited to 99, so the badge never has more than two digits.
            snprintf(count[j], sizeof count[j], "%d", std::min(fx.stack, 99));
            const float tw = _text_width(font, count[j]);
            al_draw_filled_rectangle(x + size - (tw + 4), y, x + size, y + lh + 1, al_premul_rgba(0, 0, 0, 200));
            ++g_draw_calls;
        }
    }
    /* The times left and the stack counts, one held batch. */
    if (font) {
        // Begins once all boxes are drawn, so the texts lie on top of them.
        al_hold_bitmap_drawing(true);
        for (int j = 0; j < n; ++j) {
            const float x = xy[2 * j], y = xy[2 * j + 1];
            if (time[j][0]) {
                _draw_text(font, al_premul_rgba(240, 240, 240, 240), x + size / 2, y + size - lh - 1, ALLEGRO_ALIGN_CENTRE,
                             time[j]);
                ++g_draw_calls;
            }
            if (count[j][0]) {
                const float tw = _text_width(font, count[j]);
                // The box is the text's width plus 4, so starting 2 pixels in leaves the same
                // margin on both sides.
                _draw_text(font, al_premul_rgba(255, 220, 80, 255), x + size - (tw + 4) + 2, y, 0, count[j]);
                ++g_draw_calls;
            }
        }
        al_hold_bitmap_drawing(false);
    }
    // Puts back the holding state the caller had, as the passes above switched it on and off.
    al_hold_bitmap_drawing(held);
}

void combat_hud_draw_status_row(CombatHudState *s, float x, float y) {
    // Uses the record's font, as the content callback that calls this is given none.
    if (!s || !s->font || s->target_eid < 0) return;
    const ClientEntity *e = entity_manager_get(s->target_eid);
    if (!e) return;
    int order[ENTITY_STATUS_MAX];
    const int n = combat_hud_status_order(e->status, e->status_count, order);
    const StatusEffectSlot *effects[ENTITY_STATUS_MAX];
    float xy[2 * ENTITY_STATUS_MAX];
    for (int j = 0; j < n; ++j) {
        // Points into the entity's own slots, which is enough because the pointers are used only
        // during this call.
        effects[j] = &e->status[order[j]];
        // Squares of 22 at a pitch of 25 leave 3 pixels between them; the third one starts at x +
        // 50.
        xy[2 * j] = x + static_cast<float>(COMBAT_HUD_ROW_PITCH * j), xy[2 * j + 1] = y;
    }
    combat_hud_draw_status_squares(s->font, effects, xy, n, COMBAT_HUD_ROW_ICON, 0);
}
