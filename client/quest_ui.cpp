/* The quest windows: see quest_ui.h. */
#include "quest_ui.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "combat_hud.h"
#include "gui_persist.h"
#include "hud_panel.h"
#include "k_gui_hit.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_log.h"
#include "k_str_utils.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_read.h"
#include "msg_types.h"
#include "ui_util.h"
#include "window_build.h"

namespace {

// Size of the buffers for one formatted line; snprintf cuts longer text to fit.
constexpr int kTextSize = 512;
constexpr float kLogX = 10, kLogW = 290;
constexpr float kTrackerX = 4, kTrackerW = 252;
constexpr float kOfferButtonW = 120, kAbandonW = 120;
constexpr float kRewardLabelW = 292;

// Heights follow the font's line height so that the windows grow with the font. The log is 16 rows
// of lh + 14: with a line height of 16 that is 480.
struct Geometry {
    float lh;
    explicit Geometry(const ALLEGRO_FONT *font) : lh(static_cast<float>(window_build_line_height(font))) {}
    float log_h() const { return 16 * (lh + 14); }
};

// Falls back to the raw id when the client has no definition of the quest. The result points into
// the definition or the entry, so it lasts only as long as they do.
const char *title_of(const QuestLogEntry &e, const QuestDef *def) { return def ? def->display_name : e.quest_id; }

/* The current stage of an entry with a definition, or NULL. */
const QuestStage *stage_of(const QuestLogEntry &e, const QuestDef *def) {
    const int i = def ? quest_def_stage_index(def, e.stage_id) : -1;
    return i >= 0 ? &def->stages[i] : nullptr;
}

/* A step of a quest told as it happens, over the player: a quest taken, a stage begun, the quest
   ready to be handed in. */
void tell_step(const QuestLogEntry &e, const char *key, const char *english) {
    // The status is tested before the key, so a quest that arrives already complete is announced
    // as ready and not as new. With no key the stage's description is told, and an entry without a
    // known stage or description says nothing.
    const QuestDef *def = quest_def_find(e.quest_id);
    const QuestStage *s = stage_of(e, def);
    char text[kTextSize];
    if (e.status == QUEST_COMPLETE)
        loc_format(text, sizeof text, "ui.quest_ui.ready_notice_fmt", "%s: ready to turn in", title_of(e, def));
    else if (key)
        loc_format(text, sizeof text, key, english, title_of(e, def));
    else if (s && s->description[0])
        loc_format(text, sizeof text, "ui.quest_ui.stage_notice_fmt", "%s: %s", title_of(e, def), s->description);
    else
        return;
    combat_hud_notice(text);
}

// Only these two types are shown with a count such as "3/5"; the others show their description
// alone.
bool counted(const QuestStage *s) { return s->type == QUEST_OBJ_KILL || s->type == QUEST_OBJ_COLLECT; }

void copy(char *dst, size_t size, const char *src) { k_str_copy(dst, size, src); } /* reads no further than it keeps */

void on_tree_select(int node, void *user) {
    QuestUiState *q = static_cast<QuestUiState *>(user);
    // Only root nodes carry a quest index. Stage nodes are added with a null user value, which
    // would read as quest 0, so clicks on them are ignored.
    if (!q->tree || node < 0 || node >= q->tree->node_count || q->tree->nodes[node].parent != -1) return;
    const int index = static_cast<int>(q->tree->nodes[node].user_value);
    // Picking the selected quest again clears the selection and so folds its details away.
    q->selected = q->selected == index ? -1 : index;
    // Only flagged, because rebuilding here would destroy the tree while its own callback is
    // running. quest_ui_send_pending does the work.
    q->log_rebuild = 1;
}

// Asks for a redraw of the log and nothing more: the entry keeps its status and progress, and no
// message is sent.
void on_abandon(int, void *user) {
    QuestUiState *q = static_cast<QuestUiState *>(user);
    if (q->selected >= 0) q->log_rebuild = 1;
}

// There is no connection at hand in a callback, so the choice is only noted. quest_ui_send_pending
// sends it and removes the window.
void on_accept(int, void *user) { static_cast<QuestUiState *>(user)->offer_state = QUEST_OFFER_ACCEPTED; }

/* The window goes at the next send pass: a callback never removes the window it was called from. */
void on_decline(int, void *user) {
    QuestUiState *q = static_cast<QuestUiState *>(user);
    // No message goes to the server on a decline. The window is closed at once, and the NONE state
    // lets quest_ui_send_pending remove it.
    q->offer_state = QUEST_OFFER_NONE;
    if (q->ctx && q->offer_window >= 0) k_gui_close_window(q->ctx, q->offer_window);
}

void free_tree(QuestUiState *q) {
    if (q->tree) k_gui_tree_destroy(&q->tree);
}

// The message is deleted here only when building it fails. Nothing is returned, and the caller
// clears the offer whether or not the send worked.
void send_accept(NETWORK *connection, const char *quest_id) {
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return;
    if (msg_begin(msg, MSG_QUEST_ACTION) != TRUE || add_strdup_to_msg(msg, quest_id) != TRUE) {
        delete_msg(&msg);
        return;
    }
    if (msg_send(connection, &msg) == TRUE) k_log(LOG_INFO, "quest_ui: accepted '%s'", quest_id);
}

// An open log is rebuilt at once, while a closed one is left alone because quest_ui_toggle builds
// it afresh on opening. The tracker is only flagged, so several messages between two ticks cost
// one rebuild.
void after_log_change(QuestUiState *q) {
    if (q->log_open) quest_ui_build_log(q);
    q->tracker_rebuild = 1;
}

/* Whether (px, py) falls on the text a label draws, its label's canvas origin at (ox, oy): one
   rectangle per line, as wide as the words on it (a justified line spans the block). */
bool on_label_text(const K_GUI_CTX *ctx, const K_GUI_WIDGET *wgt, float ox, float oy, float px, float py) {
    // Anything but a label yields a null pointer here and so counts as no text. A widget without a
    // font of its own is measured with the context's default.
    const auto *lb = wgt->type == K_GUI_KIND_LABEL ? static_cast<const K_GUI_LABEL_DATA *>(wgt->data) : nullptr;
    const ALLEGRO_FONT *font = wgt->font ? wgt->font : ctx->default_font;
    if (!wgt->visible || !lb || !lb->text[0] || !font) return false;
    const float t = ctx->style.label_padding, left = ox + wgt->x + t, top = oy + wgt->y;
    const auto inside = [px, py](float x, float y, float w, float h) {
        return px >= x && px < x + w && py >= y && py < y + h;
    };
    // A label that is not a block is one line: its area starts at the left padding, is as wide as
    // the text but no wider than the space between the paddings, and takes the widget's full
    // height.
    if (lb->align != K_GUI_ALIGN_BLOCK) return inside(left, top, std::min(_text_width(font, lb->text), wgt->w - 2 * t), wgt->h);
    // The wrap width and the layout come from the label's own helpers, so the rectangles tested
    // here break the lines where those helpers do.
    const float lw = _label_block_width(lb, font, wgt->w, wgt->h, t, ctx->style.scrollbar_size, nullptr);
    const float lh = static_cast<float>(al_get_font_line_height(font));
    K_GUI_BLOCK_LAYOUT lay;
    _label_block_layout(lb->text, font, lw, &lay);
    for (int j = 0; j < lay.lines; ++j) {
        float w = lw;
        // The last line of a paragraph is not stretched, so its width is added up from its words
        // with a space before each one but the first: words of 30, 40 and 20 with a space of 5
        // make 100. Other lines keep the full width.
        if (lay.para_end[j]) {
            w = 0;
            for (int k = lay.line_starts[j]; k < lay.line_starts[j + 1]; ++k)
                w += lay.widths[k] + (k > lay.line_starts[j] ? lay.space_w : 0);
        }
        // The scroll offset shifts the lines as it shifts the text, and the width is capped for a
        // word longer than the line.
        if (inside(left, top + t / 2 - lb->scroll_y + static_cast<float>(j) * lh, std::min(w, lw), lh)) return true;
    }
    return false;
}

}  // namespace

// Returns 1 when the point lies on the open tracker but off its text, so that the caller can pass
// the click on to what is underneath. Outside the tracker, or while it is being moved, the answer
// is 0.
int quest_ui_tracker_lets_through(const QuestUiState *q, float x, float y) {
    const K_GUI_WINDOW *w = q && q->ctx && q->tracker_window >= 0 ? k_gui_get_window(q->ctx, q->tracker_window) : nullptr;
    if (!w || w->removed || !(w->state & K_GUI_WSTATE_OPEN) || (w->state & K_GUI_WSTATE_MOVING)) return 0;
    // The right and bottom edges are outside: with x at 100 and a width of 50, 149 is in and 150
    // is not.
    if (x < w->x || x >= w->x + w->w || y < w->y || y >= w->y + w->h) return 0;
    if (w->widgets) list_foreach(node, w->widgets) {
        const K_GUI_WIDGET *wgt = static_cast<const K_GUI_WIDGET *>(node->ptr);
        if (wgt && on_label_text(q->ctx, wgt, w->x, w->y, x, y)) return 0;
    }
    return 1;
}

// Puts the tracker to the left of the player panel. Creation, rebuild and rescaling all take the
// default from here, so they agree on where an unmoved tracker stands.
float quest_ui_tracker_default_x(int disp_w) {
    return hud_panel_top_row(disp_w).player_x - QUEST_UI_TRACKER_GAP - QUEST_UI_TRACKER_WIDTH;
}

// Overwrites the whole state, including the tree pointer and window ids, so a state already in use
// has to go through quest_ui_free first. With a null ctx the quest log still works, only without
// windows.
void quest_ui_init(QuestUiState *q, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h) {
    if (!q) return;
    *q = QuestUiState{};
    q->ctx = ctx;
    q->font = font;
    q->disp_w = disp_w;
    q->disp_h = disp_h;
    // Ids from 0 up count as existing windows throughout, so the zeroed state would be wrong and
    // -1 marks those that do not exist.
    q->log_window = q->offer_window = q->tracker_window = q->reward_window = q->abandon_button = -1;
    q->selected = -1;
    quest_log_init(&q->log);
    if (!ctx) return;
    // log_open is still 0 at this point, so the log window is created and closed again straight
    // away.
    quest_ui_build_log(q);
    /* The tracker's frame exists from the start (the layout knows its place); it stays closed
       until there are quests to track. */
    q->tracker_window =
        k_gui_add_window(ctx, "Quest Tracker", quest_ui_tracker_default_x(disp_w), QUEST_UI_TRACKER_Y, QUEST_UI_TRACKER_WIDTH, 8);
    if (q->tracker_window >= 0) k_gui_close_window(ctx, q->tracker_window);
}

// Builds the log anew from q->log and the selection instead of updating widgets in place. Widget
// ids and the tree from the earlier build are no longer valid afterwards.
void quest_ui_build_log(QuestUiState *q) {
    if (!q || !q->ctx) return;
    K_GUI_CTX *ctx = q->ctx;
    const Geometry g(q->font);
    const float lh = g.lh, H = g.log_h();
    // The tree belongs to the old window, so it goes before that window is replaced.
    free_tree(q);
    // Centred by default; the old window's position is asked for while that window still exists,
    // so a log the player has moved stays where it was.
    float x = static_cast<float>((q->disp_w - QUEST_UI_LOG_WIDTH) / 2), y = (static_cast<float>(q->disp_h) - H) / 2;
    client_gui_get_window_pos(ctx, q->log_window, &x, &y);
    const int old = q->log_window;
    // The id belonged to the old window, and the new one may have no such button, for instance
    // when nothing is selected.
    q->abandon_button = -1;
    q->log_window =
        k_gui_replace_window(ctx, old, loc_get_or("ui.win.quest_log", "Quest Log"), x, y, QUEST_UI_LOG_WIDTH, H);
    if (q->log_window < 0) {
        k_log(LOG_ERR, "quest_ui: cannot create the quest log");
        return;
    }
    const int win = q->log_window, n = q->log.active_count;
    char text[kTextSize];
    float cy;
    if (n == 0) {
        k_gui_add_label(ctx, win, loc_get_or("ui.quest_ui.no_active_quests", "No active quests"), kLogX, 4, kLogW,
                        lh + 14, K_GUI_ALIGN_CENTER);
        cy = lh + 22;
    } else {
        // Three rows per quest up to a height of six taller rows. With a line height of 16 one
        // quest gives 96, and two would give 192 but are held at 180.
        const float T = std::min(6 * (lh + 14), 3 * static_cast<float>(n) * (lh + 16));
        q->tree = k_gui_tree_create(ctx, win, kLogX, 4, kLogW, T, on_tree_select, q);
        // If the tree cannot be made, its space stays blank and the details below are still built
        // at the same place.
        if (q->tree) {
            k_gui_widget_set_tooltip(ctx, q->tree->listbox_id,
                                     loc_get_or("ui.quest_ui.tip_quest_tree",
                                                "Your active quests, each with its stages underneath. Pick one to "
                                                "read its description and rewards below."));
            const char *complete = loc_get_or("ui.quest_ui.status_complete_suffix", " [COMPLETE]");
            for (int i = 0; i < n; ++i) {
                const QuestLogEntry &e = q->log.active[i];
                const QuestDef *def = quest_def_find(e.quest_id);
                char label[QUEST_UI_LABEL_SIZE];
                snprintf(label, sizeof label, "%s%s", title_of(e, def), e.status == QUEST_COMPLETE ? complete : "");
                // The quest's index in the active list travels as the node's user value, and
                // on_tree_select reads it back. It stays valid because each change to the list
                // rebuilds an open log.
                const int root = k_gui_tree_add_node(q->tree, label, -1, reinterpret_cast<void *>(static_cast<uintptr_t>(i)));
                if (root < 0) continue;
                const QuestStage *s = stage_of(e, def);
                // Only the current stage is listed, as a child of its quest. A definition or stage
                // the client does not know leaves the title alone.
                if (e.status == QUEST_ACTIVE && s) {
                    if (counted(s)) snprintf(label, sizeof label, "%d/%d %s", e.progress, s->required_count, s->description);
                    else snprintf(label, sizeof label, "%s", s->description);
                    k_gui_tree_add_node(q->tree, label, root, nullptr);
                } else if (e.status == QUEST_COMPLETE) {
                    k_gui_tree_add_node(q->tree, loc_get_or("ui.quest_ui.ready_to_turn_in", "Ready to turn in"), root,
                                        nullptr);
                }
            }
            k_gui_tree_refresh(q->tree);
        }
        // The tree starts at 4 and is T high, which leaves a gap of 4 before what follows.
        cy = T + 8;
    }
    // Checked against the current count because the selection is an index into a list that a sync
    // may shorten.
    if (q->selected >= 0 && q->selected < n) {
        const QuestLogEntry &e = q->log.active[q->selected];
        const QuestDef *def = quest_def_find(e.quest_id);
        cy += 4;
        // The description, stage and rewards come from the definition. A quest without one shows
        // none of them but still gets the button below while it is active.
        if (def) {
            if (def->description[0]) {
                k_gui_add_label(ctx, win, def->description, kLogX, cy, kLogW, 2 * lh + 20, K_GUI_ALIGN_BLOCK);
                cy += 2 * lh + 24;
            }
            if (const QuestStage *s = stage_of(e, def)) {
                if (counted(s)) snprintf(text, sizeof text, "-> %s (%d/%d)", s->description, e.progress, s->required_count);
                else snprintf(text, sizeof text, "-> %s", s->description);
                k_gui_add_label(ctx, win, text, kLogX, cy, kLogW, 2 * (lh + 6), K_GUI_ALIGN_BLOCK);
                cy += 2 * (lh + 6) + 4;
            }
            loc_format(text, sizeof text, "ui.quest_ui.rewards_fmt", "Rewards: %d XP, %d gold", def->reward_xp,
                       def->reward_gold);
            k_gui_add_label(ctx, win, text, kLogX, cy, kLogW, lh + 6, K_GUI_ALIGN_LEFT);
            cy += lh + 10;
        }
        /* 120 wide, or as wide as its text needs (the log's width at most). */
        const char *abandon = loc_get_or("ui.quest_ui.btn_abandon", "Abandon Quest");
        const float abandon_w = std::min(ui_util_label_width(ctx, q->font, abandon, kAbandonW), kLogW);
        // A completed quest gets no button, and abandon_button then keeps the -1 set above.
        if (e.status == QUEST_ACTIVE)
            q->abandon_button = window_build_button(
                ctx, win, abandon, kLogX, cy, abandon_w, lh + 14,
                K_GUI_SHAPE_ROUNDED, on_abandon, q,
                /* The server is never told of an abandon, so the tip must not promise one. */
                loc_get_or("ui.quest_ui.tip_abandon",
                           "Quests cannot be given up yet: this one stays in your log with its progress."));
    }
    if (q->log.turned_in_count > 0) {
        loc_format(text, sizeof text, "ui.quest_ui.completed_count_fmt", "Completed: %d quests", q->log.turned_in_count);
        // Measured up from the bottom edge, so it keeps its place however much detail is shown:
        // with a line height of 16 it sits at 480 - 30 - 30 = 420.
        k_gui_add_label(ctx, win, text, kLogX, H - (lh + 14) - 30, kLogW, lh + 6, K_GUI_ALIGN_LEFT);
    }
    // The window is built even when the log is closed, as quest_ui_init does, and must not show
    // then.
    if (!q->log_open) k_gui_close_window(ctx, win);
}

// Does nothing for an empty list and leaves the rebuild flag set; quest_ui_tick handles that case
// by removing the window.
void quest_ui_build_tracker(QuestUiState *q) {
    if (!q || !q->ctx || q->log.active_count <= 0) return;
    K_GUI_CTX *ctx = q->ctx;
    const float lh = Geometry(q->font).lh;
    const int k = std::min(QUEST_UI_TRACKER_QUESTS, q->log.active_count);
    float x = quest_ui_tracker_default_x(q->disp_w), y = QUEST_UI_TRACKER_Y;
    // The position has to be read before the window is removed, or a tracker the player has moved
    // would jump back to its default.
    client_gui_get_window_pos(ctx, q->tracker_window, &x, &y);
    window_build_remove(ctx, &q->tracker_window);
    // Room for a title, a stage of two lines and a gap for each quest. With a line height of 16
    // that is 57 each, so two quests make 122. A quest with less to show leaves the rest empty.
    const float h = static_cast<float>(k) * (3 * lh + 9) + 8;
    q->tracker_window = k_gui_add_window(ctx, "Quest Tracker", x, y, QUEST_UI_TRACKER_WIDTH, h);
    if (q->tracker_window < 0) return;
    const int win = q->tracker_window;
    // The new flags are added to those the window already has. Without key focus the tracker does
    // not take the keyboard from the game.
    k_gui_window_set_flags(ctx, win,
                           k_gui_window_get_flags(ctx, win) | K_GUI_WFLAG_NO_TITLEBAR | K_GUI_WFLAG_NO_KEY_FOCUS);
    // An alpha of 140 out of 255 lets the game show through.
    if (K_GUI_WINDOW *w = k_gui_get_window(ctx, win)) w->theme.bg_normal = al_map_rgba(10, 10, 20, 140);
    k_gui_window_set_zorder(ctx, win, K_GUI_ZORDER_FIXED, 0);
    const char *quest_tip = loc_get_or("ui.quest_ui.tip_tracker_quest",
                                       "A quest you have under way. The quest log holds its full text, every stage and "
                                       "what it pays.");
    char text[kTextSize];
    float cy = 4;
    for (int i = 0; i < k; ++i) {
        const QuestLogEntry &e = q->log.active[i];
        const QuestDef *def = quest_def_find(e.quest_id);
        window_build_label(ctx, win, title_of(e, def), kTrackerX, cy, kTrackerW, lh + 1, K_GUI_ALIGN_LEFT, quest_tip);
        cy += lh + 1;
        const QuestStage *s = stage_of(e, def);
        if (e.status == QUEST_ACTIVE && s) {
            if (counted(s)) snprintf(text, sizeof text, "  %d/%d %s", e.progress, s->required_count, s->description);
            else snprintf(text, sizeof text, "  %s", s->description);
            // The text begins with two blanks for indentation; skipping one leaves a single space
            // after the colon in the log line.
            k_log(LOG_DEBUG, "quest_ui: tracker: %s:%s", title_of(e, def), text + 1);
            window_build_label(ctx, win, text, kTrackerX, cy, kTrackerW, 2 * (lh + 1), K_GUI_ALIGN_BLOCK,
                               loc_get_or("ui.quest_ui.tip_tracker_stage",
                                          "The stage you are on. A count like 3/5 is how much of it you have done so "
                                          "far."));
            cy += 2 * (lh + 1);
        } else if (e.status == QUEST_COMPLETE) {
            k_log(LOG_DEBUG, "quest_ui: tracker: %s: ready to turn in", title_of(e, def));
            window_build_label(ctx, win, loc_get_or("ui.quest_ui.tracker_ready_to_turn_in", "  Ready to turn in"),
                               kTrackerX, cy, kTrackerW, lh + 1, K_GUI_ALIGN_LEFT,
                               loc_get_or("ui.quest_ui.tip_tracker_ready",
                                          "Every stage is done. Go back and hand the quest in to collect the reward."));
            cy += lh + 1;
        }
        cy += 4;
    }
    // Cleared only after a full build. When the window could not be added the early return leaves
    // the flag set, so the next tick tries again.
    q->tracker_rebuild = 0;
}

// Draws what the offer fields hold at the time of the call, so they must be filled first. An
// earlier offer window is removed, so there is one at most.
void quest_ui_build_offer(QuestUiState *q) {
    if (!q || !q->ctx) return;
    K_GUI_CTX *ctx = q->ctx;
    const float lh = Geometry(q->font).lh;
    window_build_remove(ctx, &q->offer_window);
    // The rows below are placed by hand to fit this height. With a line height of 16 the window is
    // 300 high, with the title at 30, the description at 62, the rewards at 160 and the buttons at
    // 192.
    const float h = 10 * lh + 140;
    const float x = static_cast<float>((q->disp_w - QUEST_UI_OFFER_WIDTH) / 2);
    const float y = static_cast<float>((q->disp_h - static_cast<int>(h)) / 2);
    q->offer_window = k_gui_add_window(ctx, loc_get_or("ui.win.quest_offer", "Quest Offer"), x, y, QUEST_UI_OFFER_WIDTH, h);
    if (q->offer_window < 0) return;
    const int win = q->offer_window;
    k_gui_window_set_zorder(ctx, win, K_GUI_ZORDER_POPUP, 0);
    k_gui_add_label(ctx, win, q->offer_title, 10, 30, 340, lh + 14, K_GUI_ALIGN_CENTER);
    k_gui_add_label(ctx, win, q->offer_desc, 10, lh + 46, 340, 4 * (lh + 6), K_GUI_ALIGN_BLOCK);
    char text[kTextSize];
    loc_format(text, sizeof text, "ui.quest_ui.rewards_fmt", "Rewards: %d XP, %d gold", q->offer_xp, q->offer_gold);
    k_gui_add_label(ctx, win, text, 10, 5 * lh + 80, 340, lh + 6, K_GUI_ALIGN_LEFT);
    const int accept = window_build_button(
        ctx, win, loc_get_or("ui.quest_ui.btn_accept", "Accept"), 40, 6 * lh + 96, kOfferButtonW, lh + 18,
        K_GUI_SHAPE_ROUNDED, on_accept, q,
        loc_get_or("ui.quest_ui.tip_accept", "Take the quest and add it to your quest log. [Enter]"));
    // Binds Enter to the button, as its tip says, and only if the button was made.
    if (accept >= 0) k_gui_button_set_keycode(ctx, accept, ALLEGRO_KEY_ENTER, 0);
    window_build_button(ctx, win, loc_get_or("ui.quest_ui.btn_decline", "Decline"), 200, 6 * lh + 96, kOfferButtonW,
                        lh + 18, K_GUI_SHAPE_ROUNDED, on_decline, q,
                        loc_get_or("ui.quest_ui.tip_decline", "Turn the quest down. The giver will offer it again later."));
}

// Shows the stored reward figures without touching reward_time, so a rebuild after a resize does
// not keep the window up any longer.
void quest_ui_build_reward(QuestUiState *q) {
    if (!q || !q->ctx) return;
    K_GUI_CTX *ctx = q->ctx;
    const float lh = Geometry(q->font).lh;
    window_build_remove(ctx, &q->reward_window);
    const int h = 2 * static_cast<int>(lh) + 26;
    const float x = static_cast<float>(q->disp_w - QUEST_UI_REWARD_WIDTH) * 0.5f;
    // Centred on a line a third of the way down: with a display height of 600 and a line height of
    // 16 the window is 58 high and starts at 171.
    const float y = static_cast<float>(q->disp_h / 3 - h / 2);
    q->reward_window = k_gui_add_window(ctx, "", x, y, QUEST_UI_REWARD_WIDTH, static_cast<float>(h));
    if (q->reward_window < 0) return;
    const int win = q->reward_window;
    k_gui_window_set_flags(ctx, win, k_gui_window_get_flags(ctx, win) | K_GUI_WFLAG_NO_TITLEBAR | K_GUI_WFLAG_FIXED);
    if (K_GUI_WINDOW *w = k_gui_get_window(ctx, win)) {
        w->theme.bg_normal = al_map_rgba(10, 10, 20, 180);
        w->theme.border_normal = al_map_rgb(255, 200, 50);
    }
    k_gui_window_set_zorder(ctx, win, K_GUI_ZORDER_POPUP, 0);
    k_gui_add_label(ctx, win, loc_get_or("ui.quest_ui.reward_complete", "Quest Complete!"), 4, 6, kRewardLabelW, lh + 6,
                    K_GUI_ALIGN_CENTER);
    char text[kTextSize];
    loc_format(text, sizeof text, "ui.quest_ui.reward_line_fmt", "+%d XP  +%d gold", q->reward_xp, q->reward_gold);
    k_gui_add_label(ctx, win, text, 4, lh + 16, kRewardLabelW, lh + 6, K_GUI_ALIGN_CENTER);
}

// Opening builds the log again, because changes that arrive while it is closed are not drawn.
// Closing only hides the window, which keeps its position for the next build.
void quest_ui_toggle(QuestUiState *q) {
    if (!q || !q->ctx) return;
    q->log_open = !q->log_open;
    if (q->log_open) {
        quest_ui_build_log(q);
        k_log(LOG_INFO, "quest_ui: quest log opened, %d active", q->log.active_count);
    } else if (q->log_window >= 0) {
        k_gui_close_window(q->ctx, q->log_window);
    }
}

int quest_ui_send_pending(QuestUiState *q, const ALLEGRO_EVENT *event, NETWORK *connection) {
    (void)event;
    if (!q) return 0;
    // Without a connection an accepted offer stays pending and goes out at a later call. After a
    // send the state becomes NONE, so the next step removes the window in the same pass.
    if (connection && q->offer_state == QUEST_OFFER_ACCEPTED) {
        send_accept(connection, q->offer_id);
        q->offer_state = QUEST_OFFER_NONE;
    }
    if (q->offer_state == QUEST_OFFER_NONE) window_build_remove(q->ctx, &q->offer_window);
    // A requested rebuild waits while an offer is on show. The flag stays set and is honoured once
    // the offer has been answered.
    if (q->offer_state != QUEST_OFFER_SHOWN && q->log_open && q->log_rebuild) {
        q->log_rebuild = 0;
        quest_ui_build_log(q);
    }
    return 0;
}

void quest_ui_tick(QuestUiState *q) {
    if (!q || !q->ctx) return;
    if (q->tracker_rebuild) {
        // quest_ui_build_tracker does nothing for an empty list, so the last quest's tracker has
        // to be removed here and the flag cleared by hand.
        if (q->log.active_count > 0) {
            quest_ui_build_tracker(q);
        } else {
            window_build_remove(q->ctx, &q->tracker_window);
            q->tracker_rebuild = 0;
        }
    }
    // Both times come from k_gui_now(), and the flag is cleared first, so the window is removed
    // only once.
    if (q->reward_shown && k_gui_now() - q->reward_time > QUEST_UI_REWARD_SECONDS) {
        q->reward_shown = 0;
        window_build_remove(q->ctx, &q->reward_window);
    }
}

// The new size is stored before anything is rebuilt, since the builders read it from q; the old
// one is kept aside for the tracker's rescaling.
void quest_ui_set_display_size(QuestUiState *q, int width, int height) {
    if (!q) return;
    const int old_w = q->disp_w, old_h = q->disp_h;
    q->disp_w = width;
    q->disp_h = height;
    if (!q->ctx) return;
    // Moves the existing tracker now, so that the rebuild at the next tick takes over the rescaled
    // position.
    client_gui_rescale_window(q->ctx, q->tracker_window, quest_ui_tracker_default_x(old_w), QUEST_UI_TRACKER_Y,
                              quest_ui_tracker_default_x(width), QUEST_UI_TRACKER_Y, old_w, old_h, width, height);
    if (q->log_open) quest_ui_build_log(q);
    q->tracker_rebuild = 1;
    if (q->reward_shown) quest_ui_build_reward(q);
}

void quest_ui_free(QuestUiState *q) {
    if (!q) return;
    // The tree goes before the log window that holds it. Clearing the flags afterwards keeps
    // quest_ui_tick and quest_ui_set_display_size from treating the reward or the log as still on
    // show.
    free_tree(q);
    window_build_remove(q->ctx, &q->log_window);
    window_build_remove(q->ctx, &q->offer_window);
    window_build_remove(q->ctx, &q->tracker_window);
    window_build_remove(q->ctx, &q->reward_window);
    q->log_open = q->reward_shown = 0;
    q->offer_state = QUEST_OFFER_NONE;
}

// A level of 0 means it is not known yet, and quest_ui_npc_marker then hides no offer because of
// it.
void quest_ui_set_player_level(QuestUiState *q, int level) {
    if (q) q->player_level = level;
}

// Quests under way are looked at before new ones, so a character who can do both shows the turn-in
// marker. The first match decides.
int quest_ui_npc_marker(const QuestUiState *q, const char *npc_id) {
    if (!q || !npc_id || !npc_id[0]) return QUEST_MARKER_NONE;
    const QuestLog &log = q->log;
    for (int i = 0; i < log.active_count; ++i) {
        const QuestLogEntry &e = log.active[i];
        const QuestDef *def = quest_def_find(e.quest_id);
        if (!def) continue;
        if (e.status == QUEST_COMPLETE) {
            // A quest that names no turn-in character is handed in to its giver.
            const char *at = def->turnin_npc[0] ? def->turnin_npc : def->giver_npc;
            if (strcmp(at, npc_id) == 0) return QUEST_MARKER_TURN_IN;
        } else if (e.status == QUEST_ACTIVE) {
            const QuestStage *s = stage_of(e, def);
            // A stage that sends the player to talk or report to this character gets the same
            // marker as a finished quest, though the quest is still active.
            if (s && (s->type == QUEST_OBJ_TALK_TO || s->type == QUEST_OBJ_REPORT) && strcmp(s->target_id, npc_id) == 0)
                return QUEST_MARKER_TURN_IN;
        }
    }
    // Walks the quests this character gives and skips those already active, handed in and not
    // repeatable, or still waiting for an earlier quest. One that passes is enough.
    for (int i = quest_def_first_of_giver(npc_id); i >= 0; i = quest_def_next_of_giver(i)) {
        const QuestDef *def = quest_def_get(i);
        if (!def) continue;
        if (quest_is_active(&log, def->id)) continue;
        if (quest_is_turned_in(&log, def->id) && !def->repeatable) continue;
        if (def->required_quest[0] && !quest_is_turned_in(&log, def->required_quest)) continue;
        // Compared only when both levels are known: a minimum of 5 hides the offer from a player
        // of level 3, but not while the level is still 0.
        if (def->level_min > 0 && q->player_level > 0 && def->level_min > q->player_level) continue;
        return QUEST_MARKER_OFFER;
    }
    return QUEST_MARKER_NONE;
}

int quest_ui_handle_quest_sync(QuestUiState *q, NETW_MSG *msg) {
    if (!q || !msg) return 0;
    // A full copy, because the log is emptied on the next line and the old entries are needed
    // later to tell which quests are new.
    QuestLog before = q->log;
    quest_log_init(&q->log);
    const int n = msg_take_int(msg, 0);
    /* Every announced entry is read, the ones past the log's 20 dropped, so that the completed
       count and ids that follow come from their own fields; an entry with no field left ends the
       list. */
    for (int i = 0; i < n; ++i) {
        MsgEntryReader r{msg};
        // Declarators are evaluated from left to right, so the fields are read in the order they
        // stand in the message. As arguments of one function call that order would not be
        // guaranteed.
        const int status = r.take_int(), progress = r.take_int();
        const MsgText id = r.take_str(), stage = r.take_str();
        if (!r.any) break;
        if (q->log.active_count >= QUEST_LOG_ACTIVE_MAX) continue;
        QuestLogEntry &e = q->log.active[q->log.active_count++];
        copy(e.quest_id, sizeof e.quest_id, msg_text(id));
        copy(e.stage_id, sizeof e.stage_id, msg_text(stage));
        e.status = status;
        e.progress = progress;
    }
    const int m = msg_take_int(msg, 0);
    for (int i = 0; i < m; ++i) {
        // A missing id means the message has run out, so a count larger than the list ends here
        // instead of looping on.
        const MsgText id = msg_take_str(msg);
        if (!id) break;
        if (q->log.turned_in_count >= QUEST_LOG_TURNED_IN_MAX) continue;
        copy(q->log.turned_in[q->log.turned_in_count++], DEF_ID_SIZE, id.get());
    }
    // A shorter list may leave the selection pointing past its end.
    if (q->selected >= q->log.active_count) q->selected = -1;
    /* The first sync is the log the player had; a quest a later one brings has just been taken. */
    for (int i = 0; q->synced && i < q->log.active_count; ++i)
        if (!quest_log_find(&before, q->log.active[i].quest_id))
            tell_step(q->log.active[i], "ui.quest_ui.new_quest_fmt", "New quest: %s");
    // Set only after the loop above, so the first sync tells nothing and the quests the player
    // already had are not announced as new.
    q->synced = 1;
    after_log_change(q);
    k_log(LOG_INFO, "quest_ui: synced %d active, %d completed quests", q->log.active_count, q->log.turned_in_count);
    return 1;
}

int quest_ui_handle_quest_offer(QuestUiState *q, NETW_MSG *msg) {
    if (!q || !msg) return 0;
    const MsgText id = msg_take_str(msg);
    const int xp = msg_take_int(msg, 0), gold = msg_take_int(msg, 0);
    if (id) {
        copy(q->offer_id, sizeof q->offer_id, id.get());
        if (const QuestDef *def = quest_def_find(q->offer_id)) {
            copy(q->offer_title, sizeof q->offer_title, def->display_name);
            copy(q->offer_desc, sizeof q->offer_desc, def->description);
        } else {
            // Without a definition the id stands in as the title and the description stays empty,
            // so the offer can still be answered.
            copy(q->offer_title, sizeof q->offer_title, q->offer_id);
            q->offer_desc[0] = '\0';
        }
    } else {
        q->offer_title[0] = q->offer_desc[0] = '\0';
    }
    q->offer_state = QUEST_OFFER_SHOWN;
    q->offer_xp = xp;
    q->offer_gold = gold;
    // Comes after the title, the description and both amounts have been stored, since the window
    // is built from those fields.
    quest_ui_build_offer(q);
    k_log(LOG_INFO, "quest_ui: received offer for '%s'", q->offer_id);
    return 1;
}

int quest_ui_handle_quest_progress(QuestUiState *q, NETW_MSG *msg) {
    if (!q || !msg) return 0;
    const int progress = msg_take_int(msg, 0);
    const MsgText id = msg_take_str(msg), stage = msg_take_str(msg);
    if (QuestLogEntry *e = id ? quest_log_find(&q->log, id.get()) : nullptr) {
        // Compared before the copy below, which overwrites the old stage. A message without a
        // stage keeps the current one.
        const bool next_stage = stage && strcmp(e->stage_id, stage.get()) != 0;
        if (stage) copy(e->stage_id, sizeof e->stage_id, stage.get());
        e->progress = progress;
        // Only a change of stage is told over the player; a count going from 3 to 4 shows in the
        // tracker and the log alone.
        if (next_stage) tell_step(*e, nullptr, nullptr);
    }
    after_log_change(q);
    return 1;
}

int quest_ui_handle_quest_complete(QuestUiState *q, NETW_MSG *msg) {
    if (!q || !msg) return 0;
    const MsgText id = msg_take_str(msg);
    if (QuestLogEntry *e = id ? quest_log_find(&q->log, id.get()) : nullptr) {
        // A repeated message for the same quest would otherwise show the ready notice again. The
        // entry stays in the active list, now marked complete.
        const bool news = e->status != QUEST_COMPLETE;
        e->status = QUEST_COMPLETE;
        if (news) tell_step(*e, nullptr, nullptr);
    }
    after_log_change(q);
    return 1;
}

// Only fills and shows the reward window. The quest log is not changed here; it is
// quest_ui_handle_quest_sync that moves quests to the handed-in list.
int quest_ui_handle_turnin_ack(QuestUiState *q, NETW_MSG *msg) {
    if (!q || !msg) return 0;
    const MsgText id = msg_take_str(msg);
    const int xp = msg_take_int(msg, 0), gold = msg_take_int(msg, 0), k = msg_take_int(msg, 0);
    /* The rewarded items are the bag's business (its next sync): read and dropped, bounded by the
       fields present. */
    for (int i = 0; i < k; ++i) {
        MsgEntryReader r{msg};
        r.take_int();
        r.take_str();
        if (!r.any) break;
    }
    copy(q->reward_quest_id, sizeof q->reward_quest_id, msg_text(id));
    q->reward_xp = xp;
    q->reward_gold = gold;
    q->reward_shown = 1;
    // Starts the display time anew, so a second reward arriving while one is on show replaces it
    // and gets its full time.
    q->reward_time = k_gui_now();
    k_log(LOG_INFO, "quest_ui: turnin ack for '%s' (xp=%d, gold=%d)", q->reward_quest_id, xp, gold);
    quest_ui_build_reward(q);
    return 1;
}
