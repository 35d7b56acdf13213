/* The stat distribution window: see stat_ui.h. */
#include "stat_ui.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "character_stats.h"
#include "config.h"
#include "k_gui_ops.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_read.h"
#include "msg_types.h"
#include "window_build.h"

namespace {

// Localization keys, each followed by the English text used when the key has no translation.
struct StatText {
    const char *short_key, *short_name, *tip_key, *tip;
};
// The position in this table is the stat's number everywhere: in the state's arrays, in the button
// ids and in MSG_STAT_ASSIGN. Reordering the rows would change which stat a point is sent for.
const StatText kStats[STAT_UI_STATS] = {
    {"ui.stat_ui.str", "STR", "ui.stat.tip_str", "Strength \u2014 melee damage and melee swing speed."},
    {"ui.stat_ui.dex", "DEX", "ui.stat.tip_dex",
     "Dexterity \u2014 hit and dodge, ranged damage, ranged attack speed, walking speed, arrow speed."},
    {"ui.stat_ui.con", "CON", "ui.stat.tip_con",
     "Constitution \u2014 max HP and stamina, HP regeneration, carrying capacity, damage reduction."},
    {"ui.stat_ui.int", "INT", "ui.stat.tip_int",
     "Intelligence \u2014 max mana, spell hit chance, spell damage, spell projectile speed."},
    {"ui.stat_ui.wis", "WIS", "ui.stat.tip_wis", "Wisdom \u2014 mana regeneration and magic defence against incoming spells."},
    {"ui.stat_ui.cha", "CHA", "ui.stat.tip_cha", "Charisma \u2014 reserved; no combat effect yet."},
};
// Positions in kStats of the stats the preview needs; they must move with the table.
constexpr int kCon = 2, kInt = 3, kWis = 4;
constexpr size_t kTextSize = 128;

// -1 marks a missing widget, so index_of cannot match a real widget id against a row that has no
// button.
void reset_ids(StatUiState *s) {
    s->window = -1;
    for (int i = 0; i < STAT_UI_STATS; ++i) s->plus_buttons[i] = s->minus_buttons[i] = -1;
}

// Forgets the ids together with the window, so a later build does not try to replace a window that
// is gone.
void remove_window(StatUiState *s) {
    if (s->ctx && s->window >= 0) k_gui_remove_window(s->ctx, s->window);
    reset_ids(s);
}

// The six rows share one callback for plus and one for minus; the widget id it receives is turned
// back into a stat number here.
int index_of(const int ids[STAT_UI_STATS], int widget) {
    for (int i = 0; i < STAT_UI_STATS; ++i)
        if (ids[i] == widget) return i;
    return -1;
}

// Only notes the click, as the other button callbacks do. stat_ui_submit does the work, which
// keeps the window's replacement out of the button's own callback. It is a flag, not a count:
// several clicks between two submits plan one point.
void on_plus(int widget, void *user) {
    StatUiState *s = static_cast<StatUiState *>(user);
    const int i = index_of(s->plus_buttons, widget);
    if (i >= 0) s->plus_req[i] = 1;
}

void on_minus(int widget, void *user) {
    StatUiState *s = static_cast<StatUiState *>(user);
    const int i = index_of(s->minus_buttons, widget);
    if (i >= 0) s->minus_req[i] = 1;
}

void on_confirm(int, void *user) { static_cast<StatUiState *>(user)->submit_req = 1; }
void on_reset(int, void *user) { static_cast<StatUiState *>(user)->reset_req = 1; }

int label(StatUiState *s, const char *text, float x, float y, float w, float h, int align, const char *tip) {
    const int id = k_gui_add_label(s->ctx, s->window, text, x, y, w, h, align);
    if (tip && *tip) k_gui_widget_set_tooltip(s->ctx, id, tip);
    return id;
}

// Draws the window from the state alone, so any change is shown by setting rebuild and letting
// stat_ui_submit call this.
void build(StatUiState *s) {
    // Kept before reset_ids wipes it, because k_gui_replace_window needs the old id.
    const int old = s->window;
    reset_ids(s);
    const int fs = g_client_config.font_size;
    const float lh = static_cast<float>(fs + 4);
    // Sizes and positions are in design units multiplied by k, so the layout grows with the
    // configured font size.
    const float k = lh / STAT_UI_UNIT;
    const float W = STAT_UI_WIDTH * k, H = STAT_UI_HEIGHT * k;
    s->window = k_gui_replace_window(s->ctx, old, loc_get_or("ui.win.stat_distribution", "Stat Distribution"),
                                     (static_cast<float>(s->disp_w) - W) * 0.5f,
                                     (static_cast<float>(s->disp_h) - H) * 0.5f, W, H);
    if (s->window < 0) {
        k_log(LOG_ERR, "stat_ui: cannot create the window");
        return;
    }
    char text[kTextSize];
    // unspent is the server's figure and still includes the planned points, so they are taken off
    // here: 5 unspent with 2 planned shows 3. The subtraction is done in long long and then
    // limited to the int range.
    loc_format(text, sizeof text, "ui.stat_ui.unspent_points_fmt", "Unspent Points: %d",
               msg_saturate(static_cast<long long>(s->unspent) - s->pending_total));
    label(s, text, 5 * k, 5 * k, W - 10 * k, lh, K_GUI_ALIGN_CENTER,
          loc_get_or("ui.stat_ui.tip_points", "Unspent points. You gain more with every level."));
    for (int i = 0; i < STAT_UI_STATS; ++i) {
        // Counting from i + 1 leaves the first pitch free for the line of unspent points.
        const float y = STAT_UI_ROW_PITCH * k * static_cast<float>(i + 1);
        label(s, loc_get_or(kStats[i].short_key, kStats[i].short_name), 8 * k, y, 56 * k, lh, K_GUI_ALIGN_LEFT,
              stat_ui_stat_tooltip(i));
        // The total already contains the planned points: a stat of 12 with 2 planned reads "14
        // (+2)", not "12 (+2)".
        if (s->pending[i] > 0) snprintf(text, sizeof text, "%d (+%d)", stat_ui_total(s, i), s->pending[i]);
        else snprintf(text, sizeof text, "%d", stat_ui_total(s, i));
        label(s, text, 70 * k, y, 80 * k, lh, K_GUI_ALIGN_CENTER,
              loc_get_or("ui.stat_ui.tip_value", "Current value, with the points you have not confirmed yet in brackets."));
        s->minus_buttons[i] = k_gui_add_button(s->ctx, s->window, "-", 162 * k, y - 2 * k, 30 * k, lh,
                                               K_GUI_SHAPE_ROUNDED, on_minus, s);
        k_gui_widget_set_tooltip(s->ctx, s->minus_buttons[i],
                                 loc_get_or("ui.stat_ui.tip_minus", "Take back a point you just spent on this stat."));
        s->plus_buttons[i] = k_gui_add_button(s->ctx, s->window, "+", 198 * k, y - 2 * k, 30 * k, lh,
                                              K_GUI_SHAPE_ROUNDED, on_plus, s);
        k_gui_widget_set_tooltip(s->ctx, s->plus_buttons[i], stat_ui_stat_tooltip(i));
    }
    const float py = STAT_UI_PREVIEW_Y * k;
    label(s, loc_get_or("ui.stat_ui.preview", "--- Preview ---"), 5 * k, py, W - 10 * k, lh, K_GUI_ALIGN_CENTER,
          loc_get_or("ui.stat_ui.tip_preview", "What your derived stats become if you confirm the points below."));
    // Two equal columns with gaps of 10 units at the left, between them and at the right: 10 +
    // half + 10 + half + 10 makes up the width.
    const float half = (W - 30 * k) / 2, left = 10 * k, right = 20 * k + half;
    // These totals include the planned points, which is what makes the lines below a preview.
    const int con = stat_ui_total(s, kCon), intel = stat_ui_total(s, kInt), wis = stat_ui_total(s, kWis);
    loc_format(text, sizeof text, "ui.stat_ui.hp_max_fmt", "HP Max: %d", stats_hp_max(con));
    label(s, text, left, py + lh, half, lh, K_GUI_ALIGN_LEFT, nullptr);
    loc_format(text, sizeof text, "ui.stat_ui.mana_max_fmt", "Mana Max: %d", stats_mana_max(intel));
    label(s, text, right, py + lh, half, lh, K_GUI_ALIGN_LEFT, nullptr);
    loc_format(text, sizeof text, "ui.stat_ui.hp_regen_fmt", "HP Regen: %.1f/s", static_cast<double>(stats_hp_regen(con)));
    label(s, text, left, py + 2 * lh, half, lh, K_GUI_ALIGN_LEFT, nullptr);
    loc_format(text, sizeof text, "ui.stat_ui.mana_regen_fmt", "Mana Regen: %.1f/s",
               static_cast<double>(stats_mana_regen(wis)));
    label(s, text, right, py + 2 * lh, half, lh, K_GUI_ALIGN_LEFT, nullptr);
    // Placed from the bottom edge upwards. With a font size of 16 the buttons are 30 pixels high
    // and start 58 pixels plus 14 units above the window's height H.
    const float bh = static_cast<float>(fs + 14), by = H - bh - 28 - 14 * k;
    const int confirm = k_gui_add_button(s->ctx, s->window, loc_get_or("ui.stat_ui.btn_confirm", "Confirm"),
                                         W / 2 - 120 * k, by, 110 * k, bh, K_GUI_SHAPE_ROUNDED, on_confirm, s);
    k_gui_widget_set_tooltip(s->ctx, confirm,
                             loc_get_or("ui.stat_ui.tip_confirm", "Spend the points for good. This cannot be undone."));
    const int reset = k_gui_add_button(s->ctx, s->window, loc_get_or("ui.stat_ui.btn_reset", "Reset"), W / 2 + 10 * k,
                                       by, 110 * k, bh, K_GUI_SHAPE_ROUNDED, on_reset, s);
    k_gui_widget_set_tooltip(
        s->ctx, reset, loc_get_or("ui.stat_ui.tip_reset", "Put every point back in the pool. Nothing is sent to the server."));
}

// Gives the shared window helpers the open flag and the two functions that make and remove this
// window; toggle, resize and free all go through it.
const WindowBuildLife<StatUiState> kLife = {&StatUiState::open, build, remove_window};

// Guards each array index that comes from a caller or from a server message.
bool valid_stat(int stat) { return stat >= 0 && stat < STAT_UI_STATS; }

/* One MSG_STAT_ASSIGN; false when it could not be made or queued. */
bool send_assign(NETWORK *netw, int stat) {
    // Each message assigns a single point and carries only the stat's number. If filling it fails
    // it is deleted here; after that it is passed to msg_send by address and not used again.
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return false;
    if (msg_begin(msg, MSG_STAT_ASSIGN) != TRUE || add_int_to_msg(msg, stat) != TRUE) {
        delete_msg(&msg);
        return false;
    }
    return msg_send(netw, &msg) == TRUE;
}

}  // namespace

// Adds in long long and limits the result to an int, so extreme server values cannot overflow. A
// null state or an unknown stat gives 0.
int stat_ui_total(const StatUiState *state, int stat) {
    if (!state || !valid_stat(stat)) return 0;
    return msg_saturate(static_cast<long long>(state->base[stat]) + state->distributed[stat] +
                        state->rebirth_bonus[stat] + state->pending[stat]);
}

void stat_ui_init(StatUiState *state, K_GUI_CTX *ctx, int disp_w, int disp_h) {
    if (!state) return;
    *state = StatUiState{};
    state->ctx = ctx;
    state->disp_w = disp_w;
    state->disp_h = disp_h;
    // The zeroed state would hold 0 as ids, and remove_window would take that for an existing
    // window.
    reset_ids(state);
}

/* Opening starts with no planned points. */
void stat_ui_toggle(StatUiState *state) {
    if (!state || !state->ctx) return;
    if (!state->open) {
        // Both arrays are cleared together to keep the rule the rest relies on: in_flight[i] is
        // never above pending[i], and each total is the sum of its array.
        memset(state->pending, 0, sizeof state->pending);
        memset(state->in_flight, 0, sizeof state->in_flight);
        state->pending_total = state->in_flight_total = 0;
        state->rebuild = 0;
    }
    if (window_build_toggle(state, kLife)) k_log(LOG_INFO, "stat_ui: opened, %d unspent points", state->unspent);
}

void stat_ui_set_stats(StatUiState *state, int level, int unspent, const int base[STAT_UI_STATS],
                       const int distributed[STAT_UI_STATS], const int rebirth_bonus[STAT_UI_STATS]) {
    (void)level;
    if (!state) return;
    state->unspent = unspent;
    // A null array leaves the stored values as they are. The planned points are not touched, so a
    // stats update does not drop the player's plan.
    if (base) memcpy(state->base, base, sizeof state->base);
    if (distributed) memcpy(state->distributed, distributed, sizeof state->distributed);
    if (rebirth_bonus) memcpy(state->rebirth_bonus, rebirth_bonus, sizeof state->rebirth_bonus);
    if (state->open) state->rebuild = 1;
}

void stat_ui_apply_assign_result(StatUiState *state, int ok, int stat, int new_value, int unspent) {
    if (!state) return;
    if (valid_stat(stat)) {
        // Reopening the window clears the counts, so a result for a point sent before that can
        // arrive with nothing in flight; the check keeps the count from going below zero.
        if (state->in_flight[stat] > 0) {
            state->in_flight[stat]--;
            state->in_flight_total--;
        }
        // On a refusal only the in-flight count falls. The point stays planned, and another
        // Confirm sends it again.
        if (ok) {
            // The server reports the whole value, so the distributed part is what remains: 15 with
            // base 10 and rebirth bonus 2 gives 3.
            state->distributed[stat] =
                msg_saturate(static_cast<long long>(new_value) - state->base[stat] - state->rebirth_bonus[stat]);
            state->unspent = unspent;
            // The point moves from planned to distributed, so the total on screen stays the same:
            // 10 + 2 + 2 with 1 planned was 15, and 10 + 3 + 2 with none planned is 15 too.
            if (state->pending[stat] > 0) {
                state->pending[stat]--;
                state->pending_total--;
            }
        }
    }
    if (state->open) state->rebuild = 1;
}

// Handles the clicks noted since the last call in a fixed order: plus and minus, Reset, Confirm,
// then the rebuild. Without a connection nothing is done and the flags stay set.
void stat_ui_submit(StatUiState *state, NETWORK *netw) {
    if (!state || !netw) return;
    for (int i = 0; i < STAT_UI_STATS; ++i) {
        if (state->plus_req[i]) {
            state->plus_req[i] = 0;
            // pending_total also counts points in flight, because unspent falls only when their
            // results arrive. With 3 unspent and 3 planned or sent, a further plus is ignored.
            if (state->pending_total < state->unspent) {
                state->pending[i]++;
                state->pending_total++;
                state->rebuild = 1;
            }
        }
        if (state->minus_req[i]) {
            state->minus_req[i] = 0;
            /* A point already sent is the server's to answer: only planned ones come back. */
            if (state->pending[i] > state->in_flight[i]) {
                state->pending[i]--;
                state->pending_total--;
                state->rebuild = 1;
            }
        }
    }
    if (state->reset_req) {
        state->reset_req = 0;
        state->submit_req = 0;
        /* The plan goes back to the pool; the points in flight stay until their results come. */
        memcpy(state->pending, state->in_flight, sizeof state->pending);
        state->pending_total = state->in_flight_total;
        state->rebuild = 1;
        return; /* a Confirm of the same pass goes too; the rebuild follows at a later pass */
    }
    if (state->submit_req) {
        state->submit_req = 0;
        int sent = 0;
        for (int i = 0; i < STAT_UI_STATS; ++i) {
            // Sends only what is not on its way yet: 3 planned with 1 in flight sends 2 messages.
            // pending stays as it is until the results come, so pressing Confirm twice does not
            // send a point twice.
            while (state->in_flight[i] < state->pending[i]) {
                if (!send_assign(netw, i)) break; /* skipped for now; a new Confirm tries again */
                state->in_flight[i]++;
                state->in_flight_total++;
                ++sent;
            }
        }
        k_log(LOG_INFO, "stat_ui: confirm sent %d stat assignments, %d in flight", sent, state->in_flight_total);
    }
    // While the window is closed the flag is left set; stat_ui_toggle clears it on opening.
    if (state->rebuild && state->open) {
        state->rebuild = 0;
        build(state);
    }
}

void stat_ui_set_display_size(StatUiState *state, int w, int h) {
    if (state) window_build_resize(state, kLife, w, h); /* open only with a context */
}

void stat_ui_free(StatUiState *state) {
    if (state) window_build_free(state, kLife);
}

// An unknown stat gives an empty string, never null, and label() sets no tooltip for an empty one.
const char *stat_ui_stat_tooltip(int stat) {
    if (!valid_stat(stat)) return "";
    return loc_get_or(kStats[stat].tip_key, kStats[stat].tip);
}

// Finds the stat by the first three letters in any case, so "Strength", "str" and "STR" all give
// the STR text. The character creation screen uses it because its stats come with names, not
// numbers.
const char *stat_ui_stat_tooltip_by_name(const char *name) {
    // Shorter names cannot match, and turning them away here keeps the loop below from reading
    // past their end.
    if (!name || strlen(name) < 3) return "";
    for (int i = 0; i < STAT_UI_STATS; ++i) {
        const char *s = kStats[i].short_name;
        bool same = true;
        for (int c = 0; c < 3; ++c)
            if (toupper(static_cast<unsigned char>(name[c])) != s[c]) same = false;
        // The cast to unsigned char above is needed because toupper is undefined for negative
        // values other than EOF, which bytes of UTF-8 text can be where char is signed.
        if (same) return stat_ui_stat_tooltip(i);
    }
    return "";
}
