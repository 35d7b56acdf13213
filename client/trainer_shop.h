/* The one implementation of the trainer shops (the spell shop and the skill shop): a template over
   the shop's record, driven by the table of what differs between them (message numbers, title,
   localisation keys and texts, row formats, the passive mark of skills). Included by
   spell_shop_ui.cpp and skill_shop_ui.cpp only, each of which instantiates it for its record.
   Main thread only. */
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "gui_persist.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "k_str_utils.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_read.h"
#include "msg_types.h"
#include "combat_hud.h"
#include "window_build.h"

// Runs a trainer's shop window from the server's offer to the purchase. handle_open reads the
// offer into the record and build makes the window from it; selecting a row leads through
// on_select to refresh_details, which fills the labels and decides whether Buy is enabled. The
// button callbacks and Escape only set buy_index or close_req in the record, and send_pending
// later turns those into messages. handle_buy_ack marks the entry learned and sets rebuild, which
// process_event acts on. Ids and indices use -1 for none, so init has to run before the rest.
#define TRAINER_SHOP_WIDTH 480
#define TRAINER_SHOP_HEIGHT 480
#define TRAINER_SHOP_ROW_SIZE 128
#define TRAINER_SHOP_STAT_TEXT_SIZE 96 /* 95 characters */
// Holds the price, requirement and status lines in turn. The longest English requirement, "Req: Lv
// 2147483647, " with six ten-digit stats, takes 20 + 89 = 109 characters.
#define TRAINER_SHOP_REQ_SIZE 160
#define TRAINER_SHOP_NAME_LABEL_SIZE 96

/* What differs between the two shops. */
struct TrainerShopKind {
    const char *module;       /* "spell_shop_ui": log lines, and the keys "ui.<module>.<item>" */
    const char *things;       /* "spells": the open log line */
    // The buy message carries the trainer's entity id and the entry's index, the close message no
    // fields at all.
    int msg_buy, msg_close;
    // title_key is a complete key, unlike the item names that key() puts behind "ui.<module>.".
    const char *title_key, *title;
    const char *header, *list_tip, *placeholder, *buy_tip; /* English texts of their keys */
    bool passive_mark; /* rows begin with "P" or "A" and have a shorter name; passive names get "%s (passive)" */
};

namespace trainer_shop {

// Indexed like an entry's stat_req, so the order here must stay that of the stats in the message.
constexpr const char *kStatNames[TRAINER_SHOP_STATS] = {"STR", "DEX", "CON", "INT", "WIS", "CHA"};
// Price, level, learned, six stats and meets_reqs: 2 + 1 + 6 + 1 = 10. The passive mark makes 11,
// hence the arrays of kPlainInts + 1.
constexpr int kPlainInts = 10; /* the ints of an entry without the passive mark */

/* The table of a shop's record type; each shop's source defines its own. */
template <class S> const TrainerShopKind &kind_of();

inline std::string key(const TrainerShopKind &k, const char *item) { return std::string("ui.") + k.module + "." + item; }
inline const char *text(const TrainerShopKind &k, const char *item, const char *english) {
    return loc_get_or(key(k, item).c_str(), english);
}

// The requires test is settled when the template is instantiated, so a record whose entries have
// no passive field still compiles and counts as not passive.
template <class E> int passive_of(const E &e) {
    if constexpr (requires { e.passive; }) return e.passive;
    else return 0;
}

/* The ints of an entry in the message's order. */
template <class E> int entry_ints(E &e, int *out[kPlainInts + 1]) {
    int n = 0;
    out[n++] = &e.price;
    out[n++] = &e.level_req;
    if constexpr (requires { e.passive; }) out[n++] = &e.passive;
    out[n++] = &e.learned;
    for (int &s : e.stat_req) out[n++] = &s;
    out[n++] = &e.meets_reqs;
    return n;
}

// Every stored index passes through here before it is used on entries; -1 fails the test, so
// "none" needs no case of its own.
template <class S> bool valid(const S *s, int index) { return index >= 0 && index < s->count; }

// Forgets the ids without removing any widget. They must become -1 and not 0, since the checks
// elsewhere take every id from 0 up as existing.
template <class S> void reset_ids(S *s) {
    s->window = s->gold_label = s->list = s->name_label = s->desc_label = s->price_label = s->req_label =
        s->status_label = s->placeholder = s->buy_button = s->close_button = -1;
}

// Clears the whole record but removes no window, so it belongs before the first build or after
// free_shop.
template <class S> void init(S *s, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h) {
    if (!s) return;
    *s = S{};
    s->ctx = ctx;
    s->font = font;
    s->disp_w = disp_w;
    s->disp_h = disp_h;
    s->selected = s->buy_index = s->bought_index = -1;
    reset_ids(s);
}

template <class S> void row_text(const S *s, int index, char *out, size_t size) {
    if (!out || size == 0) return;
    const TrainerShopKind &k = kind_of<S>();
    out[0] = '\0';
    if (!s || !valid(s, index)) return;
    const auto &e = s->entries[index];
    const char *mark = passive_of(e) ? "P" : "A";
    // The mark and its blank take two characters and the name 20, which gives the same 22 as the
    // unmarked rows; the precision cuts longer names and the width pads shorter ones, so what
    // follows starts at the same character in each row.
    if (k.passive_mark) {
        if (e.learned) loc_format(out, size, key(k, "list_learned_fmt").c_str(), "%s %-20.20s [Learned]", mark, e.name);
        else if (s->gold < e.price) snprintf(out, size, "%s %-20.20s %dg [!]", mark, e.name, e.price);
        else snprintf(out, size, "%s %-20.20s %dg", mark, e.name, e.price);
    } else {
        if (e.learned) loc_format(out, size, key(k, "list_learned_fmt").c_str(), "%-22.22s [Learned]", e.name);
        else if (s->gold < e.price) snprintf(out, size, "%-22.22s %dg [!]", e.name, e.price);
        else snprintf(out, size, "%-22.22s %dg", e.name, e.price);
    }
}

/* "STR 12 DEX 10": the stats asked for, a piece written only when it fits whole. */
template <class E> void stat_text(const E &e, char *out, size_t size) {
    out[0] = '\0';
    size_t used = 0;
    // Six stats of ten digits come to 14 + 5 * 15 = 89 characters, so TRAINER_SHOP_STAT_TEXT_SIZE
    // holds them all.
    for (int i = 0; i < TRAINER_SHOP_STATS; ++i) {
        if (e.stat_req[i] <= 0) continue;
        char piece[32];
        const int n = snprintf(piece, sizeof piece, "%s%s %d", used ? " " : "", kStatNames[i], e.stat_req[i]);
        // The 1 is for the terminator: after "STR 12" (6), " DEX 10" (7) needs 6 + 7 + 1 = 14
        // bytes. The first piece without room ends the text, so a later, shorter one is not put in
        // its place.
        if (n < 0 || used + static_cast<size_t>(n) + 1 > size) break;
        memcpy(out + used, piece, static_cast<size_t>(n) + 1);
        used += static_cast<size_t>(n);
    }
}

// Writes the chosen entry into the labels that build made, or swaps them for the placeholder when
// nothing valid is chosen. It changes only widgets, so it may be called again after any change to
// the record.
template <class S> void refresh_details(S *s) {
    if (!s || !s->ctx || s->window < 0) return;
    const TrainerShopKind &k = kind_of<S>();
    K_GUI_CTX *ctx = s->ctx;
    const bool chosen = valid(s, s->selected);
    for (int id : {s->name_label, s->desc_label, s->price_label, s->req_label, s->status_label})
        k_gui_widget_set_visible(ctx, id, chosen);
    k_gui_widget_set_visible(ctx, s->placeholder, !chosen);
    if (!chosen) {
        // Without an entry there is nothing to buy, and the button would otherwise keep the state
        // of the previous selection.
        k_gui_widget_set_enabled(ctx, s->buy_button, 0);
        return;
    }
    const auto &e = s->entries[s->selected];
    char line[TRAINER_SHOP_REQ_SIZE];
    if (k.passive_mark && passive_of(e)) {
        char name[TRAINER_SHOP_NAME_LABEL_SIZE];
        loc_format(name, sizeof name, key(k, "name_passive_fmt").c_str(), "%s (passive)", e.name);
        k_gui_label_set_text(ctx, s->name_label, name);
    } else {
        k_gui_label_set_text(ctx, s->name_label, e.name);
    }
    k_gui_label_set_text(ctx, s->desc_label, e.description);
    loc_format(line, sizeof line, key(k, "price_fmt").c_str(), "Price: %d gold", e.price);
    k_gui_label_set_text(ctx, s->price_label, line);
    char stats[TRAINER_SHOP_STAT_TEXT_SIZE];
    stat_text(e, stats, sizeof stats);
    // Four forms of the line, by whether a level and any stats are asked for: level 5 with STR 12
    // gives "Req: Lv 5, STR 12", neither gives "Req: none".
    if (e.level_req <= 0) {
        if (!stats[0]) snprintf(line, sizeof line, "%s", text(k, "req_none", "Req: none"));
        else loc_format(line, sizeof line, key(k, "req_stats_fmt").c_str(), "Req: %s", stats);
    } else {
        if (!stats[0]) loc_format(line, sizeof line, key(k, "req_lv_fmt").c_str(), "Req: Lv %d", e.level_req);
        else loc_format(line, sizeof line, key(k, "req_lv_stats_fmt").c_str(), "Req: Lv %d, %s", e.level_req, stats);
    }
    k_gui_label_set_text(ctx, s->req_label, line);
    // A player_level of 0 switches this test off and leaves the decision to meets_reqs. With
    // level_req 5, level 3 is too low, while 5 and 0 are not.
    const bool too_low = e.level_req > 0 && s->player_level > 0 && s->player_level < e.level_req;
    // The order decides which status wins: an entry already learned shows as learned even when the
    // level is too low, and a missing level is named before missing stats.
    if (too_low && !e.learned)
        loc_format(line, sizeof line, key(k, "status_requires_level_fmt").c_str(), "Status: Requires level %d",
                   e.level_req);
    else if (e.learned)
        snprintf(line, sizeof line, "%s", text(k, "status_learned", "Status: Learned"));
    else if (e.meets_reqs)
        snprintf(line, sizeof line, "%s", text(k, "status_available", "Status: Available"));
    else
        loc_format(line, sizeof line, key(k, "status_requires_stats_fmt").c_str(), "Status: Requires %s", stats);
    k_gui_label_set_text(ctx, s->status_label, line);
    // Gold counts here but not in the status, so an entry can read "Available" with the button
    // disabled. Gold equal to the price is enough.
    k_gui_widget_set_enabled(ctx, s->buy_button, !too_low && !e.learned && e.meets_reqs == 1 && s->gold >= e.price);
}

template <class S> void on_select(int, int index, int selected, void *user) {
    S *s = static_cast<S *>(user);
    // A row losing its selection is ignored, so the chosen entry stays until another row reports
    // itself selected.
    if (!selected) return;
    s->selected = valid(s, index) ? index : -1;
    refresh_details(s);
}

// Only notes the wish, because a widget callback has no connection at hand; send_pending sends it.
// A second click before that replaces the first.
template <class S> void on_buy(int, void *user) {
    S *s = static_cast<S *>(user);
    if (valid(s, s->selected)) s->buy_index = s->selected;
}

template <class S> void on_close(int, void *user) { static_cast<S *>(user)->close_req = 1; }

// Makes the window anew from the record, for opening, for a purchase answer and for a new display
// size. Position, scroll and selection are carried over, so the player sees the same window with
// fresh contents.
template <class S> void build(S *s) {
    if (!s || !s->ctx) return;
    const TrainerShopKind &k = kind_of<S>();
    K_GUI_CTX *ctx = s->ctx;
    // The centred place, 400 and 120 on a 1280 x 720 display, stands unless the existing window's
    // position replaces it.
    float x = static_cast<float>(s->disp_w - TRAINER_SHOP_WIDTH) * 0.5f;
    float y = static_cast<float>(s->disp_h - TRAINER_SHOP_HEIGHT) * 0.5f;
    client_gui_get_window_pos(ctx, s->window, &x, &y);
    // Position and scroll have to be taken while the old ids are still in the record; after
    // reset_ids they could no longer be asked for.
    if (s->list >= 0) s->scroll = k_gui_listbox_get_scroll(ctx, s->list);
    const int old = s->window;
    reset_ids(s);
    s->window =
        k_gui_replace_window(ctx, old, loc_get_or(k.title_key, k.title), x, y, TRAINER_SHOP_WIDTH, TRAINER_SHOP_HEIGHT);
    // Returning here leaves rebuild as it was, so a build that was asked for by that flag is tried
    // again at a later event.
    if (s->window < 0) {
        k_log(LOG_ERR, "%s: cannot create the window", k.module);
        return;
    }
    const int win = s->window;
    k_gui_window_set_flags(ctx, win, k_gui_window_get_flags(ctx, win) | K_GUI_WFLAG_SCROLLABLE);
    char line[TRAINER_SHOP_ROW_SIZE];
    loc_format(line, sizeof line, key(k, "gold_fmt").c_str(), "Gold: %d", s->gold);
    s->gold_label = k_gui_add_label(ctx, win, line, 12, 4, 456, 18, K_GUI_ALIGN_LEFT);
    k_gui_add_label(ctx, win, text(k, "header_available", k.header), 12, 26, 456, 18, K_GUI_ALIGN_CENTER);
    s->list = k_gui_add_listbox(ctx, win, 12, 48, 456, 238, 1, on_select<S>, s);
    k_gui_widget_set_tooltip(ctx, s->list, text(k, "tip_list", k.list_tip));
    // Rows are added in the order of entries, which makes a row's index the entry's index in
    // on_select and in the buy message.
    for (int i = 0; i < s->count; ++i) {
        row_text(s, i, line, sizeof line);
        k_gui_listbox_add_item(ctx, s->list, line);
    }
    if (valid(s, s->selected)) k_gui_listbox_set_selected(ctx, s->list, s->selected, 1);
    if (s->scroll > 0) k_gui_listbox_set_scroll(ctx, s->list, s->scroll);
    s->name_label = k_gui_add_label(ctx, win, "", 12, 290, 456, 18, K_GUI_ALIGN_LEFT);
    s->desc_label = k_gui_add_label(ctx, win, "", 12, 310, 456, 54, K_GUI_ALIGN_LEFT);
    s->price_label = k_gui_add_label(ctx, win, "", 12, 366, 228, 18, K_GUI_ALIGN_LEFT);
    s->req_label = k_gui_add_label(ctx, win, "", 240, 366, 228, 18, K_GUI_ALIGN_LEFT);
    s->status_label = k_gui_add_label(ctx, win, "", 12, 386, 456, 18, K_GUI_ALIGN_LEFT);
    // Lies over the area of the description label; refresh_details shows either the placeholder or
    // the details.
    s->placeholder = k_gui_add_label(ctx, win, text(k, "placeholder", k.placeholder), 12, 341, 456, 18, K_GUI_ALIGN_CENTER);
    s->buy_button = window_build_button(ctx, win, text(k, "btn_buy", "Buy"), 12, 418, 80, 26, K_GUI_SHAPE_ROUNDED,
                                        on_buy<S>, s, text(k, "tip_buy", k.buy_tip));
    s->close_button = window_build_button(ctx, win, text(k, "btn_close", "Close"), 388, 418, 80, 26, K_GUI_SHAPE_ROUNDED,
                                          on_close<S>, s, text(k, "tip_close", "Leave the trainer. [Escape]"));
    // Needs every label and the Buy button to exist, since it sets all of them, so it comes after
    // the last widget.
    refresh_details(s);
    s->rebuild = 0;
}

// Takes the trainer, the count and then the entries. An offer of no entries still opens the shop,
// with an empty list.
template <class S> int handle_open(S *s, NETW_MSG *msg) {
    if (!s || !msg) return 0;
    const TrainerShopKind &k = kind_of<S>();
    s->trainer_eid = msg_take_int(msg, 0);
    // The clamp keeps the loop inside the entries array, and a negative count becomes 0.
    const int n = std::clamp(msg_take_int(msg, 0), 0, TRAINER_SHOP_ENTRIES_MAX);
    int read = 0;
    for (; read < n; ++read) {
        auto &e = s->entries[read];
        MsgEntryReader r{msg};
        int *ints[kPlainInts + 1];
        const int count = entry_ints(e, ints);
        // The ints wait here until r.any shows that the entry had some field, so an entry that is
        // absent from the message leaves its slot untouched.
        int values[kPlainInts + 1];
        for (int i = 0; i < count; ++i) values[i] = r.take_int();
        const MsgText id = r.take_str(), name = r.take_str(), desc = r.take_str();
        /* The count is the server's word; an entry with no field left ends the offer. */
        if (!r.any) break;
        for (int i = 0; i < count; ++i) *ints[i] = values[i];
        /* Each read no further than it keeps: a server's text may be any size. */
        if (id) k_str_copy(e.id, sizeof e.id, id.get());
        if (name) k_str_copy(e.name, sizeof e.name, name.get());
        if (desc) k_str_copy(e.description, sizeof e.description, desc.get());
    }
    s->count = read;
    s->open = 1;
    // These indices belonged to the previous offer and would point at unrelated entries in the new
    // one.
    s->selected = s->buy_index = s->bought_index = -1;
    s->close_req = 0;
    if (s->ctx) build(s);
    k_log(LOG_INFO, "%s: opened with %d %s", k.module, s->count, k.things);
    return 1;
}

// Closes the purchase that send_pending recorded in bought_index. When none is outstanding the
// index is -1 and no entry is marked.
template <class S> int handle_buy_ack(S *s, NETW_MSG *msg) {
    if (!s || !msg) return 0;
    const TrainerShopKind &k = kind_of<S>();
    const int ok = msg_take_int(msg, 0);
    const MsgText error = msg_take_str(msg);
    /* The answer concerns the entry the purchase named, wherever the selection has moved since. */
    if (ok) {
        if (valid(s, s->bought_index)) s->entries[s->bought_index].learned = 1;
    } else {
        k_log(LOG_INFO, "%s: buy failed: %s", k.module, error ? error.get() : "unknown");
        combat_hud_notice(error && *error ? error.get() : text(k, "buy_failed", "Can't learn that"));
    }
    s->bought_index = -1;
    // The list row and the details both depend on learned, so the window is rebuilt whole, at the
    // next event that is not a key press.
    s->rebuild = 1;
    return 1;
}

template <class S> int process_event(S *s, const ALLEGRO_EVENT *event) {
    if (!s || !event || !s->open) return 0;
    if (event->type == ALLEGRO_EVENT_KEY_DOWN) {
        if (event->keyboard.keycode == ALLEGRO_KEY_ESCAPE) s->close_req = 1;
        // While the shop is open each key press is consumed, not just Escape, so it does not reach
        // the handlers after this one.
        return 1;
    }
    if (s->rebuild) build(s);
    return 0;
}

// Builds and sends one message whose fields are the ints in the given order; an empty list sends
// the type alone. After the first failed add the rest are skipped, and the unsent message is
// deleted here.
inline bool send_ints(NETWORK *connection, int type, std::initializer_list<int> ints) {
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return false;
    bool ok = msg_begin(msg, type) == TRUE;
    for (int v : ints) ok = ok && add_int_to_msg(msg, v) == TRUE;
    if (!ok) {
        delete_msg(&msg);
        return false;
    }
    return msg_send(connection, &msg) == TRUE;
}

template <class S> void send_pending(S *s, NETWORK *connection) {
    if (!s || !connection) return;
    const TrainerShopKind &k = kind_of<S>();
    // The purchase goes before the close, so that a click on Buy followed at once by Close still
    // sends both in that order.
    if (s->buy_index >= 0) {
        if (send_ints(connection, k.msg_buy, {s->trainer_eid, s->buy_index})) {
            // Kept apart from buy_index, which is cleared at once, so the answer finds its entry
            // even after a new selection.
            s->bought_index = s->buy_index;
            k_log(LOG_INFO, "%s: buy of entry %d sent", k.module, s->buy_index);
        }
        // Cleared whether or not the send worked: a failed purchase is not repeated on the next
        // call, the player has to click again.
        s->buy_index = -1;
    }
    if (s->close_req) {
        send_ints(connection, k.msg_close, {});
        // The shop closes on this side without waiting for an answer, and also when the close
        // message could not be sent.
        s->open = 0;
        window_build_remove(s->ctx, &s->window);
        reset_ids(s);
        s->trainer_eid = 0;
        s->selected = -1;
        s->close_req = 0;
        k_log(LOG_INFO, "%s: closed", k.module);
    }
}

template <class S> void set_display_size(S *s, int width, int height) {
    if (!s) return;
    s->disp_w = width;
    s->disp_h = height;
    // The rebuild keeps the window where it stands; a closed shop just stores the size for the
    // next build's centring.
    if (s->open) build(s);
}

template <class S> void free_shop(S *s) {
    if (!s) return;
    // The window goes first, because its id and the context are lost when the record is cleared.
    // With ctx null afterwards, build and refresh_details do nothing.
    window_build_remove(s->ctx, &s->window);
    *s = S{};
    s->selected = s->buy_index = s->bought_index = -1;
    reset_ids(s);
}

}  // namespace trainer_shop

/* The public functions of a shop, <prefix>_init ... <prefix>_row_text, over its record type. */
#define TRAINER_SHOP_PUBLIC_FUNCTIONS(prefix, State)                                                                 \
    void prefix##_init(State *shop, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h) {                \
        trainer_shop::init(shop, ctx, font, disp_w, disp_h);                                                       \
    }                                                                                                              \
    int prefix##_handle_open(State *shop, NETW_MSG *msg) { return trainer_shop::handle_open(shop, msg); }          \
    int prefix##_handle_buy_ack(State *shop, NETW_MSG *msg) { return trainer_shop::handle_buy_ack(shop, msg); }    \
    int prefix##_process_event(State *shop, const ALLEGRO_EVENT *event) {                                          \
        return trainer_shop::process_event(shop, event);                                                           \
    }                                                                                                              \
    void prefix##_send_pending(State *shop, NETWORK *connection) { trainer_shop::send_pending(shop, connection); } \
    void prefix##_request_close(State *shop) {                                                                     \
        if (shop) shop->close_req = 1;                                                                             \
    }                                                                                                              \
    void prefix##_set_display_size(State *shop, int width, int height) {                                           \
        trainer_shop::set_display_size(shop, width, height);                                                       \
    }                                                                                                              \
    void prefix##_free(State *shop) { trainer_shop::free_shop(shop); }                                             \
    void prefix##_build(State *shop) { trainer_shop::build(shop); }                                                \
    void prefix##_refresh_details(State *shop) { trainer_shop::refresh_details(shop); }                            \
    void prefix##_row_text(const State *shop, int index, char *out, size_t size) {                                 \
        trainer_shop::row_text(shop, index, out, size);                                                            \
    }
