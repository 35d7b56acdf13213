/* The NPC dialog of the chat module: a node from the server, its window sized to the wrapped
   text, and the answer keys. See chat_ui.h. */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "chat_ui.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_log.h"
#include "localization.h"
#include "minimap.h"
#include "msg_read.h"
#include "msg_types.h"

namespace {

// Turns a dialog node from the server into a window and sends the player's answer back. A message
// fills the record first and the window is then built from it, so the same build can run again
// after a resize without a new message. A click and a digit key both end in the same send by
// index, but a click is parked in the record until the next event that is not a key event. Sending
// an answer leaves the dialog open; a later message replaces the node or, with an empty text key,
// closes it.
constexpr int kSmallFontLine = 18, kSmallFontPitch = 22, kPitchExtra = 4;
constexpr int kNoFontHeight = 44;
constexpr float kDialogInitialH = 100, kDialogBorder = 16, kInset = 16;
constexpr int kMinimapGap = 8;
constexpr float kFirstAnswerGap = 26, kAnswerPitch = 34, kAnswerH = 30;
constexpr int kAutofitHeightCentred = 0x02 | 0x10;

/* Bytes of the UTF-8 sequence at p, 1 when it does not fit before end. */
size_t sequence_length(const char *p, const char *end) {
    // The lead byte alone gives the length. Anything else, such as a stray continuation byte,
    // counts as one byte, so the caller moves forward on malformed text too.
    const unsigned char c = static_cast<unsigned char>(*p);
    size_t n = 1;
    if ((c & 0xE0) == 0xC0) n = 2;
    else if ((c & 0xF0) == 0xE0) n = 3;
    else if ((c & 0xF8) == 0xF0) n = 4;
    // A character cut off at the end of the text is taken byte by byte, which keeps the caller's
    // copy from running past the terminator.
    return static_cast<size_t>(end - p) >= n ? n : 1;
}

/* Lines of text at the width, by greedy word wrapping with each character measured alone. */
int wrapped_lines(const ALLEGRO_FONT *font, const char *text, float width) {
    const char *p = text, *end = text + strlen(text);
    int lines = 0;
    while (p < end && lines < CHAT_UI_DIALOG_WRAP_LINES) {
        while (p < end && *p == ' ') ++p;
        // Trailing blanks alone do not count as another line.
        if (p >= end) break;
        ++lines;
        const char *start = p, *last_blank = nullptr;
        float sum = 0;
        while (p < end) {
            const size_t n = sequence_length(p, end);
            // Room for the longest sequence, four bytes, and the terminator.
            char one[5] = {};
            std::copy(p, p + n, one);
            if (*p == ' ') last_blank = p;
            sum += _text_width(font, one);
            // The second condition keeps at least one character on a line even if it is wider than
            // the column; without it p would stay put and the loop would only count up to the cap.
            if (sum > width && p > start) {
                // Goes back to just after the last blank, so the word that overflowed is measured
                // again on the next line. A word with no blank before it is split where it
                // overflows.
                if (last_blank && last_blank > start) p = last_blank + 1;
                break;
            }
            p += n;
        }
    }
    return lines;
}

void remove_window(ChatUiState *chat) {
    if (chat->ctx && chat->dialog_window >= 0) k_gui_remove_window(chat->ctx, chat->dialog_window);
    chat->dialog_window = -1;
    // Forgotten together with the window, so that an id from a removed window cannot match an
    // answer of the next one.
    for (int &id : chat->choice_buttons) id = -1;
}

void send_choice(ChatUiState *chat, NETWORK *netw, int index) {
    // The check lets callers pass a raw index: key 7 on a node with three answers gives index 6
    // and sends nothing.
    if (index >= 0 && index < chat->choice_count) chat_ui_send_dialog_choice(netw, chat->choices[index].id);
}

}  // namespace

int chat_ui_dialog_text_height(const ALLEGRO_FONT *font, const char *text) {
    if (!font) return kNoFontHeight;
    const int r = al_get_font_line_height(font);
    const int pitch = r < kSmallFontLine ? kSmallFontPitch : r + kPitchExtra;
    const int lines = text && text[0] ? wrapped_lines(font, text, CHAT_UI_DIALOG_TEXT_W) : 0;
    // One line more than counted is reserved, and an empty text counts as one. With a font line
    // height of 20 the pitch is 24, so three lines give 24 * 4 = 96; with a height of 14 the pitch
    // is 22 and one line gives 44, the same as without a font.
    return pitch * (std::max(lines, 1) + 1);
}

void chat_ui_build_dialog(ChatUiState *chat) {
    if (!chat || !chat->ctx) return;
    const float H = static_cast<float>(chat_ui_dialog_text_height(chat->font, chat->dialog_text));
    /* Centred, or further left where the display is too narrow for the dialog beside the minimap
       in the bottom right corner, whose buttons it would cover. */
    const float beside_minimap = static_cast<float>(chat->disp_w - MINIMAP_MARGIN - kMinimapGap - CHAT_UI_DIALOG_W);
    const float centred = static_cast<float>(chat->disp_w - CHAT_UI_DIALOG_W) * 0.5f;
    // The smaller of the two positions wins but never goes below 0: on a display 600 wide the
    // centred position is -20, so the dialog starts at the left edge.
    const float x = std::max(0.0f, std::min(centred, beside_minimap));
    const float y = static_cast<float>(chat->disp_h) * 0.5f;
    chat->dialog_window = k_gui_add_window(chat->ctx, chat->npc_name, x, y, CHAT_UI_DIALOG_W, kDialogInitialH);
    // The dialog stays open in the record without a window, so Escape and the digit keys still
    // work.
    if (chat->dialog_window < 0) {
        k_log(LOG_ERR, "chat_ui: cannot create the dialog window");
        return;
    }
    const int win = chat->dialog_window;
    k_gui_window_set_flags(chat->ctx, win, k_gui_window_get_flags(chat->ctx, win) | K_GUI_WFLAG_FIXED);
    k_gui_window_set_zorder(chat->ctx, win, K_GUI_ZORDER_POPUP, 0);
    k_gui_window_set_autofit(chat->ctx, win, kAutofitHeightCentred, kDialogBorder);
    k_gui_add_label(chat->ctx, win, chat->dialog_text, kInset, kInset, CHAT_UI_DIALOG_TEXT_W, H, K_GUI_ALIGN_BLOCK);
    const char *tip = loc_get_or("ui.chat_ui.tip_dialog_choice", "Say this. The number beside it is its shortcut key.");
    for (int i = 0; i < chat->choice_count; ++i) {
        char label[CHAT_UI_CHOICE_LABEL_FORMAT];
        snprintf(label, sizeof label, "%d. %s", i + 1, chat->choices[i].label);
        // The answers hang below the text by its computed height: with H = 96 the first button is
        // at 122 and the second at 156, leaving 4 pixels between buttons of height 30.
        const int b = k_gui_add_button(chat->ctx, win, label, kInset, H + kFirstAnswerGap + kAnswerPitch * static_cast<float>(i),
                                       CHAT_UI_DIALOG_TEXT_W, kAnswerH, K_GUI_SHAPE_ROUNDED, chat_ui_on_choice, chat);
        chat->choice_buttons[i] = b;
        if (b >= 0) k_gui_widget_set_tooltip(chat->ctx, b, tip);
    }
}

void chat_ui_rebuild_dialog(ChatUiState *chat) {
    if (!chat) return;
    // Removal comes first and is unconditional, so a closed dialog or an empty text simply ends
    // without a window.
    remove_window(chat);
    if (chat->dialog_open && chat->dialog_text[0]) chat_ui_build_dialog(chat);
}

void chat_ui_on_choice(int widget_id, void *user) {
    ChatUiState *chat = static_cast<ChatUiState *>(user);
    if (!chat) return;
    for (int i = 0; i < chat->choice_count && i < CHAT_UI_CHOICES_MAX; ++i) {
        if (chat->choice_buttons[i] == widget_id) {
            // The callback has no connection to send on, so it only notes the index; a second
            // click before the send replaces the first.
            chat->choice_click = i;
            return;
        }
    }
}

void chat_ui_send_dialog_choice(NETWORK *netw, const char *id) {
    const char *strs[] = {id ? id : ""};
    msg_send_request(netw, MSG_DIALOG_CHOICE, 1, nullptr, 0, strs, 1, 0);
}

void chat_ui_handle_dialog(ChatUiState *chat, NETW_MSG *msg) {
    if (!chat || !msg) return;
    // Values are taken in the order they lie in the message: both integers, the name, the text
    // key, then an id and a label for each answer. Changing the order of the takes would shift
    // every later field.
    const int npc = msg_take_int(msg, 0);
    const int n = msg_take_int(msg, 0);
    const MsgText name = msg_take_str(msg), key = msg_take_str(msg);
    if (!key || !key.get()[0]) {
        if (chat->dialog_open) k_log(LOG_DEBUG, "chat_ui: dialog closed by the server");
        chat->dialog_open = 0;
        remove_window(chat);
        return;
    }
    chat->dialog_open = 1;
    // A click still waiting from the previous node must not be sent as an answer to this one.
    chat->choice_click = -1;
    chat->dialog_npc = npc;
    k_gui_copy_text(chat->npc_name, sizeof chat->npc_name, name ? name.get() : "NPC");
    k_gui_copy_text(chat->dialog_text, sizeof chat->dialog_text, loc_get(key.get()));
    // Bounds the loop to the arrays: a count of 20 keeps the first 16 answers, a negative one
    // keeps none.
    chat->choice_count = std::clamp(n, 0, CHAT_UI_CHOICES_MAX);
    for (int i = 0; i < chat->choice_count; ++i) {
        const MsgText id = msg_take_str(msg), label = msg_take_str(msg);
        // The id is kept as received because it goes back to the server; only the label is
        // localised.
        k_gui_copy_text(chat->choices[i].id, sizeof chat->choices[i].id, msg_text(id));
        k_gui_copy_text(chat->choices[i].label, sizeof chat->choices[i].label, label ? loc_get(label.get()) : "");
    }
    chat_ui_rebuild_dialog(chat);
    k_log(LOG_INFO, "chat_ui: dialog with %s, %d answers", chat->npc_name, chat->choice_count);
}

int chat_ui_dialog_process_event(ChatUiState *chat, const ALLEGRO_EVENT *event, NETWORK *netw) {
    if (!chat || !event || !chat->dialog_open || !chat->ctx) return 0;
    switch (event->type) {
        case ALLEGRO_EVENT_KEY_CHAR: {
            const int k = event->keyboard.keycode;
            if (k == ALLEGRO_KEY_ESCAPE) {
                chat_ui_send_dialog_choice(netw, "END");
                // Closed at once, without waiting for the server to answer the "END".
                chat->dialog_open = 0;
                remove_window(chat);
            } else if (k >= ALLEGRO_KEY_1 && k <= ALLEGRO_KEY_9) {
                // Key 1 is index 0. Answers 10 to 16 have no key and can only be clicked.
                send_choice(chat, netw, k - ALLEGRO_KEY_1);
            }
            return 1;
        }
        case ALLEGRO_EVENT_KEY_DOWN:
        case ALLEGRO_EVENT_KEY_UP:
            // Swallowed so that keys do nothing elsewhere while the dialog is open; the answer
            // itself is handled on the character event, which keeps one press from being handled
            // on both.
            return 1;
        default:
            break;
    }
    if (chat->choice_click >= 0) {
        const int index = chat->choice_click;
        // Cleared before the send, so one click gives one answer.
        chat->choice_click = -1;
        send_choice(chat, netw, index);
    }
    return event->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ? 1 : 0;
}
