/* Textarea editing, the clipboard and primary selection, and suggestions: see k_gui_edit.h. */
#include "k_gui_edit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "k_clipboard.h"
#include "k_gui_hit.h"
#include "k_gui_text.h"
#include "k_gui_views.h"
#include "k_str_utils.h"

namespace {

// Only three of the four bytes are written out, because the terminator is left off with sizeof -
// 1. One bad input byte therefore becomes three, so filtered text can be longer than its source.
const char kReplacement[] = "\xEF\xBF\xBD"; /* U+FFFD */

// A textarea whose data is NULL gives NULL too, so callers need only this one test before they use
// the record.
K_GUI_TEXTAREA_DATA *textarea_of(K_GUI_WIDGET *widget) {
    return widget && widget->type == K_GUI_KIND_TEXTAREA ? static_cast<K_GUI_TEXTAREA_DATA *>(widget->data)
                                                         : nullptr;
}

// The callback gets the live buffer, not a copy. Callers here run it last, once text, length,
// caret and selection agree, because it may call back into the toolkit.
void changed(const K_GUI_WIDGET *widget, const K_GUI_TEXTAREA_DATA *td) {
    if (td->on_change) td->on_change(widget->id, td->text, td->on_change_data);
}

// Equal selection ends mean that nothing is selected, whatever offset they share.
void collapse(K_GUI_TEXTAREA_DATA *td, size_t at) { td->caret = td->sel_anchor = td->sel_end = at; }

// The anchor may lie after the end, when the selection was made backwards, so only inequality
// counts. Code that needs the range sorts the two first.
bool has_selection(const K_GUI_TEXTAREA_DATA *td) { return td->sel_anchor != td->sel_end; }

/* Starts a Shift selection at the caret when there is none yet. */
void anchor_at_caret(K_GUI_TEXTAREA_DATA *td) {
    // An existing selection keeps its anchor, so repeated Shift moves stretch or shrink it from
    // the same fixed point. This has to run before move_caret, which overwrites the caret.
    if (!has_selection(td)) td->sel_anchor = td->caret;
}

/* Moves the caret to at: without Shift everything collapses there, with Shift the selection's
   end follows it. */
void move_caret(K_GUI_TEXTAREA_DATA *td, size_t at, bool shift) {
    if (shift) {
        td->caret = td->sel_end = at;
    } else {
        collapse(td, at);
    }
}

// Needs from <= to <= length; otherwise the unsigned sizes wrap. The extra byte moves the
// terminator along: in "hello" with from 1 and to 3, the three bytes "lo" and its terminator move
// down, and length 3 with "hlo" remains.
void remove_bytes(K_GUI_TEXTAREA_DATA *td, size_t from, size_t to) {
    memmove(td->text + from, td->text + to, td->length - to + 1);
    td->length -= to - from;
}

/* Room for n bytes at the caret (the bytes after it move up); false when they would pass
   max_len. */
bool open_gap(K_GUI_TEXTAREA_DATA *td, size_t n) {
    // The first test keeps max_len - n from wrapping below zero. With max_len 10 and length 8, two
    // bytes fit, while three fail because 8 > 7. On failure nothing has changed; on success length
    // already counts the gap, whose bytes are stale until the caller fills them.
    if (n > td->max_len || td->length > td->max_len - n) return false;
    const size_t at = std::min(td->caret, td->length);
    memmove(td->text + at + n, td->text + at, td->length - at + 1);
    td->length += n;
    return true;
}

/* One pass of the paste filter over src: carriage returns and bytes below 32 dropped, line feeds
   kept only on several lines, ill-formed UTF-8 replaced by U+FFFD. Writes to out when it is not
   NULL; returns the bytes kept. */
size_t filter_paste(const char *src, bool multiline, char *out) {
    // Runs twice for a paste: first without out to learn the size, then into a gap of exactly that
    // size. Both passes must see the same src and multiline, or the second would write past the
    // gap or leave part of it unfilled.
    size_t kept = 0;
    auto emit = [&](const char *bytes, size_t n) {
        if (out) memcpy(out + kept, bytes, n);
        kept += n;
    };
    for (size_t i = 0; src[i];) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        // Handled before the control-byte test, since a line feed is itself below 32 and would be
        // dropped there. A tab does fall under that test and is dropped.
        if (c == '\n') {
            if (multiline) emit(src + i, 1);
            i++;
        } else if (c < 32) {
            i++;
        } else if (c < 0x80) {
            emit(src + i, 1);
            i++;
        } else {
            const size_t n = _utf8_lead_length(c);
            // strnlen stops at the terminator, so a sequence cut off at the end of src is not read
            // past it. A lone E2 82 at the end fails here at both bytes and comes out as two
            // replacement characters, six bytes.
            if (n > 1 && strnlen(src + i, n) == n && k_str_is_valid_utf8(src + i, n)) {
                emit(src + i, n);
                i += n;
            } else {
                emit(kReplacement, sizeof kReplacement - 1);
                // Only the one bad byte is skipped, so a well-formed character right after it is
                // still recognised.
                i++;
            }
        }
    }
    return kept;
}

// Replaces the selection with one character. The selection goes first, which can make the room the
// character needs; if it still does not fit, the selection stays deleted and no character is
// added.
void insert_character(K_GUI_WIDGET *widget, K_GUI_TEXTAREA_DATA *td, int character) {
    char bytes[4];
    const int n = character >= 32 ? _utf8_encode(static_cast<unsigned>(character), bytes) : 0;
    if (n == 0) return; /* a control character, a surrogate or no character at all */
    _textarea_delete_selection(widget);
    // Read only after the deletion, which moves the caret to the start of the removed range and
    // runs on_change.
    const size_t at = std::min(td->caret, td->length);
    if (!open_gap(td, static_cast<size_t>(n))) return;
    memcpy(td->text + at, bytes, static_cast<size_t>(n));
    collapse(td, at + static_cast<size_t>(n));
    changed(widget, td);
}

/* Up (delta -1) and Down (+1) over the visual lines. */
void move_line(K_GUI_WIDGET *widget, K_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float padding,
               float scrollbar_size, int delta, bool shift) {
    // Finds the caret's visual line and x, then asks for the offset nearest that x one line away.
    // The x is measured afresh on each press, so no column is remembered across shorter lines. The
    // wrap width must match the one used for painting, hence the padding and scrollbar size.
    if (shift) anchor_at_caret(td);
    const float limit = _textarea_text_width(td, font, widget->w, widget->h, padding, scrollbar_size) - 2 * padding;
    int line = 0;
    float x = 0;
    _text_walk_caret(td->text, td->length, td->caret, font, limit, &line, &x);
    size_t target;
    if (delta < 0 && line == 0)
        target = 0;
    else if (delta > 0 && line + 1 >= _text_walk_lines(td->text, td->length, font, limit))
        target = td->length;
    else
        target = _text_walk_offset_at(td->text, td->length, font, limit, line + delta, x);
    move_caret(td, target, shift);
}

// Context fields such as open_suggest hold -1 for no widget; that case ends here without a lookup.
K_GUI_WIDGET *widget_by_id(K_GUI_CTX *ctx, int id, int kind) { return id >= 0 ? _widget_of_kind(ctx, id, kind) : nullptr; }

/* The query for suggestions: the token from its start up to the caret, at most 127 bytes. */
void suggestion_query(const K_GUI_TEXTAREA_DATA *td, char (&query)[K_GUI_ITEM_TEXT_SIZE]) {
    // Text after the caret is left out, although accepting replaces the token to its end. With
    // delimiter "," and "foo, bar", a caret at 7 gives the token 5 to 8 but the query "ba". The
    // length limit goes through k_gui_utf8_cut so that a long token is not cut inside a character.
    size_t start = 0, end = 0;
    _suggest_token_range(td, &start, &end);
    const size_t caret = std::min(td->caret, td->length);
    size_t n = caret > start ? caret - start : 0;
    n = std::min(n, k_gui_utf8_cut(td->text + start, sizeof query - 1));
    memcpy(query, td->text + start, n);
    query[n] = '\0';
}

// strchr also finds the terminator of the delimiter string, so a zero byte has to be ruled out
// first.
bool is_trigger(const K_GUI_TEXTAREA_DATA *td, char c) { return c && strchr(td->suggest_triggers, c); }

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Keys                                                                                        */

int _textarea_handle_key(K_GUI_WIDGET *widget, const ALLEGRO_KEYBOARD_EVENT *event, ALLEGRO_FONT *font, float padding,
                         float scrollbar_size, K_GUI_CTX *ctx) {
    K_GUI_TEXTAREA_DATA *td = textarea_of(widget);
    if (!td || !td->text || !event) return 0;
    td->manual_scroll = 0;
    td->caret_time = k_gui_now();
    const bool shift = event->modifiers & K_GUI_SHIFT_BIT, control = event->modifiers & K_GUI_CTRL_BIT;
    // Without a context there is no display. The clipboard keys then do nothing, yet still return
    // 1.
    ALLEGRO_DISPLAY *display = ctx ? _kgui_clip_display(ctx) : nullptr;
    if (control) {
        switch (event->keycode) {
            case ALLEGRO_KEY_A:
                // The caret goes to the end together with the selection's end, so a following
                // Shift move adjusts the end and leaves the anchor at 0.
                td->sel_anchor = 0;
                td->sel_end = td->caret = td->length;
                _kgui_publish_primary_if_display(ctx);
                return 1;
            case ALLEGRO_KEY_C:
                if (display) _textarea_copy_to_clipboard(td, display);
                return 1;
            case ALLEGRO_KEY_X:
                /* A masked field's text never leaves it, so cutting it would only lose it. */
                if (display && has_selection(td) && !td->mask_char) {
                    // Copying comes first, because the deletion collapses the selection and the
                    // copy would then find nothing.
                    _textarea_copy_to_clipboard(td, display);
                    _textarea_delete_selection(widget);
                }
                return 1;
            case ALLEGRO_KEY_V:
                if (display) {
                    // The string belongs to this block and is released with al_free, which
                    // _kgui_clip_get guarantees to be right for either clipboard source.
                    if (char *pasted = _kgui_clip_get(display, K_CLIPBOARD_SELECTION_CLIPBOARD)) {
                        _textarea_insert_text(widget, td, pasted);
                        al_free(pasted);
                    }
                }
                return 1;
            default: break; /* Control with another key acts as the key alone */
        }
    }
    switch (event->keycode) {
        case ALLEGRO_KEY_BACKSPACE:
            if (has_selection(td)) {
                _textarea_delete_selection(widget);
            } else if (td->caret > 0 && td->length > 0) {
                const size_t caret = std::min(td->caret, td->length);
                // Steps back to the start of the previous character, so one of several bytes is
                // removed whole and the text stays well-formed UTF-8.
                const size_t back = _utf8_step_back(td->text, caret);
                remove_bytes(td, back, caret);
                collapse(td, back);
                changed(widget, td);
            }
            return 1;
        case ALLEGRO_KEY_ENTER:
            // Left unconsumed before the selection is touched, so that the caller can give Enter a
            // meaning of its own on a single-line field.
            if (!td->multiline) return 0;
            _textarea_delete_selection(widget);
            // This test already proves that one byte fits, which is why open_gap's result is not
            // looked at below. In a full field a selection is deleted first and may make that
            // room.
            if (td->length < td->max_len) {
                const size_t at = std::min(td->caret, td->length);
                open_gap(td, 1);
                td->text[at] = '\n';
                collapse(td, at + 1);
                changed(widget, td);
            }
            return 1;
        case ALLEGRO_KEY_DELETE:
            if (has_selection(td)) {
                _textarea_delete_selection(widget);
            } else if (td->caret < td->length) {
                // The caret stays where it is and the text after it moves down, so only the two
                // selection ends need to be set to it.
                remove_bytes(td, td->caret, _utf8_step_forward(td->text, td->length, td->caret));
                td->sel_anchor = td->sel_end = td->caret;
                changed(widget, td);
            }
            return 1;
        case ALLEGRO_KEY_HOME:
            if (shift) anchor_at_caret(td);
            // Home and End go to the ends of the whole text, not of the current line.
            move_caret(td, 0, shift);
            return 1;
        case ALLEGRO_KEY_END:
            if (shift) anchor_at_caret(td);
            move_caret(td, td->length, shift);
            return 1;
        case ALLEGRO_KEY_LEFT:
            // A plain arrow on a selection only drops it, at the edge in the arrow's direction,
            // without a further step. With anchor 7 and end 3, Left puts the caret at 3 and Right
            // at 7.
            if (!shift && has_selection(td)) {
                collapse(td, std::min(td->sel_anchor, td->sel_end));
            } else if (td->caret > 0) {
                if (shift) anchor_at_caret(td);
                move_caret(td, _utf8_step_back(td->text, td->caret), shift);
            }
            return 1;
        case ALLEGRO_KEY_RIGHT:
            if (!shift && has_selection(td)) {
                collapse(td, std::max(td->sel_anchor, td->sel_end));
            } else if (td->caret < td->length) {
                if (shift) anchor_at_caret(td);
                move_caret(td, _utf8_step_forward(td->text, td->length, td->caret), shift);
            }
            return 1;
        case ALLEGRO_KEY_UP:
        case ALLEGRO_KEY_DOWN:
            // The key counts as consumed even on a single line or without a font, where nothing
            // moves.
            if (td->multiline && font)
                move_line(widget, td, font, padding, scrollbar_size, event->keycode == ALLEGRO_KEY_UP ? -1 : 1, shift);
            return 1;
        // Keys that produce no character are consumed as well: insert_character ignores values
        // below 32, but 1 is returned all the same.
        default: insert_character(widget, td, event->unichar); return 1;
    }
}

void _textarea_insert_text(K_GUI_WIDGET *widget, K_GUI_TEXTAREA_DATA *td, const char *text) {
    if (!widget || !td || !td->text || !text) return;
    // Deleting first frees its bytes for the new text. It also runs on_change, so a paste over a
    // selection reports twice: once for the deletion and once for the insertion.
    _textarea_delete_selection(widget);
    /* The whole text is filtered before the all-or-nothing rule, so a paste is never cut. */
    const size_t kept = filter_paste(text, td->multiline != 0, nullptr);
    // Text that filters down to nothing, such as a lone line feed on a single line, leaves the
    // buffer alone and does not report a second change.
    if (kept == 0) return;
    const size_t at = std::min(td->caret, td->length);
    if (!open_gap(td, kept)) return;
    // Fills exactly the kept bytes opened above. text must not point into this textarea's own
    // buffer, whose bytes the deletion and the gap have moved by now.
    filter_paste(text, td->multiline != 0, td->text + at);
    collapse(td, at + kept);
    changed(widget, td);
}

void _textarea_delete_selection(K_GUI_WIDGET *widget) {
    K_GUI_TEXTAREA_DATA *td = textarea_of(widget);
    if (!td || !td->text || !has_selection(td)) return;
    // Both ends are sorted and cut to length, which gives remove_bytes the ordered range it relies
    // on even when an offset lies beyond the text.
    const size_t lo = std::min(std::min(td->sel_anchor, td->sel_end), td->length);
    const size_t hi = std::min(std::max(td->sel_anchor, td->sel_end), td->length);
    remove_bytes(td, lo, hi);
    collapse(td, lo);
    changed(widget, td);
}

/* ------------------------------------------------------------------------------------------ */
/* Clipboard and primary selection                                                             */

char *_selection_copy(const char *text, size_t length, long a, long b, const char *var) {
    // Negative bounds are turned away before the casts, which would make them huge offsets. With
    // length 5, a = 9 and b = 2 become the range 2 to 5, three bytes.
    if (!text || a < 0 || b < 0) return nullptr;
    const size_t lo = std::min(static_cast<size_t>(std::min(a, b)), length);
    const size_t hi = std::min(static_cast<size_t>(std::max(a, b)), length);
    if (hi <= lo) return nullptr;
    // The extra zeroed byte is the terminator; the memcpy below does not write one.
    auto *out = static_cast<char *>(
        k_calloc_logged(hi - lo + 1, sizeof(char), var ? var : "sel", "char", __FILE__, __func__, __LINE__));
    if (!out) return nullptr;
    memcpy(out, text + lo, hi - lo);
    return out;
}

void _textarea_copy_to_clipboard(const K_GUI_TEXTAREA_DATA *td, ALLEGRO_DISPLAY *display) {
    /* A masked field (a password) never gives its text away. */
    if (!td || !display || td->mask_char || !has_selection(td)) return;
    char *tmp = _selection_copy(td->text, td->length, static_cast<long>(td->sel_anchor), static_cast<long>(td->sel_end),
                                "tmp");
    if (!tmp) return;
    // The toolkit's own clipboard is preferred, with Allegro's as the fallback. The temporary copy
    // stays this function's to free in both cases.
    if (k_clipboard_init())
        k_clipboard_set(K_CLIPBOARD_SELECTION_CLIPBOARD, tmp);
    else
        al_set_clipboard_text(display, tmp);
    free(tmp);
}

int _kgui_clip_set(ALLEGRO_DISPLAY *display, int selection, const char *text) {
    // Refused before the cast to unsigned, which would turn a negative number into a large
    // selection index.
    if (selection < 0) return 0;
    if (k_clipboard_init()) return k_clipboard_set(static_cast<unsigned>(selection), text) == 0;
    // Allegro's call serves only the ordinary clipboard, so without k_clipboard a request for the
    // primary selection returns 0.
    if (selection == K_CLIPBOARD_SELECTION_CLIPBOARD && display) return al_set_clipboard_text(display, text ? text : "");
    return 0;
}

char *_kgui_clip_get(ALLEGRO_DISPLAY *display, int selection) {
    if (selection < 0) return nullptr;
    if (k_clipboard_init()) {
        // This string comes from malloc and is released with free; only the al_malloc copy leaves
        // the function. If that allocation fails, the caller gets NULL as if the clipboard were
        // empty.
        char *text = k_clipboard_get(static_cast<unsigned>(selection));
        if (!text) return nullptr;
        const size_t n = strlen(text) + 1;
        /* Every caller frees with al_free, whichever way the text came. */
        auto *copy = static_cast<char *>(al_malloc(n));
        if (copy) memcpy(copy, text, n);
        free(text);
        return copy;
    }
    if (selection == K_CLIPBOARD_SELECTION_CLIPBOARD && display) return al_get_clipboard_text(display);
    return nullptr;
}

ALLEGRO_DISPLAY *_kgui_clip_display(const K_GUI_CTX *ctx) {
    if (!ctx) return nullptr;
    // Preferring the last event's display lets a key pressed in a detached window use that
    // window's clipboard.
    return ctx->last_event_display ? ctx->last_event_display : ctx->display;
}

// Tries the sources in a fixed order and takes the first that yields text. An empty selection
// gives NULL and so passes the turn on. Each source returns a buffer released with free, which
// allows the single free at the end.
void _kgui_publish_primary_selection(K_GUI_CTX *ctx) {
    if (!ctx) return;
    char *text = nullptr;
    if (K_GUI_WIDGET *view = widget_by_id(ctx, ctx->selecting_syntaxview, K_GUI_KIND_SYNTAXVIEW)) {
        const auto *yd = static_cast<const K_GUI_SYNTAXVIEW_DATA *>(view->data);
        text = _selection_copy(yd->text, yd->length, yd->sel_anchor, yd->sel_end, "out");
    }
    if (!text) {
        if (K_GUI_WIDGET *label = widget_by_id(ctx, ctx->selecting_label, K_GUI_KIND_LABEL)) {
            const auto *lb = static_cast<const K_GUI_LABEL_DATA *>(label->data);
            text = _selection_copy(lb->text, strnlen(lb->text, sizeof lb->text), lb->sel_anchor, lb->sel_caret, "sel");
        }
    }
    // Reached only when neither the syntaxview nor the label being selected had text. A masked
    // textarea is passed over, so its selection is not published.
    if (!text && ctx->focused_widget >= 0) {
        K_GUI_WIDGET *focused = k_gui_get_widget(ctx, ctx->focused_widget);
        if (focused && focused->data && focused->type == K_GUI_KIND_MARKDOWNVIEW) {
            text = k_gui_markdownview_get_selection(ctx, focused->id);
        } else if (K_GUI_TEXTAREA_DATA *td = textarea_of(focused); td && td->text && !td->mask_char) {
            text = _selection_copy(td->text, td->length, static_cast<long>(td->sel_anchor),
                                   static_cast<long>(td->sel_end), "sel");
        }
    }
    // With nothing selected the primary selection keeps its earlier content instead of being
    // emptied.
    if (text && text[0] && k_clipboard_init()) k_clipboard_set(K_CLIPBOARD_SELECTION_PRIMARY, text);
    free(text);
}

void _kgui_publish_primary_if_display(K_GUI_CTX *ctx) {
    if (ctx && _kgui_clip_display(ctx) && k_clipboard_init()) _kgui_publish_primary_selection(ctx);
}

/* ------------------------------------------------------------------------------------------ */
/* Suggestions                                                                                 */

void _suggest_token_range(const K_GUI_TEXTAREA_DATA *td, size_t *start, size_t *end) {
    // Looks for delimiters outward from the caret. In "a,bc,d" with delimiter "," and the caret at
    // 3, the backward search stops after the first comma at 2 and the forward one at the second
    // comma at 4, giving "bc". Without delimiters the whole text is the token. Leading blanks are
    // skipped only up to the caret, so start cannot pass it.
    size_t s = 0, e = 0;
    if (td && td->text) {
        const size_t caret = std::min(td->caret, td->length);
        e = td->length;
        if (td->suggest_triggers[0]) {
            for (size_t i = caret; i > 0; i--) {
                if (is_trigger(td, td->text[i - 1])) {
                    s = i;
                    break;
                }
            }
            for (size_t i = caret; i < td->length; i++) {
                if (is_trigger(td, td->text[i])) {
                    e = i;
                    break;
                }
            }
        }
        while (s < caret && (td->text[s] == ' ' || td->text[s] == '\t')) s++;
    }
    if (start) *start = s;
    if (end) *end = e;
}

void _suggest_close(K_GUI_CTX *ctx, K_GUI_WIDGET *widget) {
    K_GUI_TEXTAREA_DATA *td = textarea_of(widget);
    if (!td) return;
    // The item array stays allocated for the next opening; a count of 0 and a selection of -1 are
    // what make its old contents unreachable.
    td->suggest_prefix[0] = '\0';
    td->suggest_count = 0;
    td->suggest_selected = -1;
    td->suggest_scroll = 0;
    td->suggest_open = 0;
    // Cleared only when this widget holds the slot, so closing one textarea's list does not forget
    // another's.
    if (ctx && ctx->open_suggest == widget->id) ctx->open_suggest = -1;
}

void _suggest_refresh(K_GUI_CTX *ctx, K_GUI_WIDGET *widget, int force) {
    K_GUI_TEXTAREA_DATA *td = textarea_of(widget);
    if (!td || !td->text || !td->suggest_fn) return;
    char query[K_GUI_ITEM_TEXT_SIZE];
    suggestion_query(td, query);
    if (!query[0]) {
        _suggest_close(ctx, widget);
        return;
    }
    // With an unchanged query the open list keeps its selected row and scroll. force skips this
    // shortcut, and a closed list does not take it either, so the provider is asked again.
    if (!force && td->suggest_open && strcmp(query, td->suggest_prefix) == 0) return;
    if (!td->suggest_items) {
        K_ALLOC(td->suggest_items, K_GUI_LISTITEM, K_GUI_SUGGEST_MAX);
        if (!td->suggest_items) return;
    }
    // Reset before the call, since the provider reaches the record through the handle and counts
    // its items from here. The handle lives on the stack and is valid only during the call.
    td->suggest_count = 0;
    K_GUI_SUGGEST_HANDLE handle{td};
    td->suggest_fn(query, &handle, td->suggest_data);
    /* The provider writes the record itself: what it claims is kept within the 64 items, and
       every text it left ends inside its slot. */
    td->suggest_count = std::clamp(td->suggest_count, 0, K_GUI_SUGGEST_MAX);
    for (int i = 0; i < td->suggest_count; i++) td->suggest_items[i].text[K_GUI_ITEM_TEXT_SIZE - 1] = '\0';
    memcpy(td->suggest_prefix, query, sizeof query);
    if (td->suggest_count == 0) {
        _suggest_close(ctx, widget);
        return;
    }
    // The first row starts selected, so accepting works without a prior move.
    td->suggest_selected = 0;
    td->suggest_scroll = 0;
    td->suggest_open = 1;
    if (ctx) {
        // Only one list is open in a context, so the previous one is closed before its id is
        // overwritten. If that widget no longer exists, the lookup gives NULL and the close does
        // nothing.
        if (ctx->open_suggest >= 0 && ctx->open_suggest != widget->id)
            _suggest_close(ctx, widget_by_id(ctx, ctx->open_suggest, K_GUI_KIND_TEXTAREA));
        ctx->open_suggest = widget->id;
    }
}

void _suggest_accept(K_GUI_CTX *ctx, K_GUI_WIDGET *widget) {
    K_GUI_TEXTAREA_DATA *td = textarea_of(widget);
    if (!td || !td->text || !td->suggest_open || !td->suggest_items) return;
    const int count = std::clamp(td->suggest_count, 0, K_GUI_SUGGEST_MAX);
    if (td->suggest_selected < 0 || td->suggest_selected >= count) return;
    // The range is worked out again from the present caret, not remembered from when the list
    // opened.
    size_t start = 0, end = 0;
    _suggest_token_range(td, &start, &end);
    char chosen[K_GUI_ITEM_TEXT_SIZE];
    k_gui_copy_text(chosen, sizeof chosen, td->suggest_items[td->suggest_selected].text);
    const size_t n = strlen(chosen);
    // The new length has to stay below capacity to leave a byte for the terminator. With capacity
    // 16, start 5 and an 8-byte choice, a tail of 2 gives 15 and fits; a tail of 3 gives 16, and
    // the list closes with the text unchanged.
    if (start + n + (td->length - end) >= td->capacity) {
        _suggest_close(ctx, widget);
        return;
    }
    // The tail moves first, because a choice longer than the token would otherwise overwrite it.
    // For "foo, bar" with the token 5 to 8, accepting "bart" moves just the terminator and gives
    // length 9.
    memmove(td->text + start + n, td->text + end, td->length - end + 1);
    memcpy(td->text + start, chosen, n);
    td->length = start + n + (td->length - end);
    collapse(td, start + n);
    // Closed before on_change runs, so the callback sees the finished text with no list open and
    // may open a new one.
    _suggest_close(ctx, widget);
    changed(widget, td);
}

// Works the box out afresh from the widget, window and font on each call, so whoever paints the
// list and whoever tests clicks against it can share one geometry.
int _suggest_box(K_GUI_CTX *ctx, K_GUI_WIDGET *widget, float *x, float *y, float *w, float *h, float *row_h,
                 int *rows) {
    K_GUI_TEXTAREA_DATA *td = textarea_of(widget);
    if (!ctx || !td || !td->suggest_open || td->suggest_count <= 0) return 0;
    float ox = 0, oy = 0;
    if (!_find_widget_window(ctx->windows, widget->id, &ox, &oy)) return 0;
    const ALLEGRO_FONT *font = widget->font ? widget->font : ctx->default_font;
    if (!font) return 0;
    const float rh = static_cast<float>(al_get_font_line_height(font)) + ctx->style.item_height_pad;
    const int n = std::min(std::min(td->suggest_count, K_GUI_SUGGEST_MAX), K_GUI_SUGGEST_ROWS_MAX);
    const float height = static_cast<float>(n) * rh;
    const float top = oy + widget->y, bottom = top + widget->h;
    float at = bottom;
    // The list hangs below the field unless it would pass the display's bottom. With height 600, a
    // field from 540 to 564 and a 160 list, 724 is too far, so it goes above at 380. When neither
    // side fits, the side with more room wins. An unknown display height keeps it below.
    if (ctx->display_h > 0 && bottom + height > ctx->display_h) {
        const bool fits_above = top - height >= 0;
        if (fits_above || top > ctx->display_h - bottom) at = top - height;
    }
    if (x) *x = ox + widget->x;
    if (y) *y = at;
    if (w) *w = widget->w;
    if (h) *h = height;
    if (row_h) *row_h = rh;
    if (rows) *rows = n;
    return 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Public suggestion operations                                                                */

void k_gui_textarea_set_suggest(K_GUI_CTX *ctx, int id, K_GUI_SUGGEST_FN provider, const char *delimiters,
                                void *user_data) {
    K_GUI_WIDGET *widget = _widget_of_kind(ctx, id, K_GUI_KIND_TEXTAREA);
    if (!widget) {
        k_log(LOG_WARNING, "k_gui_textarea_set_suggest: widget %d is not a textarea", id);
        return;
    }
    auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(widget->data);
    // Closing first empties the count and selection, so nothing still refers to the items when
    // they are freed below.
    _suggest_close(ctx, widget);
    td->suggest_fn = provider;
    td->suggest_data = user_data;
    k_gui_copy_text(td->suggest_triggers, sizeof td->suggest_triggers, delimiters);
    if (!provider) {
        free(td->suggest_items);
        td->suggest_items = nullptr;
    }
}

int k_gui_textarea_suggest_is_open(K_GUI_CTX *ctx, int id) {
    auto *td = _widget_kind_data<K_GUI_TEXTAREA_DATA>(ctx, id, K_GUI_KIND_TEXTAREA);
    return td && td->suggest_open ? 1 : 0;
}

void k_gui_textarea_suggest_close(K_GUI_CTX *ctx, int id) {
    if (K_GUI_WIDGET *widget = _widget_of_kind(ctx, id, K_GUI_KIND_TEXTAREA)) _suggest_close(ctx, widget);
}
