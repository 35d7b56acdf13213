/*
 * Runs the character creation screen as a state machine whose whole state sits in one
 * StatRollScreenState. A button click changes the state and raises a request flag;
 * stat_roll_screen_submit, which is given the connection, sends the request later, and
 * stat_roll_screen_handle_message takes the reply. A roll result starts a timed reveal that
 * stat_roll_screen_draw advances and ends, while stat_roll_screen_tick ends a wait that gets no
 * answer. The window is thrown away and built again from the record, so widget ids hold only until
 * the next build. stat_roll_screen_init comes before the other calls and stat_roll_screen_free
 * ends the record's use.
 */
#include "stat_roll_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "def_table.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "loading_screen.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_types.h"
#include "screen_gui.h"
#include "stat_ui.h"

namespace {

constexpr int stat_row_h = 26;
// rand() % 16 gives 0 to 15, and adding 3 gives 3 to 18. The second constant is the count of
// values, not the highest one.
constexpr int reveal_min = 3, reveal_span = 16; /* shown values 3 to 18 while a roll is revealed */

void on_roll_cb(int, void *user) { stat_roll_screen_on_roll(static_cast<StatRollScreenState *>(user)); }
void on_keep_cb(int, void *user) { stat_roll_screen_on_keep(static_cast<StatRollScreenState *>(user)); }

// Does nothing without a window or a label, so callers need not check. The text lasts only until
// the next build, which makes the label anew and empty.
void set_status(StatRollScreenState *s, const char *text) {
    if (s->gui && s->status_label >= 0) k_gui_label_set_text(s->gui, s->status_label, text);
}

// -1 means "no such widget". Zeroed memory would leave 0 in the ids, which the checks for >= 0
// would take for a real widget, so this follows each memset of the record.
void clear_ids(StatRollScreenState *s) {
    s->window = s->title_label = s->total_label = s->roll_button = s->keep_button = s->status_label = -1;
    s->type_label = s->type_box = -1;
    std::fill(std::begin(s->name_labels), std::end(s->name_labels), -1);
    std::fill(std::begin(s->value_labels), std::end(s->value_labels), -1);
}

// 0 stands for "not revealed yet" and is shown as dashes, so a real value of 0 or less would look
// the same.
void shown_text(char *out, size_t size, int shown) {
    if (shown > 0)
        snprintf(out, size, "%d", shown);
    else
        snprintf(out, size, "---");
}

// Adds up the shown values, not the rolled ones, so the total moves with the random numbers and
// gives nothing away before the reveal ends. Before the first roll the label is emptied.
void set_total(StatRollScreenState *s) {
    if (!s->gui || s->total_label < 0) return;
    char text[64] = "";
    if (s->rolled) {
        int sum = 0;
        for (int i = 0; i < s->stat_count; ++i) sum += s->stats[i].shown;
        loc_format(text, sizeof text, "ui.stat_roll_screen.total_fmt", "Total: %d", sum);
    }
    k_gui_label_set_text(s->gui, s->total_label, text);
}

// Frees the old GUI context first, so it must not run while that context is still handling an
// event. Everything shown is read back from the record.
void build(StatRollScreenState *s, int width, int height) {
    screen_gui_free(&s->gui);
    clear_ids(s);
    s->gui = screen_gui_new(s->font, width, height);
    if (!s->gui) return;
    K_GUI_CTX *g = s->gui;
    // Nine stats need 26 * 9 + 220 = 454 pixels; eight need 428 and get the minimum of 440.
    const int h = std::max(stat_row_h * s->stat_count + 220, STAT_ROLL_WINDOW_MIN_H);
    s->window = screen_gui_centred_window(g, loc_get_or("ui.stat_roll_screen.title", "Character Creation"), width,
                                          height, STAT_ROLL_WINDOW_W, h, K_GUI_WFLAG_FIXED);
    if (s->window < 0) return;
    const int w = s->window;
    char text[160];
    if (s->rolled)
        loc_format(text, sizeof text, "ui.stat_roll_screen.roll_num_fmt", "Roll #%d / %d", s->rolls_used, s->roll_limit);
    else
        def_copy_text(text, sizeof text, loc_get_or("ui.stat_roll_screen.roll_your_stats", "Roll Your Stats"));
    s->title_label = k_gui_add_label(g, w, text, 20, 10, 460, 22, K_GUI_ALIGN_CENTER);
    float y = 44;
    // The type row pushes the stat rows down from 44 to 78. Without scanned types there is no box,
    // type_box stays -1 and chosen_type keeps its default.
    if (s->type_count > 0) {
        s->type_label = k_gui_add_label(g, w, loc_get_or("ui.stat_roll_screen.player_type", "Player Type:"), 20, 44,
                                        130, 26, K_GUI_ALIGN_LEFT);
        s->type_box = k_gui_add_combobox(g, w, 160, 44, 320, 26, nullptr, nullptr);
        // Items go in with the order of types, so the box's selected index is also an index into
        // types; stat_roll_screen_on_keep relies on that.
        for (int i = 0; i < s->type_count; ++i) k_gui_combobox_add_item(g, s->type_box, s->types[i].display_name);
        k_gui_combobox_set_selected(g, s->type_box, s->chosen_index);
        k_gui_widget_set_tooltip(g, s->type_box,
                                 loc_get_or("ui.stat_roll_screen.tip_player_type",
                                            "Your character's body type. It picks the sprites and the wardrobe used, "
                                            "not your abilities."));
        y = 78;
    }
    for (int i = 0; i < s->stat_count; ++i, y += stat_row_h) {
        s->name_labels[i] = k_gui_add_label(g, w, s->stats[i].name, 20, y, 200, 26, K_GUI_ALIGN_LEFT);
        const char *tip = stat_ui_stat_tooltip_by_name(s->stats[i].name);
        if (tip && tip[0]) k_gui_widget_set_tooltip(g, s->name_labels[i], tip);
        shown_text(text, sizeof text, s->stats[i].shown);
        s->value_labels[i] = k_gui_add_label(g, w, text, 230, y, 60, 26, K_GUI_ALIGN_CENTER);
    }
    if (s->stat_count == 0) {
        k_gui_add_label(g, w, loc_get_or("ui.stat_roll_screen.waiting_server", "Waiting for server..."), 20, y, 460, 26,
                        K_GUI_ALIGN_CENTER);
        // 156 is six rows of 26, so the buttons stand where they would with six stats.
        y += 156;
    }
    s->total_label = k_gui_add_label(g, w, "", 20, y + 8, 460, 22, K_GUI_ALIGN_CENTER);
    set_total(s);
    s->roll_button = k_gui_add_button(g, w,
                                      s->rolled ? loc_get_or("ui.stat_roll_screen.reroll_all", "Reroll All")
                                                : loc_get_or("ui.stat_roll_screen.roll_stats", "Roll Stats"),
                                      20, y + 38, 170, 32, K_GUI_SHAPE_ROUNDED, on_roll_cb, s);
    loc_format(text, sizeof text, "ui.stat_roll_screen.tip_reroll_fmt",
               "Roll a fresh set of starting stats. %d of %d rolls used.", s->rolls_used, s->roll_limit);
    k_gui_widget_set_tooltip(g, s->roll_button, text);
    s->keep_button = k_gui_add_button(g, w, loc_get_or("ui.stat_roll_screen.keep_stats", "Keep These Stats"), 210,
                                      y + 38, 170, 32, K_GUI_SHAPE_ROUNDED, on_keep_cb, s);
    k_gui_widget_set_tooltip(g, s->keep_button,
                             loc_get_or("ui.stat_roll_screen.tip_keep", "Create the character with these stats. They "
                                                                        "cannot be rolled again afterwards."));
    s->status_label = k_gui_add_label(g, w, "", 20, y + 82, 460, 22, K_GUI_ALIGN_CENTER);
}

// For callers that are given no display size: takes it from the old context, and must read it
// before build frees that context.
void rebuild_here(StatRollScreenState *s) {
    if (s->gui) build(s, static_cast<int>(s->gui->display_w), static_cast<int>(s->gui->display_h));
}

// Only a confirm carries a payload, the chosen type's name. A message that could not be filled is
// deleted here; once it is ready it goes to msg_send by address and is not touched again.
int send_request(StatRollScreenState *s, NETWORK *connection, int type) {
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return FALSE;
    if (msg_begin(msg, type) != TRUE || (type == MSG_STAT_CONFIRM && add_strdup_to_msg(msg, s->chosen_type) != TRUE)) {
        delete_msg(&msg);
        return FALSE;
    }
    if (msg_send(connection, &msg) != TRUE) return FALSE;
    // Set only after a successful send; stat_roll_screen_tick counts the reply timeout from here.
    s->sent_at = k_gui_now();
    if (type == MSG_STAT_CONFIRM)
        k_log(LOG_DEBUG, "sent MSG_STAT_CONFIRM (player_type=%s)", s->chosen_type);
    else
        k_log(LOG_DEBUG, "sent MSG_STAT_ROLL_REQUEST");
    return TRUE;
}

}  // namespace

// Zeroes the record without freeing what it held, so a record already in use must go through
// stat_roll_screen_free first.
void stat_roll_screen_init(StatRollScreenState *s, ALLEGRO_FONT *font, int width, int height) {
    __k_assert(s, return);
    memset(s, 0, sizeof *s);
    s->font = font;
    s->roll_limit = STAT_ROLL_DEFAULT_LIMIT;
    // Makes the first stat_roll_screen_submit ask for a roll without a click.
    s->initial_request = 1;
    s->reveal_start = -1;
    clear_ids(s);
    s->types = player_type_scan();
    s->type_count = player_type_count(s->types);
    def_copy_text(s->chosen_type, sizeof s->chosen_type, s->type_count > 0 ? s->types[0].name : STAT_ROLL_DEFAULT_TYPE);
    build(s, width, height);
}

int stat_roll_screen_process_event(StatRollScreenState *s, ALLEGRO_EVENT *event) {
    __k_assert(s, return 0);
    __k_assert(s->gui, return 0);
    const int used = screen_gui_event_copy(s->gui, event);
    // The rebuild waits until the event has been handled, because it frees the context that was
    // handling it.
    if (s->rebuild) {
        s->rebuild = 0;
        rebuild_here(s);
    }
    return used;
}

void stat_roll_screen_on_roll(StatRollScreenState *s) {
    // Clicks are refused while a request or a reveal is running and once the limit is reached:
    // with 10 of 10 rolls used nothing is asked.
    if (!s || s->state == STAT_ROLL_REVEALING || s->state == STAT_ROLL_WAITING || s->rolls_used >= s->roll_limit) return;
    // Set at the click, not at the send, so a second click before the next submit is already
    // refused.
    s->state = STAT_ROLL_WAITING;
    s->roll_requested = 1;
    set_status(s, loc_get_or("ui.stat_roll_screen.rolling", "Rolling..."));
}

void stat_roll_screen_on_keep(StatRollScreenState *s) {
    if (!s || !s->rolled || s->state == STAT_ROLL_REVEALING || s->state == STAT_ROLL_WAITING) return;
    // Without a GUI or a type box this is -1, and the type chosen earlier stays.
    const int selected = s->gui && s->type_box >= 0 ? k_gui_combobox_get_selected(s->gui, s->type_box) : -1;
    if (selected >= 0 && selected < s->type_count) {
        s->chosen_index = selected;
        // Copied before the request is raised, since send_request reads chosen_type when the
        // message is built.
        def_copy_text(s->chosen_type, sizeof s->chosen_type, s->types[selected].name);
    }
    s->state = STAT_ROLL_WAITING;
    s->confirm_requested = 1;
    set_status(s, loc_get_or("ui.stat_roll_screen.confirming", "Confirming stats..."));
}

// Sends at most one request per call. Each flag is cleared before its send, so a failed send is
// not repeated at the next call; the state stays waiting until stat_roll_screen_tick ends it.
void stat_roll_screen_submit(StatRollScreenState *s, NETWORK *connection) {
    if (!s || !connection) return;
    if (s->initial_request) {
        s->initial_request = 0;
        s->state = STAT_ROLL_WAITING;
        send_request(s, connection, MSG_STAT_ROLL_REQUEST);
    } else if (s->roll_requested) {
        s->roll_requested = 0;
        send_request(s, connection, MSG_STAT_ROLL_REQUEST);
    } else if (s->confirm_requested) {
        s->confirm_requested = 0;
        send_request(s, connection, MSG_STAT_CONFIRM);
    }
}

int stat_roll_screen_handle_message(StatRollScreenState *s, int type, NETW_MSG *msg) {
    __k_assert(s, return 0);
    __k_assert(msg, return 0);
    if (type == MSG_STAT_ROLL_RESULT) {
        int used = 0, limit = 0, n = 0;
        get_int_from_msg(msg, &used);
        get_int_from_msg(msg, &limit);
        get_int_from_msg(msg, &n);
        // The count comes from the network; the clamp keeps both loops inside the stats array.
        n = std::clamp(n, 0, STAT_ROLL_STATS_MAX);
        s->rolls_used = used;
        s->roll_limit = limit;
        s->stat_count = n;
        // The message holds all the values first and then all the names, hence two loops instead
        // of one.
        for (int i = 0; i < n; ++i) {
            int value = 0;
            get_int_from_msg(msg, &value);
            s->stats[i].value = value;
            s->stats[i].shown = 0;
        }
        for (int i = 0; i < n; ++i) {
            char *name = nullptr;
            get_str_from_msg(msg, &name);
            def_copy_text(s->stats[i].name, sizeof s->stats[i].name, name);
            free(name);
        }
        s->rolled = 1;
        // The window is not rebuilt yet: the real values wait in value until stat_roll_screen_draw
        // ends the reveal.
        s->state = STAT_ROLL_REVEALING;
        s->reveal_start = k_gui_now();
        k_log(LOG_INFO, "Received stat roll #%d/%d (%d stats)", used, limit, n);
        return 1;
    }
    if (type == MSG_STAT_CONFIRM_RESULT) {
        int success = 0;
        get_int_from_msg(msg, &success);
        if (success) {
            s->state = STAT_ROLL_CONFIRMED;
            k_log(LOG_INFO, "Stats confirmed successfully");
        } else {
            s->state = STAT_ROLL_SHOWING;
            k_log(LOG_NOTICE, "Stat confirm failed");
            // Building anew empties the status label, which takes away the "Confirming stats..."
            // text. The state is back at showing, so both buttons answer again.
            s->rebuild = 1;
        }
        return 1;
    }
    return 0;
}

void stat_roll_screen_tick(StatRollScreenState *s) {
    if (!s || s->state != STAT_ROLL_WAITING || k_gui_now() - s->sent_at < STAT_ROLL_REPLY_TIMEOUT_SEC) return;
    // A click sets the waiting state before anything is sent, and sent_at still belongs to the
    // previous request. Without this check, a click 40 seconds after that request would time out
    // at once.
    if (s->initial_request || s->roll_requested || s->confirm_requested) return; /* not sent yet */
    // Either state lets the Roll button work again; which one depends on whether there are values
    // to show.
    s->state = s->rolled ? STAT_ROLL_SHOWING : STAT_ROLL_NOT_STARTED;
    set_status(s, loc_get_or("ui.stat_roll_screen.no_answer", "No answer from server"));
    k_log(LOG_WARNING, "stat roll: no answer from the server after %.0f s", STAT_ROLL_REPLY_TIMEOUT_SEC);
}

// Leaving the waiting state also keeps stat_roll_screen_tick from replacing this text with its own
// later.
void stat_roll_screen_connection_lost(StatRollScreenState *s) {
    if (!s) return;
    s->state = STAT_ROLL_SHOWING;
    set_status(s, loc_get_or("ui.stat_roll_screen.server_disconnected", "Server disconnected"));
}

void stat_roll_screen_draw(StatRollScreenState *s, int width, int height) {
    if (!s) return;
    // Done before the drawing, so the new window appears in the same frame.
    if (s->rebuild) {
        s->rebuild = 0;
        build(s, width, height);
    }
    if (s->state == STAT_ROLL_REVEALING && s->reveal_start >= 0) {
        if (k_gui_now() - s->reveal_start < STAT_ROLL_REVEAL_SEC) {
            char text[16];
            for (int i = 0; i < s->stat_count; ++i) {
                s->stats[i].shown = rand() % reveal_span + reveal_min;
                shown_text(text, sizeof text, s->stats[i].shown);
                // On the first roll the window was built with no stats, so the value labels are
                // still -1 and only the total moves during the reveal.
                if (s->gui && s->value_labels[i] >= 0) k_gui_label_set_text(s->gui, s->value_labels[i], text);
            }
            set_total(s);
        } else {
            int total = 0;
            // Each shown value becomes the rolled one, and that same value is added to the total.
            for (int i = 0; i < s->stat_count; ++i) total += s->stats[i].shown = s->stats[i].value;
            s->state = STAT_ROLL_SHOWING;
            s->reveal_start = -1;
            // Creates the rows a first roll still lacks, brings the roll number and the button
            // texts up to date and clears "Rolling...".
            build(s, width, height);
            k_log(LOG_INFO, "Stat roll #%d shown (total %d)", s->rolls_used, total);
        }
    }
    // The background comes first, because the window is drawn over it.
    loading_screen_draw(s->gui ? s->gui->default_font : s->font, width, height, nullptr, 0, 0);
    if (s->gui) screen_gui_draw(s->gui);
}

int stat_roll_screen_is_done(const StatRollScreenState *s) { return s && s->state == STAT_ROLL_CONFIRMED ? 1 : 0; }

// Falls back to the default type for a null record and for one that has been freed, whose name is
// empty.
const char *stat_roll_screen_player_type(const StatRollScreenState *s) {
    return s && s->chosen_type[0] ? s->chosen_type : STAT_ROLL_DEFAULT_TYPE;
}

void stat_roll_screen_resize(StatRollScreenState *s, int width, int height) {
    if (s) screen_gui_resize(s->gui, width, height);
}

void stat_roll_screen_free(StatRollScreenState *s) {
    if (!s) return;
    if (s->types) player_type_scan_free(s->types);
    screen_gui_free(&s->gui);
    // Clears the freed pointers, so a second call finds no type list to free.
    memset(s, 0, sizeof *s);
    clear_ids(s);
}
