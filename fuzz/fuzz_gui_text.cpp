/* Fuzzes the toolkit's text services, which cut, fit and wrap whatever text a label, a chat line
   or a server-sent name holds. The first byte picks the overflow mode and the buffer size, the
   second the width; the rest is the text (a C string: it ends at its first zero byte). Checked:
   fitted texts stay inside their buffer, a cut ends in "..." and keeps whole characters of a
   valid UTF-8 text, line copies come from the text, and the word and line tables keep their
   bounds and cover every word once in order. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "k_gui_text.h"

namespace {

ALLEGRO_FONT *font() {
    static ALLEGRO_FONT *f = [] {
        al_init();
        al_init_font_addon();
        return al_create_builtin_font();
    }();
    return f;
}

/* A strict UTF-8 check (no overlong forms, surrogates or values above U+10FFFF). */
bool valid_utf8(const unsigned char *s, size_t n) {
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        for (size_t k = 1; k < len; k++) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
        }
        if (len == 3 && ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] > 0x9F))) return false;
        if (len == 4 && ((c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] > 0x8F))) return false;
        i += len;
    }
    return true;
}

void check_fit(const std::string &text, int mode, size_t size, float max_w) {
    std::string buf(size, '\x7f');
    const int cut = _fit_text(font(), text.c_str(), max_w, mode, buf.data(), size);
    const size_t len = strnlen(buf.data(), size);
    if (len >= size) __builtin_trap();
    if (cut == 0 && buf.compare(0, len, text) != 0) __builtin_trap();
    /* The end form keeps a head of the text before "..."; the others put "..." first. */
    const bool end_form = mode != K_GUI_ELLIPSIS_START && mode != K_GUI_ELLIPSIS_PATH;
    if (cut == 1 && size >= 4) {
        if (len < 3) __builtin_trap();
        if (end_form && (memcmp(buf.data() + len - 3, "...", 3) != 0 || text.compare(0, len - 3, buf, 0, len - 3) != 0))
            __builtin_trap();
        if (!end_form && memcmp(buf.data(), "...", 3) != 0) __builtin_trap();
    }
    const auto *u = reinterpret_cast<const unsigned char *>(text.data());
    if (valid_utf8(u, text.size()) && !valid_utf8(reinterpret_cast<const unsigned char *>(buf.data()), len))
        __builtin_trap();
    std::string start(size, '\x7f');
    _ellipsis_start(font(), text.c_str(), max_w, start.data(), size);
    if (strnlen(start.data(), size) >= size) __builtin_trap();
}

void check_lines(const std::string &text) {
    char out[K_GUI_TEXT_LINE_SIZE];
    for (int n = 0; n < 4; n++) {
        const int at = _text_line_n(text.c_str(), n, out);
        if (at < 0) break;
        const size_t len = strlen(out);
        if (static_cast<size_t>(at) > text.size() || len > K_GUI_TEXT_LINE_SIZE - 1 ||
            text.compare(static_cast<size_t>(at), len, out) != 0)
            __builtin_trap();
    }
}

void check_wrap(const std::string &text, float max_w) {
    int starts[K_GUI_WRAP_WORDS_MAX], lengths[K_GUI_WRAP_WORDS_MAX], newlines[K_GUI_WRAP_WORDS_MAX + 1];
    float widths[K_GUI_WRAP_WORDS_MAX];
    const int words = _label_split_words(text.c_str(), font(), starts, lengths, widths, newlines);
    if (words < 0 || words > K_GUI_WRAP_WORDS_MAX) __builtin_trap();
    int line_starts[K_GUI_WRAP_LINES_MAX + 1];
    unsigned char para_end[K_GUI_WRAP_LINES_MAX];
    const int lines = _label_break_lines(widths, newlines, words, 8, max_w, line_starts, para_end);
    if (lines < 1 || lines > K_GUI_WRAP_LINES_MAX || line_starts[lines] != words) __builtin_trap();
    for (int j = 0; j < lines; j++) {
        if (line_starts[j] < 0 || line_starts[j] > line_starts[j + 1]) __builtin_trap();
    }
    (void)_label_wrap_height(text.c_str(), font(), max_w);
    (void)_text_width_chunked(font(), text.data(), static_cast<int>(text.size()), max_w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || !font()) return 0;
    const int mode = data[0] % 4;
    const size_t buf_size = 1 + (data[0] >> 2) % 64;
    const float max_w = static_cast<float>(data[1]) * 2 - 16;
    const std::string text(reinterpret_cast<const char *>(data + 2), strnlen(reinterpret_cast<const char *>(data + 2), size - 2));
    check_fit(text, mode, buf_size, max_w);
    check_fit(text, mode, K_GUI_TEXT_LINE_SIZE, max_w);
    check_lines(text);
    check_wrap(text, max_w);
    return 0;
}
