/* The Allegro-4 layer's modal dialogs on `screen`: allegro_message, dismissed by any key or
   click, and alert, a three-line question with one or two buttons; both also write to standard
   error, and only there without a display. a4_open_screen opens the graphics mode and reports a
   failure with allegro_message. */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "k_allegro_4_internal.h"
#include "k_log.h"

namespace {

#define A4_BOX_FILL 0x202030
#define A4_BOX_BORDER 0xC8C8DC
#define A4_BOX_TEXT 0xFFFFFF
#define A4_BOX_PROMPT 0xA0A0BE
#define A4_BUTTON_HOVER 0x5A5A8C
#define A4_BUTTON_FILL 0x3C3C5A
#define A4_WAIT_MS 10
// Counted in code points, not bytes. It bounds both the text handed to text_length and the length
// of one wrapped line.
#define A4_MEASURE_MAX 1023 /* characters of a line that are measured */
// On a 640-pixel `screen` lines wrap at 580; the box adds 40 to that, which leaves 10 pixels free
// on each side.
#define A4_MESSAGE_MARGIN 60 /* `screen` width less the widest line */

const char *const kPrompt = "Press a key or click to continue";

/* What a box changes while it is shown and gives back afterwards. */
struct Saved {
    // Stays NULL when the copy could not be made; the box is then left standing in `screen`
    // afterwards.
    BITMAP *under = NULL;
    int manual = 0;
    int mode = 0;
};

// Needs a non-NULL `screen`. The program's settings are read before they are overwritten. Solid
// mode keeps a translucent mode of the program out of the box, and manual presentation keeps the
// half-drawn box off the display until _a4_present.
Saved save_screen(void) {
    Saved s;
    s.manual = _a4_manual_flip_get();
    s.mode = _a4_drawing_mode_get();
    s.under = create_bitmap(screen->w, screen->h);
    if (s.under) blit(screen, s.under, 0, 0, 0, 0, screen->w, screen->h);
    _a4_drawing_mode_set(DRAW_MODE_SOLID);
    _a4_manual_flip_set(1);
    return s;
}

// The old picture goes back and is presented while manual presentation is still on, so it appears
// in one step; only then do the program's own settings return.
void restore_screen(Saved &s) {
    if (s.under) {
        blit(s.under, screen, 0, 0, 0, 0, screen->w, screen->h);
        destroy_bitmap(s.under);
        s.under = NULL;
    }
    _a4_present();
    _a4_manual_flip_set(s.manual);
    _a4_drawing_mode_set(s.mode);
}

void wait_ms(void) { rest(A4_WAIT_MS); }

/* Until no mouse button is held and the key buffer stays empty, emptying it each time. */
void wait_for_quiet(void) {
    // Without this wait, the key or button that led the program here would also answer the box.
    // The close button ends it, so a held button cannot block closing.
    while (!_a4_close_pressed() && (_a4_mouse_buttons() || _a4_keybuf_count() > 0)) {
        clear_keybuf();
        wait_ms();
    }
}

void draw_box(int x0, int y0, int w, int h) {
    rectfill(screen, x0, y0, x0 + w - 1, y0 + h - 1, A4_BOX_FILL);
    rect(screen, x0, y0, x0 + w - 1, y0 + h - 1, A4_BOX_BORDER);
}

/* Byte length of the first n code points of s (at most its length). */
size_t prefix_bytes(const std::string &s, size_t start, size_t n) {
    size_t i = start;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are taken with its first byte, so
    // a character is never split: for C3 A9 and n = 1 the result is 2.
    for (size_t k = 0; k < n && i < s.size(); k++) {
        i++;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i++;
    }
    return i - start;
}

int measure(const std::string &s) {
    const std::string head = s.substr(0, prefix_bytes(s, 0, A4_MEASURE_MAX));
    return text_length(font, head.c_str());
}

}  // namespace

// Cuts the text at line feeds, then each piece by width at any character, not at word ends. A
// non-empty piece that ends in a line feed is followed by an empty line: "a\nb" gives "a", "",
// "b". NULL or empty text gives no lines.
std::vector<std::string> _a4_message_lines(const char *text, int max_width) {
    std::vector<std::string> lines;
    const std::string all = text ? text : "";
    size_t pos = 0;
    while (pos <= all.size() && lines.size() < A4_MESSAGE_MAX_LINES) {
        const size_t lf = all.find('\n', pos);
        const bool ended_at_lf = lf != std::string::npos;
        const std::string piece = all.substr(pos, ended_at_lf ? lf - pos : std::string::npos);
        if (piece.empty()) {
            /* Two line feeds in a row; the text's very end after a line feed adds nothing. */
            if (ended_at_lf) lines.push_back("");
        } else {
            size_t at = 0;
            while (at < piece.size() && lines.size() < A4_MESSAGE_MAX_LINES) {
                const std::string rest = piece.substr(at);
                // Starting at one character guarantees progress even when that character alone is
                // wider than max_width.
                size_t n = 1;
                // Tests n + 1 characters before accepting them, so n ends as the longest prefix
                // that fits: with 10-pixel characters and a max_width of 35 it stops at 3.
                while (n < A4_MEASURE_MAX && prefix_bytes(rest, 0, n) < rest.size() &&
                       measure(rest.substr(0, prefix_bytes(rest, 0, n + 1))) <= max_width)
                    n++;
                const size_t bytes = prefix_bytes(rest, 0, n);
                lines.push_back(rest.substr(0, bytes));
                at += bytes;
            }
            if (ended_at_lf && lines.size() < A4_MESSAGE_MAX_LINES) lines.push_back("");
        }
        if (!ended_at_lf) break;
        pos = lf + 1;
    }
    return lines;
}

void allegro_message(const char *format, ...) {
    char text[A4_MESSAGE_BUFFER] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    fprintf(stderr, "%s\n", text);
    if (!_a4_display || !screen || !font) return;

    const int lh = text_height(font) + 4;
    const std::vector<std::string> lines = _a4_message_lines(text, screen->w - A4_MESSAGE_MARGIN);
    // The two extra rows are a blank one and the prompt. With three lines there are five rows, and
    // the prompt's y below works out to the fifth.
    const int rows = static_cast<int>(lines.size()) + 2;
    int width = text_length(font, kPrompt);
    for (const std::string &l : lines) width = std::max(width, text_length(font, l.c_str()));
    const int w = width + 40, h = rows * lh + 30;
    const int x0 = (screen->w - w) / 2, y0 = (screen->h - h) / 2;

    Saved saved = save_screen();
    draw_box(x0, y0, w, h);
    for (size_t i = 0; i < lines.size(); i++)
        if (!lines[i].empty()) textout_ex(screen, font, lines[i].c_str(), x0 + 20, y0 + 15 + static_cast<int>(i) * lh, A4_BOX_TEXT, -1);
    textout_centre_ex(screen, font, kPrompt, x0 + w / 2, y0 + h - 15 - lh, A4_BOX_PROMPT, -1);
    _a4_present();

    wait_for_quiet();
    // Drops a click recorded before the box was ready, which would otherwise end the wait below at
    // once.
    _a4_clear_click();
    int cx, cy;
    while (!_a4_close_pressed() && _a4_keybuf_count() == 0 && !_a4_mouse_buttons() && !_a4_take_click(&cx, &cy)) wait_ms();
    while (!_a4_close_pressed() && _a4_mouse_buttons()) wait_ms();

    // The wait only counts the buffered keys, so the key that dismissed the box is still there and
    // would reach the program's next readkey.
    clear_keybuf();
    _a4_clear_keys();
    restore_screen(saved);
}

// Without a display it returns 1 unasked. A NULL line keeps its row empty, and a c1 or c2 of 0
// means no shortcut. Escape and the close button choose the last button: 2 of two, 1 of one.
int alert(const char *s1, const char *s2, const char *s3, const char *b1, const char *b2, int c1, int c2) {
    if (!_a4_display || !screen || !font) {
        for (const char *s : {s1, s2, s3})
            if (s) fprintf(stderr, "%s\n", s);
        return 1;
    }
    const int lh = text_height(font) + 6;
    const int n = b2 ? 2 : 1;
    if (!b1) b1 = "OK";
    int tw = 0;
    for (const char *s : {s1, s2, s3})
        if (s) tw = std::max(tw, text_length(font, s));
    const int bw = std::max(text_length(font, b1), n == 2 ? text_length(font, b2) : 0) + 24;
    // The larger of the text width and the buttons plus 20: two 60-pixel buttons need 140, so a
    // text of 100 gives 140 and one of 200 gives 200.
    const int content = n * bw + 19 >= tw ? n * bw + 20 : tw;
    // Five rows: three of text, a spare one and the buttons.
    const int w = content + 40, h = 5 * lh + 30;
    const int x0 = (screen->w - w) / 2, y0 = (screen->h - h) / 2;
    const int top = y0 + h - lh - 20, bottom = y0 + h - 15;
    int left[2];
    // Centres the buttons with their 20-pixel gap: for w = 180 and bw = 60 they start at x0 + 20
    // and x0 + 100, leaving 20 on the right too.
    left[0] = x0 + (w - n * bw - (n == 2 ? 20 : 0)) / 2;
    left[1] = left[0] + bw + 20;
    const char *labels[2] = {b1, b2};

    Saved saved = save_screen();
    const int was_shown = _a4_mouse_shown_get();
    _a4_set_cursor(1);
    wait_for_quiet();
    _a4_clear_click();

    int choice = 0;
    while (!choice) {
        if (_a4_close_pressed()) {
            choice = n;
            break;
        }
        const int mx = a4_load(mouse_x), my = a4_load(mouse_y);
        int hover = -1;
        for (int i = 0; i < n; i++)
            if (left[i] <= mx && mx < left[i] + bw && top <= my && my <= bottom) hover = i;

        // The whole box is redrawn on each pass so that the highlight follows the pointer.
        draw_box(x0, y0, w, h);
        const char *rows[3] = {s1, s2, s3};
        for (int i = 0; i < 3; i++)
            if (rows[i]) textout_centre_ex(screen, font, rows[i], x0 + w / 2, y0 + 15 + i * lh, A4_BOX_TEXT, -1);
        for (int i = 0; i < n; i++) {
            rectfill(screen, left[i], top, left[i] + bw - 1, bottom, hover == i ? A4_BUTTON_HOVER : A4_BUTTON_FILL);
            rect(screen, left[i], top, left[i] + bw - 1, bottom, A4_BOX_BORDER);
            textout_centre_ex(screen, font, labels[i], left[i] + bw / 2, y0 + h - lh - 14, A4_BOX_TEXT, -1);
        }
        _a4_present();

        int entry;
        while (_a4_take_key(&entry)) {
            const int code = entry >> 8, ch = entry & 0xFF;
            // Flipping bit 0x20 swaps the case of an ASCII letter, so 'y' (0x79) also accepts 'Y'
            // (0x59).
            if (c1 && (ch == c1 || ch == (c1 ^ 0x20))) choice = 1;
            if (n == 2 && c2 && (ch == c2 || ch == (c2 ^ 0x20))) choice = 2;
            if (code == ALLEGRO_KEY_ENTER || code == ALLEGRO_KEY_PAD_ENTER) choice = 1;
            if (code == ALLEGRO_KEY_ESCAPE) choice = n;
        }
        int cx, cy;
        // Judged by the click's own position, not the present pointer. A click beside the buttons
        // is used up without effect.
        if (!choice && _a4_take_click(&cx, &cy)) {
            for (int i = 0; i < n; i++)
                if (left[i] <= cx && cx < left[i] + bw && top <= cy && cy <= bottom) choice = i + 1;
            if (choice)
                while (!_a4_close_pressed() && (_a4_mouse_buttons() & 1)) wait_ms();
        }
        wait_ms();
    }

    while (!_a4_close_pressed() && (_a4_key_held(ALLEGRO_KEY_ESCAPE) || _a4_key_held(ALLEGRO_KEY_ENTER))) wait_ms();
    clear_keybuf();
    // The same steps as restore_screen, with the cursor's state given back in between; a change to
    // one belongs in the other.
    if (saved.under) {
        blit(saved.under, screen, 0, 0, 0, 0, screen->w, screen->h);
        destroy_bitmap(saved.under);
        saved.under = NULL;
    }
    _a4_present();
    if (!was_shown) _a4_set_cursor(0);
    _a4_manual_flip_set(saved.manual);
    _a4_drawing_mode_set(saved.mode);
    return choice;
}

int a4_open_screen(int card, int w, int h, int v_w, int v_h, int depth, double r, double g, double b) {
    set_color_depth(depth);
    if (set_gfx_mode(card, w, h, v_w, v_h) != 0) {
        allegro_message("Could not set a %dx%d graphics mode: %s", w, h, allegro_error);
        return FALSE;
    }
    if (!screen) return TRUE; /* card -1: no screen to clear */
    // Three components of at most 1 are read as fractions: 0.5, 0, 1 becomes 127, 0, 255. One
    // component above 1 makes all three count as 0 to 255.
    if (r <= 1 && g <= 1 && b <= 1) {
        r *= 255;
        g *= 255;
        b *= 255;
    }
    // Manual presentation during the clear leaves the showing to the single _a4_present below.
    const int manual = _a4_manual_flip_get();
    _a4_manual_flip_set(1);
    clear_to_color(screen, makecol(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b)));
    _a4_manual_flip_set(manual);
    _a4_present();
    return TRUE;
}
