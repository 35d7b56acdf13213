/* The spellbook: see spellbook_ui.h. */
#include "spellbook_ui.h"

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
#include "loc_format.h"
#include "localization.h"
#include "msg_read.h"
#include "spell.h"
#include "window_build.h"

namespace {

// Shows the known spells as a scrolling list with details and hot-bar buttons for the selected
// one. A server sync fills the known list and the hot bar; clicks change the selection or a slot
// and raise the rebuild flag. The event pass then builds the whole window again from the record,
// so the record and not the widgets holds the state. Initialisation must come first, since zero is
// a valid selection and -1 marks none.
constexpr float kRowPitch = 36, kRowTop = 4, kIconX = 10, kIcon = 32, kRowX = 48, kRowW = 246;
// The columns stay clear of each other in the window's 320: the icon ends at 10 + 32 = 42, the row
// at 48 + 246 = 294 and the scrollbar at 304 + 12 = 316.
constexpr float kScrollX = 304, kScrollW = 12, kScrollH = 304;
constexpr BookListLayout kList = {kRowTop, kRowPitch, kIconX, kIcon, kRowX, kRowW, kScrollX, kScrollW, kScrollH, 24, 300};
constexpr float kInfoY = 312, kInfoW = 262, kInfoH = 60, kSelectY = 332, kAssignY = 376, kSlotsY = 382;

// Without this, a callback could match a widget id that belonged to the window just removed.
void reset_ids(SpellbookUiState *b) {
    b->window = b->scrollbar = -1;
    std::fill(std::begin(b->row_buttons), std::end(b->row_buttons), -1);
    std::fill(std::begin(b->slot_buttons), std::end(b->slot_buttons), -1);
}

ALLEGRO_BITMAP *spell_icon(const char *id) {
    char path[ICON_CACHE_PATH_SIZE];
    icon_cache_path(path, sizeof path, "spells", nullptr, id);
    return icon_cache_get(path);
}

// Finds the clicked row and adds the scroll: with scroll 3, the third button (i = 2) means spell
// 5. A click on the selected spell clears the selection. The build is left to the event pass, as
// it replaces the window that holds the clicked widget.
void on_row(int widget, void *user) {
    SpellbookUiState *b = static_cast<SpellbookUiState *>(user);
    for (int i = 0; i < SPELLBOOK_UI_ROWS; ++i) {
        if (b->row_buttons[i] != widget) continue;
        const int index = b->scroll + i;
        if (index >= b->known.count) return;
        b->selected = b->selected == index ? -1 : index;
        b->rebuild = 1;
        return;
    }
}

// The selection is checked again because it indexes the known ids directly. The rebuild brings the
// slot buttons in line with the changed hot bar.
void on_slot(int widget, void *user) {
    SpellbookUiState *b = static_cast<SpellbookUiState *>(user);
    if (!b->hotbar || b->selected < 0 || b->selected >= b->known.count) return;
    const int slot = hotbar_assign_slot_of(b->slot_buttons, widget);
    if (slot < 0) return;
    hotbar_assign_toggle(b->hotbar, slot, HOTBAR_SPELL, b->known.ids[b->selected]);
    b->rebuild = 1;
}

void close_book(SpellbookUiState *b) {
    window_build_remove(b->ctx, &b->window);
    reset_ids(b);
}

// Gives the shared window_build functions the open flag, the build and the close, so that toggle,
// resize and free work on the same three.
const WindowBuildLife<SpellbookUiState> kLife = {&SpellbookUiState::open, spellbook_ui_build, close_book};

}  // namespace

// Empties out before the lookup, so an unknown spell leaves "" and not the caller's old text.
void spellbook_ui_info_text(const char *spell_id, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    const SpellDef *d = spell_def_find(spell_id);
    if (!d) return;
    loc_format(out, size, "ui.spellbook_ui.info_fmt", "%s\nSchool: %s | Mana: %d\nDmg: %d-%d | Range: %.0f",
               d->display_name, spell_school_name(d->school), d->mana_cost, d->damage_min, d->damage_max,
               static_cast<double>(d->range));
}

void spellbook_ui_init(SpellbookUiState *b, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h) {
    if (!b) return;
    *b = SpellbookUiState{};
    // The reset above zeroes the whole record, so the members whose "none" is -1 are set
    // afterwards.
    b->ctx = ctx;
    b->font = font;
    b->disp_w = disp_w;
    b->disp_h = disp_h;
    b->selected = -1;
    known_spells_clear(&b->known);
    reset_ids(b);
}

void spellbook_ui_set_hotbar(SpellbookUiState *b, HotbarState *hotbar) {
    if (b) b->hotbar = hotbar;
}

void spellbook_ui_build(SpellbookUiState *b) {
    if (!b || !b->ctx) return;
    K_GUI_CTX *ctx = b->ctx;
    const float fs = static_cast<float>(g_client_config.font_size);
    // Centred by default: on a 1280 by 720 display x is (1280 - 320) / 2 = 480 and y is 120. Both
    // stand unless the position call below writes others, which is how a moved window can keep its
    // place across rebuilds.
    float x = static_cast<float>(b->disp_w - SPELLBOOK_UI_WIDTH) * 0.5f;
    float y = static_cast<float>(b->disp_h - SPELLBOOK_UI_HEIGHT) * 0.5f;
    client_gui_get_window_pos(ctx, b->window, &x, &y);
    // Saved before reset_ids sets the window to -1, since the replace call needs the old id.
    const int old = b->window;
    reset_ids(b);
    b->window = k_gui_replace_window(ctx, old, loc_get_or("ui.win.spellbook", "Spellbook"), x, y, SPELLBOOK_UI_WIDTH,
                                     SPELLBOOK_UI_HEIGHT);
    // After a failure every widget id is still -1, so the record names no widget.
    if (b->window < 0) {
        k_log(LOG_ERR, "spellbook_ui: cannot create the window");
        return;
    }
    const int win = b->window, n = b->known.count;
    const BookListTexts texts = {
        loc_get_or("ui.spellbook_ui.tip_spell_row",
                   "A spell you know. Select it for its cost and damage, and to put it on the hotbar."),
        loc_get_or("ui.spellbook_ui.no_spells", "No spells known"),
        loc_get_or("ui.spellbook_ui.tip_scroll", "Scroll through the spells you know.")};
    // The record itself is passed because its row buttons and scrollbar are not set anywhere else
    // in this build. A spell without a definition is listed by its raw id and without an icon.
    book_list_build(ctx, win, b, kList, texts, n,
                    [b](int entry) {
                        const char *id = b->known.ids[entry];
                        const SpellDef *d = spell_def_find(id);
                        return BookListRow{d ? d->display_name : id, d ? spell_icon(id) : nullptr, d != nullptr};
                    },
                    on_row);
    if (b->selected < 0 || b->selected >= n) {
        k_gui_add_label(ctx, win, loc_get_or("ui.spellbook_ui.select_spell", "Select a spell"), 10, kSelectY, 300,
                        fs + 4, K_GUI_ALIGN_CENTER);
    } else {
        const char *id = b->known.ids[b->selected];
        // Only the icon and the detail text need the definition; the slot buttons below need just
        // the id and are added either way.
        if (spell_def_find(id)) {
            char info[SPELLBOOK_UI_INFO_SIZE];
            spellbook_ui_info_text(id, info, sizeof info);
            k_gui_add_image(ctx, win, kIconX, kInfoY, kIcon, kIcon, spell_icon(id), 0);
            k_gui_add_label(ctx, win, info, kRowX, kInfoY, kInfoW, kInfoH, K_GUI_ALIGN_LEFT);
        }
        k_gui_add_label(ctx, win, loc_get_or("ui.spellbook_ui.assign_hotbar", "Assign to hotbar:"), 10, kAssignY, 300,
                        fs + 4, K_GUI_ALIGN_LEFT);
        // The font size moves the buttons down to clear the label above: at size 14 they start at
        // 396.
        hotbar_assign_add_buttons(ctx, win, b->slot_buttons, kSlotsY + fs, b->hotbar, HOTBAR_SPELL, id, on_slot, b,
                                  loc_get_or("ui.spellbook_ui.tip_assign",
                                             "Put the selected spell on this hotbar slot. A highlighted slot already "
                                             "holds it."));
    }
    // A build can be asked for while the book is closed; the new window must then not appear.
    if (!b->open) k_gui_close_window(ctx, win);
}

void spellbook_ui_toggle(SpellbookUiState *b) {
    if (b && window_build_toggle(b, kLife)) k_log(LOG_INFO, "spellbook_ui: opened, %d spell(s)", b->known.count);
}

int spellbook_ui_process_event(SpellbookUiState *b, const ALLEGRO_EVENT *event) {
    (void)event;
    if (!b || !b->open || !b->ctx) return 0;
    // Checked before the flag, so a moved scrollbar is redrawn in this same pass.
    if (window_build_follow_scroll(b->ctx, b->scrollbar, &b->scroll)) b->rebuild = 1;
    if (b->rebuild) {
        // Cleared before the build, so a request raised during it is kept for the next pass.
        b->rebuild = 0;
        spellbook_ui_build(b);
    }
    return 0;
}

void spellbook_ui_set_display_size(SpellbookUiState *b, int width, int height) {
    if (b) window_build_resize(b, kLife, width, height);
}

void spellbook_ui_free(SpellbookUiState *b) {
    if (b) window_build_free(b, kLife);
}

// The reading order is fixed by the message: the spell count, nine slot kinds, the spell ids, then
// the slot names, which hotbar_assign_sync takes from the same message.
int spellbook_ui_handle_sync(SpellbookUiState *b, NETW_MSG *msg) {
    if (!b || !msg) return 0;
    const int n = msg_take_int(msg, 0);
    int kinds[HOTBAR_SLOTS];
    // HOTBAR_EMPTY is the default for a kind that cannot be read.
    for (int &k : kinds) k = msg_take_int(msg, HOTBAR_EMPTY);
    known_spells_clear(&b->known);
    /* All n ids are read, those past the list's 20 dropped, so that the slot names come from the
       nine strings after them. */
    for (int i = 0; i < n; ++i) {
        const MsgText id = msg_take_str(msg);
        if (!id) break;
        if (i < KNOWN_SPELLS_MAX) known_spells_add(&b->known, id.get());
    }
    k_log(LOG_DEBUG, "spellbook sync: %d spells from server", n);
    hotbar_assign_sync(b->hotbar, kinds, msg);
    // The selection is an index, so a shorter list may leave it past the end: with 4 spells, a
    // selection of 5 becomes -1.
    if (b->selected >= b->known.count) b->selected = -1;
    // Built at once and not through the flag, as no widget callback is running here.
    if (b->open) spellbook_ui_build(b);
    k_log(LOG_DEBUG, "spellbook_ui: synced %d spells + hotbar", b->known.count);
    return 1;
}
