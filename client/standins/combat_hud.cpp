/* Least form of the combat HUD: the record's values and visible flags are kept and the two text
   tables filled (each text is also logged at DEBUG); no window is built and nothing is drawn. */
#include <cstdio>

#include "combat_hud.h"
#include "k_log.h"
#include "localization.h"
#include "state/entity_manager.h"

// Two fixed tables hold the floating texts and speech bubbles, and a slot is free while its active
// flag is 0. Adding a text takes the first free slot from the front, and when none is free the new
// text is dropped and the older ones stay. Notices end up in the floating texts, while both say
// functions go through put_bubble. The other functions touch nothing but the caller's
// CombatHudState and ignore a null one; combat_hud_init comes first, since it resets the whole
// record.
FloatingText g_floating_texts[FLOATING_TEXT_SLOTS];
SpeechBubble g_speech_bubbles[SPEECH_BUBBLE_SLOTS];

namespace {

// Clamps before narrowing, because a bare cast would wrap: 256 would become 0, whereas here it
// becomes 255, and -5 becomes 0.
uint8_t channel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void put_bubble(int eid, float x, float y, float z, const char *text, float duration, int r, int g, int b) {
    for (SpeechBubble &s : g_speech_bubbles) {
        if (s.active) continue;
        // Resets the slot so that nothing of its previous bubble survives in fields not set below.
        s = SpeechBubble{};
        s.active = 1;
        s.eid = eid;
        snprintf(s.text, sizeof s.text, "%s", text ? text : "");
        s.x = x, s.y = y, s.z = z;
        s.duration = duration;
        s.r = channel(r), s.g = channel(g), s.b = channel(b);
        k_log(LOG_DEBUG, "say %d: %s", eid, s.text);
        return;
    }
}

}  // namespace

void combat_hud_init(CombatHudState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h) {
    if (!state) return;
    *state = CombatHudState{};
    state->ctx = ctx;
    state->font = font;
    state->display_w = display_w, state->display_h = display_h;
    // Zero could be a real window or widget id, so -1 marks those that do not exist.
    state->player_window = state->hp_label = state->mp_label = state->st_label = state->level_label = -1;
    state->target_window = state->target_name_label = state->target_hp_label = -1;
    state->day_night_window = state->status_window = state->status_tip = -1;
    state->status_candidate = state->hovered_status = state->target_eid = -1;
    state->player_visible = state->day_night_visible = state->status_visible = 1;
}

void combat_hud_update(CombatHudState *state, int local_eid, int target_eid) {
    if (!state) return;
    state->local_eid = local_eid;
    state->target_eid = target_eid;
}

void combat_hud_set_target_in_party(CombatHudState *state, int flag) {
    if (state) state->target_in_party = flag ? 1 : 0;
}

void combat_hud_set_level(CombatHudState *state, int level, int xp, int xp_next) {
    if (!state) return;
    state->level = level, state->xp = xp, state->xp_next = xp_next;
}

void combat_hud_set_rebirth(CombatHudState *state, int rebirth) {
    if (state) state->rebirth = rebirth;
}

void combat_hud_toggle_player_frame(CombatHudState *state) {
    if (state) state->player_visible = !state->player_visible;
}

void combat_hud_toggle_day_night(CombatHudState *state) {
    if (state) state->day_night_visible = !state->day_night_visible;
}

void combat_hud_toggle_status_column(CombatHudState *state) {
    if (state) state->status_visible = !state->status_visible;
}

void combat_hud_add_floating_text(float x, float y, float z, const char *text, int r, int g, int b) {
    for (FloatingText &f : g_floating_texts) {
        if (f.active) continue;
        f = FloatingText{};
        f.active = 1;
        snprintf(f.text, sizeof f.text, "%s", text ? text : "");
        f.x = x, f.y = y, f.z = z;
        f.r = channel(r), f.g = channel(g), f.b = channel(b);
        return;
    }
}

void combat_hud_notice(const char *text) {
    if (!text || !*text) return;
    const char *shown = loc_get(text);
    k_log(LOG_INFO, "notice: %s", shown);
    // The text floats at the local player's position; before that entity exists the notice reaches
    // the log alone.
    const ClientEntity *local = entity_manager_get(entity_manager_get_local_id());
    if (local) combat_hud_add_floating_text(local->x, local->y, local->z, shown, 255, 200, 80);
}

void combat_hud_say(int eid, const char *text, float duration, int r, int g, int b) {
    const ClientEntity *e = eid >= 0 ? entity_manager_get(eid) : nullptr;
    // A speaker has one bubble at a time: the old one is retired first, which also guarantees
    // put_bubble a free slot even when the table was full. Negative ids are skipped, so bubbles
    // without a speaker do not replace each other.
    if (eid >= 0)
        for (SpeechBubble &s : g_speech_bubbles)
            if (s.active && s.eid == eid) {
                s.active = 0;
                break;
            }
    // An unknown entity still gets its bubble, placed at the origin.
    put_bubble(eid, e ? e->x : 0.0f, e ? e->y : 0.0f, e ? e->z : 0.0f, text, duration, r, g, b);
}

void combat_hud_say_at(float x, float y, float z, const char *text, float duration, int r, int g, int b) {
    put_bubble(-1, x, y, z, text, duration, r, g, b);
}
