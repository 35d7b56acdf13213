/* The skillbook and the skill trainer's offer: see skillbook_ui.h. */
#include "skillbook_ui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "book_list.h"
#include "config.h"
#include "gui_persist.h"
#include "hotbar_assign.h"
#include "icon_cache.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "k_str_utils.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_read.h"
#include "msg_types.h"
#include "skill_def.h"
#include "window_build.h"

namespace {

// Draws the learned skills and a trainer's offer from one record that outlives both windows. Sync
// and offer messages fill the record and can build at once, while clicks that need a message sent
// or a window rebuilt leave a mark that the next skillbook_ui_process_event acts on. The selection
// is a position in the current tab's filtered list, which is computed again wherever it is needed
// instead of being stored. skillbook_ui_init must come first, because it puts -1 into the ids that
// the builders hand on for removal.
constexpr float kRowPitch = 36, kRowTop = 36, kIconX = 10, kIcon = 32, kRowX = 48, kRowW = 266;
constexpr float kScrollX = 324, kScrollW = 12, kScrollH = 282;
constexpr BookListLayout kList = {kRowTop, kRowPitch, kIconX, kIcon, kRowX, kRowW, kScrollX, kScrollW, kScrollH, 56, 320};
// The blocks below the list depend on its numbers: eight rows of 36 from 36 put the last row at 36
// + 7 * 36 = 288, and its 32-pixel icon ends at 320, just above kInfoY. A change to the pitch or
// the row count has to move these too.
constexpr float kInfoY = 322, kInfoW = 282, kInfoH = 80, kSelectY = 342, kNoticeY = 406, kSlotsY = 412;
constexpr float kTabW = 110, kTabH = 24;
// Any other skill_type is treated as active throughout this code.
constexpr int kSkillPassive = 1; /* SkillDef skill_type */
constexpr int kLearnSlot = -1;   /* MSG_SKILL_LEARN's third int */

// Forgets the ids without removing any widget, so the window must be removed or its id saved
// first. offer_window is left out because the offer lives independently of the book.
void reset_ids(SkillbookUiState *b) {
    b->window = b->scrollbar = -1;
    std::fill(std::begin(b->row_buttons), std::end(b->row_buttons), -1);
    std::fill(std::begin(b->slot_buttons), std::end(b->slot_buttons), -1);
}

// The strip belongs to the record and not to the window, so it has to be destroyed separately
// before each build and at teardown.
void free_tabs(SkillbookUiState *b) {
    if (b->tabs) k_gui_tab_destroy(&b->tabs);
}

// The teardown half of kLife. The strip goes while its window still exists, and the ids are
// cleared last because the removal needs the window's id.
void drop_book(SkillbookUiState *b) {
    free_tabs(b);
    window_build_remove(b->ctx, &b->window);
    reset_ids(b);
}

// The bitmap comes from the icon cache, and no caller here destroys it.
ALLEGRO_BITMAP *skill_icon(const char *id) {
    char path[ICON_CACHE_PATH_SIZE];
    icon_cache_path(path, sizeof path, "skills", nullptr, id);
    return icon_cache_get(path);
}

/* The defined skill of the selection, with its id; NULL when nothing valid is selected. */
const SkillDef *selected_skill(const SkillbookUiState *b, const char **id) {
    int list[KNOWN_SKILLS_MAX];
    const int m = skillbook_ui_filter(b, list);
    // Two steps lead to the id: with an active, a passive and another active skill known, the
    // Active tab's list is {0, 2}, so selected 1 means known entry 2. When the selection is out of
    // range *id is left untouched, which is why callers start it at nullptr.
    if (b->selected < 0 || b->selected >= m) return nullptr;
    *id = b->known.ids[list[b->selected]];
    return skill_def_find(*id);
}

void on_tab(int tab, void *user) {
    SkillbookUiState *b = static_cast<SkillbookUiState *>(user);
    // The tab already shown keeps its selection and scroll. This also stops k_gui_tab_select in
    // the build, which is given b->tab, from causing another rebuild should it report back.
    if (tab == b->tab) return;
    b->tab = tab;
    // Scroll and selection are positions in the old tab's list and mean nothing in the new one.
    b->scroll = 0;
    b->selected = -1;
    b->rebuild = 1;
}

void on_row(int widget, void *user) {
    SkillbookUiState *b = static_cast<SkillbookUiState *>(user);
    // Finds the visible row by its widget id and adds the scroll offset: with scroll 3, a click on
    // row 2 selects entry 5, and a second click on it sets -1 again. An id that matches no row
    // changes nothing.
    for (int i = 0; i < SKILLBOOK_UI_ROWS; ++i) {
        if (b->row_buttons[i] != widget) continue;
        const int index = b->scroll + i;
        b->selected = b->selected == index ? -1 : index;
        b->rebuild = 1;
        return;
    }
}

void on_slot(int widget, void *user) {
    SkillbookUiState *b = static_cast<SkillbookUiState *>(user);
    const char *id = nullptr;
    const SkillDef *d = b->hotbar ? selected_skill(b, &id) : nullptr;
    if (!d) return;
    // The build adds slot buttons for active skills only; this check at the time of the click
    // still keeps a passive skill off the hotbar and tells the player why if there is a chat.
    if (d->skill_type == kSkillPassive) {
        if (!b->chat) return;
        char line[SKILLBOOK_UI_LINE_SIZE];
        loc_format(line, sizeof line, "ui.skillbook_ui.passive_no_hotbar_fmt",
                   "Passive skills are always active \u2014 '%.40s' cannot be hotbarred.", d->name[0] ? d->name : id);
        chat_ui_add_system_line(b->chat, line);
        return;
    }
    const int slot = hotbar_assign_slot_of(b->slot_buttons, widget);
    if (slot < 0) return;
    hotbar_assign_toggle(b->hotbar, slot, HOTBAR_SKILL, id);
    // The highlight of a slot is drawn by the build, so the toggle becomes visible only through a
    // rebuild.
    b->rebuild = 1;
}

// A callback has no connection to send on, so it just marks the request. Two clicks before the
// next event pass therefore still send one message.
void on_learn(int, void *user) { static_cast<SkillbookUiState *>(user)->offer_state = SKILL_OFFER_LEARN; }

/* The window goes at the next event pass: a callback never removes the window it was called from. */
void on_decline(int, void *user) {
    SkillbookUiState *b = static_cast<SkillbookUiState *>(user);
    b->offer_state = SKILL_OFFER_NONE;
    if (b->ctx && b->offer_window >= 0) k_gui_close_window(b->ctx, b->offer_window);
}

void send_learn(NETWORK *connection, const char *id) {
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return;
    // The chain stops at the first failure, and the half-filled message is then deleted here. The
    // order of type, slot and id is the order in which the receiver has to read them.
    if (msg_begin(msg, MSG_SKILL_LEARN) != TRUE || add_int_to_msg(msg, kLearnSlot) != TRUE ||
        add_strdup_to_msg(msg, id) != TRUE) {
        delete_msg(&msg);
        return;
    }
    if (msg_send(connection, &msg) == TRUE) k_log(LOG_INFO, "skillbook_ui: learn '%s' sent", id);
}

void copy(char *dst, size_t size, const MsgText &src) {
    if (src) k_str_copy(dst, size, src.get()); /* reads no further than it keeps */
}

// Tells the window_build helpers which flag means open, how to build the book and how to drop it;
// toggling, resizing and freeing all go through this one record.
const WindowBuildLife<SkillbookUiState> kLife = {&SkillbookUiState::open, skillbook_ui_build, drop_book};

}  // namespace

int skillbook_ui_filter(const SkillbookUiState *b, int out[KNOWN_SKILLS_MAX]) {
    int m = 0;
    if (!b) return 0;
    // At most one entry is written per known id, and the loop is bounded by KNOWN_SKILLS_MAX, so
    // out cannot overflow.
    for (int i = 0; i < b->known.count && i < KNOWN_SKILLS_MAX; ++i) {
        const SkillDef *d = skill_def_find(b->known.ids[i]);
        if (!d) continue;
        const bool passive = d->skill_type == kSkillPassive;
        // Both sides must agree: on the Active tab the right side is false, so the skills that are
        // not passive match.
        if (passive == (b->tab == SKILLBOOK_TAB_PASSIVE)) out[m++] = i;
    }
    return m;
}

void skillbook_ui_info_text(const char *skill_id, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    const SkillDef *d = skill_def_find(skill_id);
    if (!d) return;
    // The precisions bound the strings so that the English text fits SKILLBOOK_UI_INFO_SIZE. A
    // modifier of 0.15 is shown as +0.15, and a cooldown of 1500 ms as 1.5s.
    if (d->skill_type == kSkillPassive)
        loc_format(out, size, "ui.skillbook_ui.info_passive_fmt", "%.40s\nPassive: %.20s %+0.2f\nLvl req: %d\n%.220s",
                   d->name, d->stat_modifier[0] ? d->stat_modifier : loc_get_or("ui.skillbook_ui.none", "(none)"),
                   static_cast<double>(d->modifier_value), d->required_level, d->description);
    else
        loc_format(out, size, "ui.skillbook_ui.info_active_fmt",
                   "%.40s\nStamina: %d | Cooldown: %.1fs\nLvl req: %d\n%.220s", d->name, d->stamina_cost,
                   d->cooldown_ms / 1000.0, d->required_level, d->description);
}

void skillbook_ui_init(SkillbookUiState *b, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h) {
    if (!b) return;
    *b = SkillbookUiState{};
    b->ctx = ctx;
    b->font = font;
    b->disp_w = disp_w;
    b->disp_h = disp_h;
    // The record was just zeroed, and 0 is a valid list index, so "none" has to be written as -1
    // explicitly. Zero does suit the tab (Active) and the offer state (none).
    b->selected = -1;
    b->offer_window = -1;
    known_skills_clear(&b->known);
    reset_ids(b);
}

// Call it after skillbook_ui_init, which clears the pointer; while it is null a click on a slot
// does nothing.
void skillbook_ui_set_hotbar(SkillbookUiState *b, HotbarState *hotbar) {
    if (b) b->hotbar = hotbar;
}

void skillbook_ui_set_chat(SkillbookUiState *b, ChatUiState *chat) {
    if (b) b->chat = chat;
}

void skillbook_ui_build(SkillbookUiState *b) {
    if (!b || !b->ctx) return;
    K_GUI_CTX *ctx = b->ctx;
    const float fs = static_cast<float>(g_client_config.font_size);
    // Starts from the centre of the display, for example (1280 - 340) * 0.5 = 470, as the place
    // for a book that has no earlier window to take it from.
    float x = static_cast<float>(b->disp_w - SKILLBOOK_UI_WIDTH) * 0.5f;
    float y = static_cast<float>(b->disp_h - SKILLBOOK_UI_HEIGHT) * 0.5f;
    client_gui_get_window_pos(ctx, b->window, &x, &y);
    // Saved before reset_ids overwrites it with -1; otherwise the replacement below would not know
    // which window to replace.
    const int old = b->window;
    free_tabs(b);
    reset_ids(b);
    b->window = k_gui_replace_window(ctx, old, loc_get_or("ui.win.skillbook", "Skillbook"), x, y, SKILLBOOK_UI_WIDTH,
                                     SKILLBOOK_UI_HEIGHT);
    // The ids are already -1 and the old strip is gone, so a failed build leaves no stale widget
    // ids behind.
    if (b->window < 0) {
        k_log(LOG_ERR, "skillbook_ui: cannot create the window");
        return;
    }
    const int win = b->window;
    b->tabs = k_gui_tab_create(ctx, win, 10, 4, kTabW, kTabH, on_tab, b);
    if (b->tabs) {
        // Added in the order of SkillbookTab, since on_tab stores the index it receives: Active is
        // 0, Passive is 1.
        k_gui_tab_add(b->tabs, loc_get_or("ui.skillbook_ui.tab_active", "Active"));
        k_gui_tab_add(b->tabs, loc_get_or("ui.skillbook_ui.tab_passive", "Passive"));
        k_gui_tab_select(b->tabs, b->tab);
    }
    int list[KNOWN_SKILLS_MAX];
    const int m = skillbook_ui_filter(b, list);
    const BookListTexts texts = {
        loc_get_or("ui.skillbook_ui.tip_skill_row",
                   "A skill you know. Select it for its detail and to put it on the hotbar."),
        b->tab == SKILLBOOK_TAB_PASSIVE ? loc_get_or("ui.skillbook_ui.no_passive", "No passive skills learned")
                                        : loc_get_or("ui.skillbook_ui.no_active", "No active skills learned"),
        loc_get_or("ui.skillbook_ui.tip_scroll", "Scroll through the skills you know.")};
    // The row lambda turns a position in the filtered list into a known id. It holds list, a local
    // array, by reference, so it must not be kept beyond this call.
    book_list_build(ctx, win, b, kList, texts, m,
                    [b, &list](int entry) {
                        const char *id = b->known.ids[list[entry]];
                        const SkillDef *d = skill_def_find(id);
                        return BookListRow{d ? d->name : id, skill_icon(id), true};
                    },
                    on_row);
    const char *id = nullptr;
    const SkillDef *d = selected_skill(b, &id);
    if (b->selected < 0 || b->selected >= m) {
        k_gui_add_label(ctx, win, loc_get_or("ui.skillbook_ui.select_skill", "Select a skill"), 10, kSelectY, 320,
                        fs + 4, K_GUI_ALIGN_CENTER);
    } else if (d) {
        char info[SKILLBOOK_UI_INFO_SIZE];
        skillbook_ui_info_text(id, info, sizeof info);
        k_gui_add_image(ctx, win, kIconX, kInfoY, kIcon, kIcon, skill_icon(id), 0);
        k_gui_add_label(ctx, win, info, kRowX, kInfoY, kInfoW, kInfoH, K_GUI_ALIGN_LEFT);
        if (d->skill_type == kSkillPassive) {
            k_gui_add_label(ctx, win,
                            loc_get_or("ui.skillbook_ui.passive_notice", "Passive \u2014 always active, can't be hotbarred."),
                            10, kNoticeY, 320, fs + 4, K_GUI_ALIGN_CENTER);
        } else {
            k_gui_add_label(ctx, win, loc_get_or("ui.skillbook_ui.assign_hotbar", "Assign to hotbar:"), 10, kNoticeY,
                            320, fs + 4, K_GUI_ALIGN_LEFT);
            // The label above starts at 406 and is fs + 4 high, so it ends at 410 + fs; placing
            // the buttons at 412 + fs keeps a gap of 2 at any font size.
            hotbar_assign_add_buttons(ctx, win, b->slot_buttons, kSlotsY + fs, b->hotbar, HOTBAR_SKILL, id, on_slot,
                                      b,
                                      loc_get_or("ui.skillbook_ui.tip_assign",
                                                 "Put the selected skill on this hotbar slot. A highlighted slot "
                                                 "already holds it."));
        }
    }
    // Building does not open the book: with open at 0 the new window is closed again at once.
    if (!b->open) k_gui_close_window(ctx, win);
}

void skillbook_ui_build_offer(SkillbookUiState *b) {
    if (!b || !b->ctx) return;
    K_GUI_CTX *ctx = b->ctx;
    const float fs = static_cast<float>(g_client_config.font_size);
    // The previous offer window goes first, so at most one exists, and the new one is centred
    // again even if the player had moved the old one.
    window_build_remove(ctx, &b->offer_window);
    b->offer_window = k_gui_add_window(ctx, loc_get_or("ui.win.skill_trainer", "Skill Trainer"),
                                       static_cast<float>(b->disp_w - SKILLBOOK_UI_OFFER_WIDTH) * 0.5f,
                                       static_cast<float>(b->disp_h - SKILLBOOK_UI_OFFER_HEIGHT) * 0.5f,
                                       SKILLBOOK_UI_OFFER_WIDTH, SKILLBOOK_UI_OFFER_HEIGHT);
    if (b->offer_window < 0) return;
    const int win = b->offer_window;
    k_gui_window_set_zorder(ctx, win, K_GUI_ZORDER_POPUP, 0);
    char text[SKILLBOOK_UI_LINE_SIZE];
    // An offer without a name is titled by its id.
    loc_format(text, sizeof text, "ui.skillbook_ui.learn_title_fmt", "Learn: %s",
               b->offer_name[0] ? b->offer_name : b->offer_id);
    k_gui_add_label(ctx, win, text, 10, 30, 400, 24, K_GUI_ALIGN_CENTER);
    k_gui_add_label(ctx, win, b->offer_desc, 10, 60, 400, 80, K_GUI_ALIGN_LEFT);
    if (!b->offer_passive)
        loc_format(text, sizeof text, "ui.skillbook_ui.meta_active_fmt", "Active | Required level %d", b->offer_level);
    else if (b->offer_modifier[0])
        loc_format(text, sizeof text, "ui.skillbook_ui.meta_passive_mod_fmt", "Passive (%s) | Required level %d",
                   b->offer_modifier, b->offer_level);
    else
        loc_format(text, sizeof text, "ui.skillbook_ui.meta_passive_fmt", "Passive | Required level %d", b->offer_level);
    k_gui_add_label(ctx, win, text, 10, 146, 400, fs + 4, K_GUI_ALIGN_LEFT);
    // The line above ends at 150 + fs, so the buttons at 158 + fs stay 8 below it whatever the
    // font size.
    const int learn = window_build_button(
        ctx, win, loc_get_or("ui.skillbook_ui.btn_learn", "Learn"), 40, fs + 158, 140, 30, K_GUI_SHAPE_ROUNDED,
        on_learn, b,
        loc_get_or("ui.skillbook_ui.tip_learn",
                   "Learn this skill. The cost is deducted and the skill is yours for good. [Enter]"));
    if (learn >= 0) k_gui_button_set_keycode(ctx, learn, ALLEGRO_KEY_ENTER, 0);
    window_build_button(ctx, win, loc_get_or("ui.skillbook_ui.btn_decline", "Decline"), 240, fs + 158, 140, 30,
                        K_GUI_SHAPE_ROUNDED, on_decline, b,
                        loc_get_or("ui.skillbook_ui.tip_decline", "Do not learn it. The trainer will offer again."));
}

void skillbook_ui_toggle(SkillbookUiState *b) {
    // The log line is written when the helper reports that the toggle opened the book.
    if (b && window_build_toggle(b, kLife)) k_log(LOG_INFO, "skillbook_ui: opened, %d skill(s)", b->known.count);
}

int skillbook_ui_process_event(SkillbookUiState *b, const ALLEGRO_EVENT *event, NETWORK *connection) {
    (void)event;
    if (!b) return 0;
    // The request is used up whether or not it could be sent: without a connection it is dropped
    // and not retried later. Setting NONE here lets the next line remove the window in the same
    // pass.
    if (b->offer_state == SKILL_OFFER_LEARN) {
        if (connection && b->offer_id[0]) send_learn(connection, b->offer_id);
        b->offer_state = SKILL_OFFER_NONE;
    }
    if (b->offer_state == SKILL_OFFER_NONE) window_build_remove(b->ctx, &b->offer_window);
    // Returning here leaves the rebuild flag set, so a change marked while an offer is shown is
    // drawn once the offer is gone.
    if (b->offer_state == SKILL_OFFER_SHOWN || !b->open || !b->ctx) return 0;
    if (window_build_follow_scroll(b->ctx, b->scrollbar, &b->scroll)) b->rebuild = 1;
    if (b->rebuild) {
        // Cleared before the build, so that a request made during the build would survive to the
        // next pass.
        b->rebuild = 0;
        skillbook_ui_build(b);
    }
    return 0;
}

void skillbook_ui_set_display_size(SkillbookUiState *b, int width, int height) {
    if (!b) return;
    // The book is resized first because the offer, which kLife does not cover, is centred by the
    // record's display size.
    window_build_resize(b, kLife, width, height);
    if (b->offer_state == SKILL_OFFER_SHOWN) skillbook_ui_build_offer(b);
}

void skillbook_ui_free(SkillbookUiState *b) {
    if (!b) return;
    window_build_free(b, kLife);
    window_build_remove(b->ctx, &b->offer_window);
    // Without this a later resize would find the offer still shown and build its window again.
    b->offer_state = SKILL_OFFER_NONE;
}

int skillbook_ui_handle_sync(SkillbookUiState *b, NETW_MSG *msg) {
    if (!b || !msg) return 0;
    const int n = msg_take_int(msg, 0);
    // The message carries the whole list, so it replaces what was known; a missing count reads as
    // 0 and empties the book.
    known_skills_clear(&b->known);
    for (int i = 0; i < n && i < KNOWN_SKILLS_MAX; ++i) {
        const MsgText id = msg_take_str(msg);
        // A message shorter than its count keeps the ids read so far.
        if (!id) break;
        known_skills_add(&b->known, id.get());
    }
    int list[KNOWN_SKILLS_MAX];
    // The new list may be shorter: with 4 entries left, a selection of 4 is past the end and is
    // dropped. A selection of -1 passes through unchanged.
    if (b->selected >= skillbook_ui_filter(b, list)) b->selected = -1;
    // A closed book is not built here; opening it builds it from the new list.
    if (b->open) skillbook_ui_build(b);
    k_log(LOG_DEBUG, "skillbook_ui: synced %d skills", b->known.count);
    return 1;
}

int skillbook_ui_handle_offer(SkillbookUiState *b, NETW_MSG *msg) {
    if (!b || !msg) return 0;
    // The declarators are initialised from left to right, so their order is the message's order:
    // level, passive, id, name, description, modifier. Rearranging them would misread the message.
    const int level = msg_take_int(msg, 0), passive = msg_take_int(msg, 0);
    const MsgText id = msg_take_str(msg), name = msg_take_str(msg), desc = msg_take_str(msg), mod = msg_take_str(msg);
    copy(b->offer_id, sizeof b->offer_id, id);
    copy(b->offer_name, sizeof b->offer_name, name);
    copy(b->offer_desc, sizeof b->offer_desc, desc);
    copy(b->offer_modifier, sizeof b->offer_modifier, mod);
    b->offer_level = level;
    b->offer_passive = passive ? 1 : 0;
    // One record holds the offer, so a new one takes the place of an offer still on screen.
    b->offer_state = SKILL_OFFER_SHOWN;
    skillbook_ui_build_offer(b);
    k_log(LOG_INFO, "skillbook_ui: trainer offers '%s'", b->offer_id);
    return 1;
}

int skillbook_ui_handle_learn_result(SkillbookUiState *b, NETW_MSG *msg) {
    if (!b || !msg) return 0;
    const int ok = msg_take_int(msg, 0);
    const MsgText id = msg_take_str(msg), reason = msg_take_str(msg);
    // The message counts as handled even when there is no chat to show the outcome in.
    if (!b->chat) return 1;
    char line[SKILLBOOK_UI_LINE_SIZE];
    // The known skills are not changed here; a learned skill enters the book with the next sync.
    if (ok) {
        const SkillDef *d = id ? skill_def_find(id.get()) : nullptr;
        loc_format(line, sizeof line, "ui.skillbook_ui.learned_fmt", "Learned skill: %s",
                   d && d->name[0] ? d->name : msg_text(id));
    } else {
        // The reason is looked up as a localization key; an absent or empty one falls back to
        // "unknown".
        loc_format(line, sizeof line, "ui.skillbook_ui.learn_failed_fmt", "Could not learn skill '%s': %s",
                   id ? id.get() : "?",
                   reason && *reason ? loc_get(reason.get()) : loc_get_or("ui.skillbook_ui.unknown", "unknown"));
    }
    chat_ui_add_system_line(b->chat, line);
    return 1;
}
