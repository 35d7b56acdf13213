/* The chat window: the record, the input strip and its log, the typed commands and the received
   lines. The NPC dialog's part of the record is in chat_ui_dialog.cpp. See chat_ui.h. */
#include "chat_ui.h"

#include <allegro5/allegro_primitives.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config.h"
#include "gui_persist.h"
#include "k_gui_dropmenu.h"
#include "k_gui_ops.h"
#include "k_gui_skins.h"
#include "k_gui_text.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "loc_format.h"
#include "localization.h"
#include "msg_read.h"
#include "msg_types.h"
#include "profile.h"
#include "state/entity_manager.h"
#include "ui_util.h"

namespace {

// Row height of the log when chat_ui_init gets no font; with one it is the font's line height plus
// 2.
constexpr int kNoFontLineHeight = 14;
// Below 600 the strip is 292 wide, which is also what 600 / 2 - 8 gives, so the width does not
// jump at the limit.
constexpr int kNarrowDisplay = 600, kNarrowWidth = 292;
// The field starts 2 right of the 70 wide menu, and the margin of 74 leaves another 2 free at the
// window's right edge.
constexpr float kStripX = 4, kMenuW = 70, kFieldX = 72, kFieldMargin = 74;
constexpr float kFlashThickness = 3, kTextInset = 4;
constexpr int kSpeechShown = 63; /* a label up to this many bytes is shown whole */

// How one channel looks: its name in the channel menu, the tag before its log lines and their
// colour.
struct ChannelLook {
    const char *picker; /* NULL: not offered */
    const char *tag;
    unsigned char r, g, b;
};
// Indexed by channel number, so the order of the rows matters: the menu hands out the same index
// as the channel to send on.
const ChannelLook kChannels[] = {
    {"Local", "[Local]", 255, 255, 255},     {"Zone", "[Zone]", 255, 255, 100},
    {"Global", "[Global]", 100, 255, 100},   {"Whisper", "[Whisper]", 255, 150, 200},
    {nullptr, "[System]", 180, 180, 180},
};
// Stands in for a channel number outside the table, which a received message may carry.
const ChannelLook kUnknownChannel = {nullptr, "[?]", 200, 200, 200};
// The menu offers the first four rows. A row counted here needs a picker name, as build and
// on_channel_pick use it unchecked.
constexpr int kPickerChannels = 4;

// Both ends are checked because chat_ui_handle_message stores the received channel number as it
// came.
const ChannelLook &look_of(int channel) {
    return channel >= 0 && channel < static_cast<int>(sizeof kChannels / sizeof kChannels[0]) ? kChannels[channel]
                                                                                              : kUnknownChannel;
}

int font_size() { return g_client_config.font_size; }

bool blank(char c) { return c == ' '; }

// Brightness of the strip's border tells whether the chat takes the keys: 200 while typing, 100
// otherwise. Without a window nothing happens.
void set_border(ChatUiState *chat, int grey) {
    if (K_GUI_WINDOW *win = k_gui_get_window(chat->ctx, chat->chat_window))
        win->theme.border_normal = al_map_rgb(grey, grey, grey);
}

/* The mask follows the field's text: a "/password " line is never drawn as typed. */
void update_mask(ChatUiState *chat) {
    // The field's id is -1 when build could not make it.
    if (!chat->ctx || chat->input_field < 0) return;
    const char *text = k_gui_textarea_get_text(chat->ctx, chat->input_field);
    k_gui_textarea_set_mask_char(chat->ctx, chat->input_field, chat_ui_input_is_secret(text) ? CHAT_UI_MASK_CHAR : 0);
}

/* Empties the field, leaving no copy of what was typed in its buffer. */
void empty_field(ChatUiState *chat) {
    if (!chat->ctx || chat->input_field < 0) return;
    k_gui_textarea_wipe(chat->ctx, chat->input_field);
    // The mask goes with the text it hid; otherwise the next ordinary line would start out masked.
    k_gui_textarea_set_mask_char(chat->ctx, chat->input_field, 0);
}

// Typing starts on an empty line. A caller that wants to keep or prefill the text must set the
// typing flag, focus and border itself, as chat_ui_start_tell does.
void start_typing(ChatUiState *chat) {
    empty_field(chat);
    chat->typing = 1;
    k_gui_set_focus(chat->ctx, chat->input_field);
    set_border(chat, 200);
}

// Leaves the field's text alone: Escape empties it beforehand, and Enter leaves that to
// chat_ui_run_command.
void stop_typing(ChatUiState *chat) {
    chat->typing = 0;
    k_gui_set_focus(chat->ctx, -1);
    set_border(chat, 100);
}

// Checked on each edit, so the mask comes on with the blank after "/password" and goes off again
// when that prefix is broken.
void on_input_edit(int, const char *, void *user) { update_mask(static_cast<ChatUiState *>(user)); }

// The value is the channel number that build gave the menu entry.
void on_channel_pick(int widget, int, int value, void *user) {
    ChatUiState *chat = static_cast<ChatUiState *>(user);
    chat->channel = value;
    if (value >= 0 && value < kPickerChannels) k_gui_dropmenu_set_label(chat->ctx, widget, kChannels[value].picker);
}

// A display 800 wide gives 392, one 500 wide gives 292.
float default_width(int disp_w) { return static_cast<float>(disp_w < kNarrowDisplay ? kNarrowWidth : disp_w / 2 - 8); }

// Makes the window and its widgets anew from the record. The place, width and text of an existing
// window carry over, and so do the channel, typing and visible fields, but all widget ids change.
void build(ChatUiState *chat) {
    if (!chat->ctx) return;
    const int fs = font_size();
    float w = default_width(chat->disp_w);
    // The strip is fs + 8 high and starts fs + 12 above the bottom, which leaves 4 below it: font
    // size 16 on a display 600 high gives y 572 and a bottom edge at 596.
    float x = kStripX, y = static_cast<float>(chat->disp_h - fs - 12);
    const float h = static_cast<float>(fs + 8);
    /* What was being typed survives a rebuild; a copy is wiped once it is back in the field. */
    char kept[CHAT_UI_INPUT_MAX + 1] = "";
    if (const K_GUI_WINDOW *old = k_gui_get_window(chat->ctx, chat->chat_window)) {
        x = old->x, y = old->y, w = old->w;
        // Copied before the window goes, since the text lives in the widget about to be removed.
        k_gui_copy_text(kept, sizeof kept, k_gui_textarea_get_text(chat->ctx, chat->input_field));
        // Wiped while its id is still valid; the text may be a password.
        if (chat->input_field >= 0) k_gui_textarea_wipe(chat->ctx, chat->input_field);
        k_gui_remove_window(chat->ctx, chat->chat_window);
    }
    // Cleared before anything is created, so that a failure below leaves no id of the removed
    // window behind.
    chat->chat_window = chat->input_field = chat->channel_menu = -1;
    chat->chat_window = k_gui_add_window(chat->ctx, "Chat Input", x, y, w, h);
    if (chat->chat_window < 0) {
        // This early return needs its own wipe, as the one at the end is not reached.
        OPENSSL_cleanse(kept, sizeof kept);
        k_log(LOG_ERR, "chat_ui: cannot create the chat window");
        return;
    }
    const int win = chat->chat_window;
    /* With the HUD panels, below every window the player opens: the log never covers one. */
    k_gui_window_set_zorder(chat->ctx, win, K_GUI_ZORDER_FIXED, 0);
    // The log is drawn from the window's callback although it lies above the strip, so it appears
    // together with the window.
    k_gui_window_set_content_draw_callback(chat->ctx, win, chat_ui_draw_cb, chat);
    k_gui_window_set_flags(chat->ctx, win, k_gui_window_get_flags(chat->ctx, win) | K_GUI_WFLAG_NO_TITLEBAR);
    if (K_GUI_WINDOW *wd = k_gui_get_window(chat->ctx, win)) {
        wd->theme.bg_normal = al_map_rgba(30, 30, 30, 200);
        wd->theme.border_normal = al_map_rgb(100, 100, 100);
        // A chat that was toggled off stays off through a rebuild.
        if (!chat->visible) wd->state &= ~K_GUI_WSTATE_OPEN;
    }
    // A channel the menu does not offer shows the first row's name; the channel itself is left as
    // it is.
    const int ch = chat->channel >= 0 && chat->channel < kPickerChannels ? chat->channel : 0;
    chat->channel_menu = k_gui_add_dropmenu(chat->ctx, win, kChannels[ch].picker, 0, 0, kMenuW, h, nullptr, chat);
    if (chat->channel_menu >= 0) {
        // The strip stands at the bottom of the display by default, so there is no room for a list
        // below it.
        k_gui_dropmenu_set_flags(chat->ctx, chat->channel_menu, K_GUI_DROPMENU_OPEN_UP);
        for (int i = 0; i < kPickerChannels; ++i)
            k_gui_dropmenu_add_entry(chat->ctx, chat->channel_menu, kChannels[i].picker, i, on_channel_pick, chat);
        k_gui_widget_set_tooltip(chat->ctx, chat->channel_menu,
                                 loc_get_or("ui.chat_ui.tip_channel",
                                            "Who hears you: Local is nearby, Zone is the whole map, Global is "
                                            "everyone, Whisper is one player."));
    }
    chat->input_field =
        k_gui_add_textarea(chat->ctx, win, kFieldX, 0, w - kFieldMargin, h, 0, CHAT_UI_INPUT_MAX, on_input_edit, chat);
    if (chat->input_field >= 0) {
        k_gui_textarea_set_placeholder(chat->ctx, chat->input_field,
                                       loc_get_or("ui.chat_ui.hint_input", "say something, or /help for commands"));
        k_gui_widget_set_tooltip(chat->ctx, chat->input_field,
                                 loc_get_or("ui.chat_ui.tip_input",
                                            "Type here and press Enter to send. A line starting with / is a command; "
                                            "/help lists them."));
        // The new field starts without a mask, so a kept "/password " line has to be masked again
        // before it is drawn.
        if (kept[0]) {
            k_gui_textarea_set_text(chat->ctx, chat->input_field, kept);
            update_mask(chat);
        }
        // Focus and border belonged to the removed widgets; the typing flag outlived them and
        // restores both.
        if (chat->typing) {
            k_gui_set_focus(chat->ctx, chat->input_field);
            set_border(chat, 200);
        }
    }
    // OPENSSL_cleanse is used because a plain memset on a buffer that is about to go out of scope
    // may be optimised away.
    OPENSSL_cleanse(kept, sizeof kept);
}

/* Appends a line to the ring and shows the newest. */
ChatLine &append(ChatUiState *chat) {
    // The head is the next slot to write. Once the ring is full it holds the oldest line, which is
    // overwritten here.
    ChatLine &line = chat->lines[chat->head];
    // Clears the slot, so callers may leave out the sender or target without showing those of the
    // overwritten line.
    line = ChatLine{};
    chat->head = (chat->head + 1) % CHAT_UI_HISTORY;
    if (chat->line_count < CHAT_UI_HISTORY) ++chat->line_count;
    // A scroll of 0 puts the newest line at the bottom; a reader who had scrolled back is returned
    // there.
    chat->scroll = 0;
    return line;
}

// How far the log scrolls back until its oldest line reaches the top row; 0 while every line fits.
int max_scroll(const ChatUiState *chat) { return std::max(0, chat->line_count - CHAT_UI_VISIBLE_LINES); }

void system_line(ChatUiState *chat, const char *key, const char *english) {
    chat_ui_add_system_line(chat, loc_get_or(key, english));
}

/* The chat window's rectangle, or where it would stand. */
void strip_rect(const ChatUiState *chat, float *x, float *y, float *w) {
    if (const K_GUI_WINDOW *win = k_gui_get_window(chat->ctx, chat->chat_window)) {
        *x = win->x, *y = win->y, *w = win->w;
        return;
    }
    *x = kStripX;
    *y = static_cast<float>(chat->disp_h - font_size() - 12);
    *w = static_cast<float>(chat->disp_w / 2);
}

/* A word: the bytes from p up to the next blank or the end, at most limit of them. */
const char *take_word(const char *p, size_t limit, char *out, size_t size) {
    // The limit bounds what is consumed and the size what is copied. A blank or the end at p gives
    // an empty word, which callers test for. The size must be at least 1.
    size_t n = 0;
    while (p[n] && !blank(p[n]) && n < limit) ++n;
    const size_t k = std::min(n, size - 1);
    memcpy(out, p, k);
    out[k] = '\0';
    return p + n;
}

const char *skip_blanks(const char *p) {
    while (blank(*p)) ++p;
    return p;
}

// The target is an empty string except for a whisper, so the message has the same two strings on
// every channel.
void send_chat(NETWORK *netw, int channel, const char *text, const char *target) {
    const int ints[] = {channel};
    const char *strs[] = {text, target};
    msg_send_request(netw, MSG_CHAT, 1, ints, 1, strs, 2, 0);
}

void send_name(NETWORK *netw, int type, const char *name) {
    const char *strs[] = {name};
    msg_send_request(netw, type, 1, nullptr, 0, strs, 1, 0);
}

// Splits the rest at its first blank: "/tell Ann hi there" leaves "Ann" as the name and "hi
// there", blanks included, as the message.
void run_whisper(ChatUiState *chat, NETWORK *netw, const char *rest) {
    char name[CHAT_UI_NAME_SIZE];
    const char *p = skip_blanks(take_word(rest, CHAT_UI_NAME_SIZE - 1, name, sizeof name));
    // A name without a message, or no name, is answered here and nothing is sent.
    if (name[0] && *p)
        send_chat(netw, CHAT_WHISPER, p, name);
    else
        system_line(chat, "ui.chat.usage_tell", "Usage: /tell <name> <message>");
}

// Serves /block and /unblock. Unlike a whisper's, the name runs to the end of the line, so "/block
// Old Tom" sends "Old Tom".
void run_block(ChatUiState *chat, NETWORK *netw, const char *rest, int type, const char *key, const char *usage) {
    const char *name = skip_blanks(rest);
    if (*name)
        send_name(netw, type, name);
    else
        system_line(chat, key, usage);
}

void run_password(ChatUiState *chat, NETWORK *netw, const char *rest) {
    // One byte more than the limit given to take_word, so no consumed byte is lost to the
    // terminator.
    char current[CHAT_UI_PASSWORD_WORD + 1], fresh[CHAT_UI_PASSWORD_WORD + 1];
    const char *p = take_word(skip_blanks(rest), CHAT_UI_PASSWORD_WORD, current, sizeof current);
    // Reads on from where the first word ended; anything after the second word is ignored.
    take_word(skip_blanks(p), CHAT_UI_PASSWORD_WORD, fresh, sizeof fresh);
    if (current[0] && fresh[0]) {
        const char *strs[] = {current, fresh};
        msg_send_request(netw, MSG_PASSWORD_CHANGE, 1, nullptr, 0, strs, 2, 1);
    } else {
        // The usage line repeats nothing that was typed: system lines also go to the program's
        // log, where a password must not appear.
        system_line(chat, "ui.chat.usage_password", "Usage: /password <current> <new>");
    }
    // Done on both paths, once the request call has returned and no longer needs the words.
    OPENSSL_cleanse(current, sizeof current);
    OPENSSL_cleanse(fresh, sizeof fresh);
}

// Prints the list last received by chat_ui_handle_blocklist, without asking the server. Each name
// takes a log line, so a long list pushes older chat out.
void list_blocked(ChatUiState *chat) {
    if (chat->blocked_count <= 0) {
        system_line(chat, "ui.chat.blocklist_empty", "Block list: (empty)");
        return;
    }
    char line[64];
    snprintf(line, sizeof line, "Block list (%d):", chat->blocked_count);
    chat_ui_add_system_line(chat, line);
    for (int i = 0; i < chat->blocked_count; ++i) {
        // Four bytes of lead and the name with its terminator fit within the 8 spare bytes.
        char row[CHAT_UI_NAME_SIZE + 8];
        snprintf(row, sizeof row, "  - %s", chat->blocked[i]);
        chat_ui_add_system_line(chat, row);
    }
}

/* The line as typed: a command, or chat on the selected channel. */
void run_line(ChatUiState *chat, NETWORK *netw, const char *line) {
    struct Said {
        const char *prefix;
        int channel;
    };
    // The blank belongs to the prefix, so "/sayhello" is not taken for "/say".
    static const Said kSaid[] = {{"/say ", CHAT_LOCAL}, {"/yell ", CHAT_ZONE}, {"/global ", CHAT_GLOBAL}};
    for (const Said &s : kSaid) {
        const size_t n = strlen(s.prefix);
        // There must be text after the prefix: "/yell hi" sends "hi" to the zone, while "/yell "
        // alone falls through to the unknown command line.
        if (chat_ui_prefix_match(line, s.prefix) && line[n]) {
            send_chat(netw, s.channel, line + n, "");
            return;
        }
    }
    // The order is free: with its closing blank, "/w " cannot match the start of "/whisper ".
    for (const char *prefix : {"/whisper ", "/tell ", "/w ", "/t "}) {
        if (chat_ui_prefix_match(line, prefix)) {
            run_whisper(chat, netw, line + strlen(prefix));
            return;
        }
    }
    // "/blocklist" does not match here, as it has an l where the prefix has its blank. The 7 is
    // the length of the prefix and must change with it.
    if (chat_ui_prefix_match(line, "/block ")) {
        run_block(chat, netw, line + 7, MSG_BLOCK, "ui.chat.usage_block", "Usage: /block <name>");
        return;
    }
    if (chat_ui_prefix_match(line, "/unblock ")) {
        run_block(chat, netw, line + 9, MSG_UNBLOCK, "ui.chat.usage_unblock", "Usage: /unblock <name>");
        return;
    }
    if (chat_ui_prefix_match(line, "/password ")) {
        run_password(chat, netw, line + 10);
        return;
    }
    // Ten matched characters guarantee that line[10] exists, at least as the terminator.
    // "/blocklists" is refused, while words after a blank are ignored.
    if (chat_ui_prefix_match(line, "/blocklist") && (line[10] == '\0' || blank(line[10]))) {
        list_blocked(chat);
        return;
    }
    // Stops a mistyped command from going out as chat: "/pasword old new" stays on this machine.
    if (line[0] == '/') {
        system_line(chat, "ui.chat.unknown_command",
                    "Unknown command. Available: /say, /yell, /global, /tell, /t, /whisper, /w, /block, /unblock, "
                    "/blocklist, /password");
        return;
    }
    send_chat(netw, chat->channel, line, "");
}

}  // namespace

/* ------------------------------------------------------------------ life and layout */

void chat_ui_init(ChatUiState *chat, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h) {
    __k_assert(chat, return);
    *chat = ChatUiState{};
    chat->ctx = ctx;
    chat->font = font;
    chat->disp_w = disp_w;
    chat->disp_h = disp_h;
    chat->line_height = font ? al_get_font_line_height(font) + 2 : kNoFontLineHeight;
    chat->channel = CHAT_LOCAL;
    // All ids start at -1, as the zero fill would leave 0, which the checks for >= 0 take for a
    // real widget.
    chat->choice_click = chat->chat_window = chat->input_field = chat->channel_menu = -1;
    chat->dialog_window = -1;
    for (int &id : chat->choice_buttons) id = -1;
    // Set before build, which would otherwise create the window closed.
    chat->visible = 1;
    build(chat);
}

// The name is compared with a line's sender in chat_ui_row_text to recognise the player's own
// whispers.
void chat_ui_set_player_name(ChatUiState *chat, const char *name) {
    if (chat) k_gui_copy_text(chat->own_name, sizeof chat->own_name, name);
}

// Flips the open flag and leaves the window, its text and the log alone. Without a window the
// choice is still kept for the next build.
void chat_ui_toggle(ChatUiState *chat) {
    if (!chat) return;
    chat->visible = !chat->visible;
    if (K_GUI_WINDOW *win = k_gui_get_window(chat->ctx, chat->chat_window)) {
        if (chat->visible)
            win->state |= K_GUI_WSTATE_OPEN;
        else
            win->state &= ~K_GUI_WSTATE_OPEN;
    }
}

void chat_ui_update_layout(ChatUiState *chat) {
    if (!chat || !chat->font || !chat->ctx || !chat->visible) return;
    if (K_GUI_WINDOW *win = k_gui_get_window(chat->ctx, chat->chat_window)) {
        const float h = static_cast<float>(font_size() + 8);
        // Follows a font size changed in the settings without a rebuild.
        if (win->h != h) win->h = h;
        if (win->w > static_cast<float>(chat->disp_w)) win->w = static_cast<float>(chat->disp_w);
    }
    if (!chat->dialog_open) return;
    if (K_GUI_WINDOW *dlg = k_gui_get_window(chat->ctx, chat->dialog_window)) {
        dlg->w = CHAT_UI_DIALOG_W;
        // A dialog that fits keeps its height; one taller than the display is cut to the display
        // less the margin.
        if (dlg->h > static_cast<float>(chat->disp_h)) dlg->h = static_cast<float>(chat->disp_h - CHAT_UI_DIALOG_MARGIN_H);
    }
}

// Moves and resizes the existing window first and rebuilds it after, because build takes place and
// width from the window it finds.
void chat_ui_set_display_size(ChatUiState *chat, int w, int h) {
    if (!chat) return;
    // The old size is saved before it is overwritten: both the rescaling and the width test
    // compare against it.
    const int old_w = chat->disp_w, old_h = chat->disp_h, fs = font_size();
    chat->disp_w = w;
    chat->disp_h = h;
    if (!chat->ctx) return;
    // Gets the default place on the old and on the new display, worked out as in build.
    client_gui_rescale_window(chat->ctx, chat->chat_window, kStripX, static_cast<float>(old_h - fs - 12), kStripX,
                              static_cast<float>(h - fs - 12), old_w, old_h, w, h);
    /* A panel of the old display's default width takes the new one's; one the player sized keeps
       its width. */
    if (K_GUI_WINDOW *win = k_gui_get_window(chat->ctx, chat->chat_window))
        if (fabsf(win->w - default_width(old_w)) <= 0.5f) win->w = default_width(w);
    // With the width settled, 392 on a display 800 wide becomes 504 on one 1024 wide, and the
    // widgets are laid out to match.
    build(chat);
    if (chat->dialog_open) chat_ui_rebuild_dialog(chat);
}

// Removes the windows but not the GUI context or the font. The ids end at -1, so a second call
// removes nothing.
void chat_ui_free(ChatUiState *chat) {
    if (!chat || !chat->ctx) return;
    if (chat->dialog_window >= 0) k_gui_remove_window(chat->ctx, chat->dialog_window);
    // Comes before the window's removal, which takes the field and its id away.
    if (chat->input_field >= 0) k_gui_textarea_wipe(chat->ctx, chat->input_field);
    if (chat->chat_window >= 0) k_gui_remove_window(chat->ctx, chat->chat_window);
    chat->dialog_window = chat->chat_window = chat->input_field = chat->channel_menu = -1;
    for (int &id : chat->choice_buttons) id = -1;
    chat->dialog_open = 0;
}

/* ------------------------------------------------------------------ events */

int chat_ui_has_focus(const ChatUiState *chat) { return chat && (chat->typing || chat->dialog_open); }

// Returns 1 when the event is used up here. The dialog is asked first, then keys are handled by
// the typing flag, and mouse events by the strip's rectangle.
int chat_ui_process_event(ChatUiState *chat, const ALLEGRO_EVENT *event, NETWORK *netw) {
    if (!chat || !event) return 0;
    if (chat_ui_dialog_process_event(chat, event, netw)) return 1;
    const int type = static_cast<int>(event->type);
    if (type == ALLEGRO_EVENT_KEY_DOWN || type == ALLEGRO_EVENT_KEY_CHAR) {
        const int k = event->keyboard.keycode;
        const bool enter = k == ALLEGRO_KEY_ENTER || k == ALLEGRO_KEY_PAD_ENTER;
        if (chat->typing) {
            // One press gives a KEY_DOWN and then a KEY_CHAR. Acting on the second alone keeps one
            // Enter from being handled twice.
            if (type == ALLEGRO_EVENT_KEY_CHAR) {
                if (k == ALLEGRO_KEY_ESCAPE) {
                    // Emptied before typing ends, so that an abandoned line does not stay in the
                    // field.
                    empty_field(chat);
                    stop_typing(chat);
                } else if (enter) {
                    // Enter on an empty line sends nothing and just leaves typing.
                    if (chat->ctx && k_gui_textarea_get_length(chat->ctx, chat->input_field) > 0)
                        chat_ui_run_command(chat, netw);
                    stop_typing(chat);
                }
            }
            // Every key press is used up while typing, so letters do not also act as game keys.
            return 1;
        }
        if (type == ALLEGRO_EVENT_KEY_CHAR && enter && chat->ctx) {
            start_typing(chat);
            return 1;
        }
        return 0;
    }
    // The release of the Enter that ended typing passes on, since the flag was cleared at the
    // press.
    if (type == ALLEGRO_EVENT_KEY_UP) return chat->typing ? 1 : 0;
    float x, y, w;
    // The rectangle and pointer position are used for the two mouse event types tested below.
    strip_rect(chat, &x, &y, &w);
    const float px = static_cast<float>(event->mouse.x), py = static_cast<float>(event->mouse.y);
    /* The strip and its log lie below the windows: a click or a wheel on a window drawn over them is
       that window's. */
    if ((type == ALLEGRO_EVENT_MOUSE_AXES || type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) && chat->ctx &&
        ui_util_covered_by_window_above(chat->ctx, chat->chat_window, px, py))
        return 0;
    if (type == ALLEGRO_EVENT_MOUSE_AXES && event->mouse.dz != 0) {
        // The same top edge as in chat_ui_draw_cb; the two must change together or the wheel area
        // no longer matches the drawn log.
        const float top = y - static_cast<float>(CHAT_UI_VISIBLE_LINES * chat->line_height + 8);
        if (py >= top && py <= y && px >= x && px <= x + w) {
            // A positive dz goes back to older lines, and the clamp stops at the oldest and the
            // newest.
            chat->scroll = std::clamp(chat->scroll + event->mouse.dz, 0, max_scroll(chat));
            return 1;
        }
        return 0;
    }
    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && event->mouse.button == 1) {
        if (py >= y && py <= y + static_cast<float>(font_size() + 8) && px >= x && px <= x + w) {
            // A click while already typing is used up but does not restart, as start_typing would
            // empty the line.
            if (!chat->typing && chat->ctx) start_typing(chat);
            return 1;
        }
    }
    return 0;
}

// Mirrors how run_whisper reads a name: up to the first blank and at most CHAT_UI_NAME_SIZE - 1
// bytes. A name that fails could not be addressed by the line chat_ui_start_tell prefills.
int chat_ui_tell_name_ok(const char *name) {
    return name && !strchr(name, ' ') && strlen(name) < CHAT_UI_NAME_SIZE ? 1 : 0;
}

void chat_ui_start_tell(ChatUiState *chat, const char *name) {
    if (!chat || !chat->ctx || !name || chat->input_field < 0) return;
    if (!chat_ui_tell_name_ok(name)) {
        char text[CHAT_UI_TEXT_SIZE];
        loc_format(text, sizeof text, "ui.chat.whisper_unaddressable",
                   "Cannot whisper to \"%s\": a whisper reaches a name of one word (no blank) of at most %d bytes.",
                   name, CHAT_UI_NAME_SIZE - 1);
        chat_ui_add_system_line(chat, text);
        k_log(LOG_NOTICE, "chat_ui: no whisper to '%s': the chat cannot address that name", name);
        return;
    }
    char text[CHAT_UI_TELL_PREFILL + 1];
    // The closing blank ends the name, so what the player types next is the message.
    snprintf(text, sizeof text, "/tell %s ", name);
    k_gui_textarea_set_text(chat->ctx, chat->input_field, text);
    // The prefill replaces whatever was in the field, so a mask left from a "/password " line has
    // to be dropped.
    update_mask(chat);
    // Sets the typing state by hand, as start_typing would empty the prefilled field.
    chat->typing = 1;
    k_gui_set_focus(chat->ctx, chat->input_field);
    set_border(chat, 200);
    k_log(LOG_INFO, "chat_ui: the input holds a whisper to %s", name);
}

// Lowers A to Z in the line but not in the prefix, so prefixes must be written in lower case:
// "/TELL bob" matches "/tell ".
int chat_ui_prefix_match(const char *line, const char *prefix) {
    if (!line || !prefix) return 0;
    for (; *prefix; ++line, ++prefix) {
        const char c = *line >= 'A' && *line <= 'Z' ? static_cast<char>(*line - 'A' + 'a') : *line;
        // A line shorter than the prefix ends here too, as its terminator differs from the
        // prefix's next character; nothing past the end is read.
        if (c != *prefix) return 0;
    }
    return 1;
}

// The same test as in run_line, so a line that would run as the password command is also one that
// is masked.
int chat_ui_input_is_secret(const char *text) { return chat_ui_prefix_match(text, "/password "); }

// Runs the field's text from a local copy and then empties the field. Without a connection it
// returns at once and the text stays.
void chat_ui_run_command(ChatUiState *chat, NETWORK *netw) {
    if (!chat || !netw || !chat->ctx) return;
    char line[CHAT_UI_INPUT_MAX + 1];
    k_gui_copy_text(line, sizeof line, k_gui_textarea_get_text(chat->ctx, chat->input_field));
    if (line[0]) {
        run_line(chat, netw, line);
        empty_field(chat);
    }
    // The copy may hold passwords, so it is wiped whether or not a command ran.
    OPENSSL_cleanse(line, sizeof line);
}

// Shows the text as given, cut to the line's buffer, and writes it to the program's log as well,
// so it must not carry a secret. The sender stays empty, which gives a row without a name.
void chat_ui_add_system_line(ChatUiState *chat, const char *text) {
    if (!chat) return;
    ChatLine &line = append(chat);
    line.channel = CHAT_SYSTEM;
    k_gui_copy_text(line.text, sizeof line.text, text);
    k_log(LOG_INFO, "chat: [System] %s", line.text);
}

/* ------------------------------------------------------------------ messages */

void chat_ui_speech_text(const char *text, char *out, size_t size) {
    if (!out || size == 0) return;
    const char *t = text ? text : "";
    if (strlen(t) <= kSpeechShown) {
        k_gui_copy_text(out, size, t);
        return;
    }
    // The last 4 bytes are kept for the dots and the terminator: a buffer of 64 takes at most 60
    // bytes of text. With 4 bytes or fewer no text is copied.
    const size_t n = std::min(k_gui_utf8_cut(t, CHAT_UI_SPEECH_CUT), size > 4 ? size - 4 : 0);
    memcpy(out, t, n);
    snprintf(out + n, size - n, "...");
}

void chat_ui_handle_message(ChatUiState *chat, NETW_MSG *msg) {
    if (!chat || !msg) return;
    // The fields are taken in the order they have in the message, so these reads must not be
    // reordered.
    const int channel = msg_take_int(msg, CHAT_LOCAL);
    const int eid = msg_take_int(msg, -1);
    const MsgText sender = msg_take_str(msg), text = msg_take_str(msg), target = msg_take_str(msg);
    const char *from = msg_text(sender);
    // System lines and lines without a sender skip the block list. Names are compared exactly,
    // case included.
    if (from[0] && channel != CHAT_SYSTEM) {
        for (int i = 0; i < chat->blocked_count; ++i)
            if (strcmp(from, chat->blocked[i]) == 0) return;
    }
    // Reached after the block check, so a blocked sender leaves no log line, flash or speech.
    ChatLine &line = append(chat);
    line.channel = channel;
    k_gui_copy_text(line.sender, sizeof line.sender, from);
    // A system message's text is looked up through loc_get, while what players typed is shown as
    // it came.
    k_gui_copy_text(line.text, sizeof line.text, channel == CHAT_SYSTEM ? (text ? loc_get(text.get()) : "") : msg_text(text));
    if (target && target.get()[0]) k_gui_copy_text(line.target, sizeof line.target, target.get());
    const double now = k_gui_now();
    if (channel == CHAT_WHISPER && text && text.get()[0]) chat->whisper_flash_until = now + CHAT_UI_WHISPER_FLASH_SEC;
    /* A Local line is also said over its sender. */
    if (channel == CHAT_LOCAL && eid >= 0) {
        // The speaker may not be among the known entities; the line then appears in the log alone.
        if (ClientEntity *e = entity_manager_get(eid)) {
            chat_ui_speech_text(msg_text(text), e->chat_text, sizeof e->chat_text);
            e->chat_time = now;
        }
    }
}

// Replaces the whole list with the received one. A negative count empties it.
void chat_ui_handle_blocklist(ChatUiState *chat, NETW_MSG *msg) {
    if (!chat || !msg) return;
    const int n = msg_take_int(msg, 0);
    if (n < 0) {
        chat->blocked_count = 0;
        return;
    }
    // Names beyond the table's size are left unread and so are not blocked here.
    chat->blocked_count = std::min(n, CHAT_UI_BLOCKED_MAX);
    for (int i = 0; i < chat->blocked_count; ++i) {
        const MsgText name = msg_take_str(msg);
        k_gui_copy_text(chat->blocked[i], sizeof chat->blocked[i], msg_text(name));
    }
}

/* ------------------------------------------------------------------ the log */

void chat_ui_row_text(const ChatUiState *chat, int row, char *out, size_t size, ALLEGRO_COLOR *color) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!chat) return;
    // Counts lines from the oldest as 0. Unscrolled, the bottom row gives line_count - 1, the
    // newest; each scroll step moves one line back.
    const int k = chat->line_count + row - chat->scroll - CHAT_UI_VISIBLE_LINES;
    // With fewer lines than rows the upper rows come out negative and stay empty.
    if (k < 0 || k >= chat->line_count) return;
    const int slot = chat->line_count > CHAT_UI_HISTORY - 1 ? (k + chat->head) % CHAT_UI_HISTORY : k;
    const ChatLine &line = chat->lines[slot];
    const ChannelLook &look = look_of(line.channel);
    if (color) *color = al_map_rgb(look.r, look.g, look.b);
    // The player's own whisper also names its receiver, as in "[Whisper] Ann -> Bob: hi"; one
    // received shows just the sender.
    if (line.channel == CHAT_WHISPER && chat->own_name[0] && strcmp(line.sender, chat->own_name) == 0 && line.target[0])
        snprintf(out, size, "%s %s -> %s: %s", look.tag, line.sender, line.target, line.text);
    else if (line.sender[0])
        snprintf(out, size, "%s %s: %s", look.tag, line.sender, line.text);
    else
        snprintf(out, size, "%s %s", look.tag, line.text);
}

void chat_ui_draw_cb(int window_id, void *user) {
    ChatUiState *chat = static_cast<ChatUiState *>(user);
    if (!chat || !chat->font || !chat->ctx || !chat->visible) return;
    const K_GUI_WINDOW *win = k_gui_get_window(chat->ctx, window_id);
    if (!win) return;
    const float x = win->x, y = win->y, w = win->w, lh = static_cast<float>(chat->line_height);
    // The 8 is the text inset of 4 above the first row and below the last.
    const float top = y - (CHAT_UI_VISIBLE_LINES * lh + 8);
    ++g_draw_calls;
    al_draw_filled_rectangle(x, top, x + w, y, al_map_rgba(0, 0, 0, 160));
    const double now = k_gui_now();
    if (chat->whisper_flash_until > now) {
        // Fades from 1 to 0 over the flash. Colour and alpha are both scaled, as Allegro's default
        // blending expects premultiplied colours: at half time the values are 0.5, 0.3, 0.45 and
        // 0.45.
        const float m = static_cast<float>(std::min(1.0, (chat->whisper_flash_until - now) / CHAT_UI_WHISPER_FLASH_SEC));
        ++g_draw_calls;
        al_draw_rectangle(x + 1, top + 1, x + w - 1, y - 1, al_map_rgba_f(m, 0.6f * m, 0.9f * m, 0.9f * m),
                          kFlashThickness);
    }
    /* Newest at the bottom; a line wider than the panel goes on in the rows above its end, and the
       oldest rows give way. */
    const float room = w - 2 * kTextInset;
    // Rows still unfilled, counted from the top; the next line ends in row free_rows - 1.
    int free_rows = CHAT_UI_VISIBLE_LINES;
    for (int i = CHAT_UI_VISIBLE_LINES - 1; i >= 0 && free_rows > 0; --i) {
        // The wrapped copy is half as large again, leaving room for line breaks.
        char text[CHAT_UI_LINE_FORMAT_SIZE], wrapped[CHAT_UI_LINE_FORMAT_SIZE + CHAT_UI_LINE_FORMAT_SIZE / 2];
        ALLEGRO_COLOR color = al_map_rgb(255, 255, 255);
        chat_ui_row_text(chat, i, text, sizeof text, &color);
        if (!text[0]) {
            // An empty row still uses up its place, so the lines around it keep their position.
            --free_rows;
            continue;
        }
        const int n = ui_util_wrap(chat->font, text, room, wrapped, sizeof wrapped);
        const char *part = wrapped;
        for (int j = 0; j < n; ++j) {
            const char *next = strchr(part, '\n');
            // With 3 rows free and a line of 5 parts the rows run from -2 to 2: the first two
            // parts are skipped and its end stays visible.
            const int row = free_rows - n + j;
            if (row >= 0) {
                ++g_draw_calls;
                _draw_text_n(chat->font, color, x + kTextInset, top + kTextInset + static_cast<float>(row) * lh, 0,
                               part, next ? static_cast<size_t>(next - part) : strlen(part));
            }
            if (!next) break;
            part = next + 1;
        }
        // May fall below 0, which ends the loop; older lines are then not formatted at all.
        free_rows -= n;
    }
    char count[CHAT_UI_COUNT_SIZE];
    // Drawn last, as the counter covers the lower right corner of the log.
    const int full = chat_ui_input_count(chat, count, sizeof count);
    if (count[0]) {
        const float cw = _text_width(chat->font, count), cx = x + w - kTextInset - cw, cy = y - lh - kTextInset;
        g_draw_calls += 2;
        // Nearly opaque, so that log text underneath does not show through the count.
        al_draw_filled_rectangle(cx - kTextInset, cy - 1, x + w, y, al_map_rgba(0, 0, 0, 220));
        _draw_text(chat->font, full ? al_map_rgb(255, 120, 90) : al_map_rgb(200, 200, 200), cx, cy, 0, count);
    }
}

// Returns 1 when the line is full. An empty result means there is nothing to draw, which is the
// case until the text nears the limit.
int chat_ui_input_count(const ChatUiState *chat, char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!chat || !chat->ctx || chat->input_field < 0) return 0;
    // Counts bytes and not characters, as the field's limit does: one accented letter in UTF-8
    // adds 2.
    const int bytes = static_cast<int>(strlen(k_gui_textarea_get_text(chat->ctx, chat->input_field)));
    if (bytes < CHAT_UI_COUNT_FROM) return 0;
    if (bytes < CHAT_UI_INPUT_MAX) {
        loc_format(out, size, "ui.chat_ui.input_count_fmt", "%d/%d", bytes, CHAT_UI_INPUT_MAX);
        return 0;
    }
    loc_format(out, size, "ui.chat_ui.input_full_fmt", "%d/%d \u2014 the line is full", bytes, CHAT_UI_INPUT_MAX);
    return 1;
}
