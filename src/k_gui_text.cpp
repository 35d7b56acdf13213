/* Text measurement, chunked runs, ellipsis, line copies and word wrap: see k_gui_text.h. */
#include "k_gui_text.h"

#include <algorithm>
#include <cstring>

#include "k_line_break.h"
#include "k_log.h"

namespace {

/* ------------------------------------------------------------------------------------------ */
/* The measuring seam                                                                          */

int allegro_width(const ALLEGRO_FONT *font, const char *bytes, size_t length) {
    // The ustr made by al_ref_buffer is only a view of bytes, kept in info, so nothing is copied
    // or freed and both must live until the measuring call returns.
    ALLEGRO_USTR_INFO info;
    return al_get_ustr_width(font, al_ref_buffer(&info, bytes, k_gui_text_allegro_length(bytes, length)));
}

void allegro_dims(const ALLEGRO_FONT *font, const char *bytes, size_t length, int *x, int *y, int *w, int *h) {
    ALLEGRO_USTR_INFO info;
    al_get_ustr_dimensions(font, al_ref_buffer(&info, bytes, k_gui_text_allegro_length(bytes, length)), x, y, w, h);
}


// Measuring in this file goes through this pair, while drawing calls Allegro directly. A
// replacement set by k_gui_set_text_measure therefore changes layout but not the glyphs drawn.
K_GUI_TEXT_MEASURE g_measure = {allegro_width, allegro_dims};

/* ------------------------------------------------------------------------------------------ */
/* The cache                                                                                   */

/* The line height is part of the key, so that a font of another size at a recycled address does
   not read the old font's widths. */
struct CacheSlot {
    // NULL marks a slot never filled. The measuring functions turn a NULL font away before the
    // lookup, so such a slot cannot match.
    const ALLEGRO_FONT *font;
    int line_height;
    uint32_t hash;
    uint16_t length;
    char text[K_GUI_TEXT_CACHE_TEXT_MAX + 1];
    float width;
    // Width and box have separate flags because each is measured only when first asked for; a slot
    // may know one and not the other.
    uint8_t width_known;
    int box_x, box_y, box_w, box_h;
    uint8_t box_known;
};

CacheSlot g_cache[K_GUI_TEXT_CACHE_SLOTS];

/* Where a slot's previous text goes when another text takes the slot over, indexed by the hash's
   next bits: two captions that share a slot and are drawn every frame would otherwise push each
   other out and be measured by Allegro on every request (of 500 captions, 200 share a slot). */
CacheSlot g_displaced[K_GUI_TEXT_CACHE_SLOTS];

unsigned g_epoch = 0; /* k_gui_text_cache_epoch */

// The standard 32-bit FNV-1a start value and prime.
constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 0x01000193u;
constexpr uint32_t kLineHeightMix = 0x9E3779B1u;
constexpr int kSlotBits = 10;
// The slot index is taken with a mask, which needs a power of two, and displaced_slot shifts by
// the same ten bits; changing the slot count alone would break both.
static_assert(K_GUI_TEXT_CACHE_SLOTS == 1 << kSlotBits);

bool slot_holds(const CacheSlot &slot, const ALLEGRO_FONT *font, int line_height, uint32_t hash, const char *text,
                size_t length) {
    // The cheap fields are compared first, and the equal length keeps memcmp inside both texts.
    // Comparing the bytes too means that two texts with the same hash never share a width.
    return slot.font == font && slot.line_height == line_height && slot.hash == hash && slot.length == length &&
           memcmp(slot.text, text, length) == 0;
}

// Uses bits 10 to 19, so texts that collide in g_cache usually part here. Hash 0xC05 has slot 5 in
// g_cache (low ten bits) and slot 3 here (0xC05 >> 10).
CacheSlot &displaced_slot(uint32_t hash) { return g_displaced[(hash >> kSlotBits) & (K_GUI_TEXT_CACHE_SLOTS - 1)]; }

/* The slot that holds (font, text): its own, else the one its text was displaced to; else its own,
   taken over. */
CacheSlot &cache_slot(const ALLEGRO_FONT *font, const char *text, size_t length) {
    const int line_height = al_get_font_line_height(font);
    // Mixing in the line height sends the same text in fonts of different heights to different
    // slots, so they do not keep displacing each other.
    const uint32_t hash = _text_fnv1a(text, length) ^ (static_cast<uint32_t>(line_height) * kLineHeightMix);
    CacheSlot &slot = g_cache[hash & (K_GUI_TEXT_CACHE_SLOTS - 1)];
    if (slot_holds(slot, font, line_height, hash, text, length)) return slot;
    // A hit here is not moved back to g_cache. Two texts that alternate on one slot thus both stay
    // cached without a copy per request.
    if (CacheSlot &aside = displaced_slot(hash); slot_holds(aside, font, line_height, hash, text, length)) return aside;
    // The old entry moves with its measured values, to the place given by its own stored hash,
    // where a later lookup will search for it. Whatever was there is lost and would be measured
    // again.
    if (slot.font) displaced_slot(slot.hash) = slot;
    slot.font = font;
    slot.line_height = line_height;
    slot.hash = hash;
    slot.length = static_cast<uint16_t>(length);
    memcpy(slot.text, text, length);
    slot.text[length] = '\0';
    // The new text has no measurements yet; the caller sees the cleared flags and fills in what it
    // needs. The returned reference holds this text only until another lookup takes the slot over.
    slot.width_known = 0;
    slot.box_known = 0;
    return slot;
}

size_t char_bytes(unsigned char lead) { return _utf8_lead_length(lead); }

/* "..." followed by src, cut on a character boundary to fit size. */
void format_ellipsis(char *out, size_t size, const char *prefix, const char *src) {
    const size_t plen = strlen(prefix);
    // Without room for the prefix and its terminator only the prefix is copied, as far as it fits.
    // Past this test size - plen is at least 1.
    if (size <= plen) {
        k_gui_copy_text(out, size, prefix);
        return;
    }
    memcpy(out, prefix, plen);
    k_gui_copy_text(out + plen, size - plen, src);
}

/* The head of text that fits room: whole characters, at most max_keep bytes, each addition
   measured with the kept part. Writes the head into buf (at least max_keep + 1 bytes) and returns
   its length. */
size_t fitting_head(const ALLEGRO_FONT *font, const char *text, size_t length, size_t max_keep, float room,
                    char *buf) {
    size_t kept = 0;
    buf[0] = '\0';
    while (kept < length) {
        const size_t step = char_bytes(static_cast<unsigned char>(text[kept]));
        // A character cut short at the end of text, or one that would pass max_keep, is left out
        // whole, so buf never ends inside a sequence.
        if (kept + step > length || kept + step > max_keep) break;
        memcpy(buf + kept, text + kept, step);
        buf[kept + step] = '\0';
        // The whole head is measured again rather than adding up single characters, so kerning
        // between neighbours counts. A negative room rejects even the first character.
        if (_text_width(font, buf) > room) {
            buf[kept] = '\0';
            break;
        }
        kept += step;
    }
    return kept;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Measurement                                                                                 */

size_t k_gui_text_allegro_length(const char *bytes, size_t length) {
    if (!bytes) return 0;
    const char *p = bytes, *const end = bytes + length;
    // F4 is the lead byte at which UTF-8 crosses the top of Unicode: F4 8F BF BF is U+10FFFF, F4
    // 90 80 80 would be U+110000. The text is cut before the first such sequence, so the bytes 'a'
    // F4 90 80 80 'b' give length 1.
    while ((p = static_cast<const char *>(memchr(p, 0xF4, static_cast<size_t>(end - p))))) {
        const auto *u = reinterpret_cast<const unsigned char *>(p);
        /* A sequence the range cuts short counts as one: Allegro decodes a character whole and
           reads on past the range's end, into bytes that may complete it. */
        const ptrdiff_t avail = end - p;
        bool bad = avail < 2 || (u[1] >= 0x90 && u[1] <= 0xBF);
        // A later byte that is not a continuation means the sequence is broken rather than too
        // large, so it does not cut the text.
        if (bad && avail >= 3) bad = (u[2] & 0xC0) == 0x80;
        if (bad && avail >= 4) bad = (u[3] & 0xC0) == 0x80;
        if (bad) return static_cast<size_t>(p - bytes);
        // Stepping one byte is enough, as the search looks only for the next F4. At the end memchr
        // gets length 0 and returns NULL, which ends the loop.
        p++;
    }
    return length;
}

void _draw_text_n(const ALLEGRO_FONT *font, ALLEGRO_COLOR color, float x, float y, int flags, const char *bytes,
                  size_t length) {
    if (!font || !bytes) return;
    ALLEGRO_USTR_INFO info;
    al_draw_ustr(font, color, x, y, flags, al_ref_buffer(&info, bytes, k_gui_text_allegro_length(bytes, length)));
}

void _draw_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR color, float x, float y, int flags, const char *text) {
    if (text) _draw_text_n(font, color, x, y, flags, text, strlen(text));
}

size_t _utf8_lead_length(unsigned char lead) {
    // The length comes from the lead byte alone; the bytes after it are not checked. Stray
    // continuation bytes and leads from F8 up count as 1, so a loop stepping by this value always
    // moves forward.
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

int _utf8_encode(unsigned c, char out[4]) {
    // Surrogates and values above U+10FFFF have no UTF-8 form; 0 is returned and out is left
    // untouched. On success out gets no terminator, so the caller must use the returned length.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        // U+20AC gives E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02 and the low six
        // are 0x2C.
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

uint32_t _text_fnv1a(const char *bytes, size_t length) {
    uint32_t hash = kFnvBasis;
    for (size_t i = 0; i < length; i++) {
        // Without the cast a byte above 0x7F could be sign-extended and flip the upper 24 bits of
        // the hash as well.
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= kFnvPrime;
    }
    return hash;
}

void k_gui_text_cache_clear(void) {
    // The key holds only the font's address and line height, so a new font of equal height at a
    // freed font's address would read old widths unless the slots are cleared. Both tables must
    // go, since lookups search both.
    for (CacheSlot &slot : g_cache) slot = CacheSlot{};
    for (CacheSlot &slot : g_displaced) slot = CacheSlot{};
    g_epoch++;
}

unsigned k_gui_text_cache_epoch(void) { return g_epoch; }

void k_gui_set_text_measure(const K_GUI_TEXT_MEASURE *measure) {
    // Each half falls back to Allegro by itself, so a caller may replace width and leave dims
    // NULL; a NULL measure restores both.
    g_measure.width = measure && measure->width ? measure->width : allegro_width;
    g_measure.dims = measure && measure->dims ? measure->dims : allegro_dims;
    // The epoch moves here as well as on a clear, so code that keeps results derived from
    // measuring can notice by comparing it.
    g_epoch++;
}

float _text_width(const ALLEGRO_FONT *font, const char *text) {
    if (!font || !text || !text[0]) return 0.0f;
    const size_t length = strnlen(text, K_GUI_TEXT_CACHE_TEXT_MAX + 1);
    return _text_width_n(font, text, length > K_GUI_TEXT_CACHE_TEXT_MAX ? strlen(text) : length);
}

float _text_width_n(const ALLEGRO_FONT *font, const char *bytes, size_t length) {
    if (!font || !bytes || length == 0) return 0.0f;
    // A longer text does not fit a slot's text buffer, so it bypasses the cache and is measured on
    // every call.
    if (length > K_GUI_TEXT_CACHE_TEXT_MAX) return static_cast<float>(g_measure.width(font, bytes, length));
    CacheSlot &slot = cache_slot(font, bytes, length);
    if (!slot.width_known) {
        slot.width = static_cast<float>(g_measure.width(font, bytes, length));
        slot.width_known = 1;
    }
    return slot.width;
}

void _text_dims(const ALLEGRO_FONT *font, const char *text, int *x, int *y, int *w, int *h) {
    int bx = 0, by = 0, bw = 0, bh = 0;
    if (font && text && text[0]) {
        const size_t length = strnlen(text, K_GUI_TEXT_CACHE_TEXT_MAX + 1);
        if (length > K_GUI_TEXT_CACHE_TEXT_MAX) {
            g_measure.dims(font, text, strlen(text), &bx, &by, &bw, &bh);
        } else {
            CacheSlot &slot = cache_slot(font, text, length);
            if (!slot.box_known) {
                // The box goes into the same slot _text_width_n uses, so a text measured both ways
                // occupies one slot.
                g_measure.dims(font, text, length, &slot.box_x, &slot.box_y, &slot.box_w, &slot.box_h);
                slot.box_known = 1;
            }
            bx = slot.box_x;
            by = slot.box_y;
            bw = slot.box_w;
            bh = slot.box_h;
        }
    }
    // The outputs are optional, and those given are set even without a font or text, then to 0.
    if (x) *x = bx;
    if (y) *y = by;
    if (w) *w = bw;
    if (h) *h = bh;
}

/* ------------------------------------------------------------------------------------------ */
/* Long runs                                                                                   */

int _text_chunk_length(const char *bytes, int rest) {
    if (rest <= K_GUI_TEXT_CHUNK_MAX) return rest;
    // Walks back from the limit to a byte that starts a character and cuts in front of it. If
    // bytes[K_GUI_TEXT_CHUNK_MAX] is the second byte of a character, the cut falls one byte
    // earlier. Reading that index is within the text because rest is larger.
    for (int i = K_GUI_TEXT_CHUNK_MAX; i >= 1; i--) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80 || c > 0xBF) return i;
    }
    // Only continuation bytes in reach: cut at the limit anyway, so callers still advance.
    return K_GUI_TEXT_CHUNK_MAX;
}

float _text_width_chunked(const ALLEGRO_FONT *font, const char *bytes, int length, float stop_width) {
    if (!font || !bytes || length <= 0) return 0.0f;
    float sum = 0;
    int at = 0;
    while (at < length) {
        // With a positive stop_width the sum may cover only part of the text; it then says just
        // that the text is wider than the limit. Zero or less measures everything.
        if (stop_width > 0 && sum > stop_width) return sum;
        const int n = _text_chunk_length(bytes + at, length - at);
        // Chunks are measured separately and added, as _draw_text_chunked does when it advances.
        // Both must split with _text_chunk_length, or measured positions would drift from drawn
        // ones.
        sum += static_cast<float>(g_measure.width(font, bytes + at, static_cast<size_t>(n)));
        at += n;
    }
    return sum;
}

void _draw_text_chunked(K_GUI_TEXT_RUN *run, ALLEGRO_COLOR color, const char *bytes, int length) {
    if (!run || run->done || !run->font || !bytes || length <= 0) return;
    int at = 0;
    while (at < length) {
        const int n = _text_chunk_length(bytes + at, length - at);
        const float w = static_cast<float>(g_measure.width(run->font, bytes + at, static_cast<size_t>(n)));
        // Draws only chunks that touch the range from left to right. With left 100, a chunk at x
        // -500 and 200 wide is skipped, but x still moves on to -300.
        if (run->x + w >= run->left && run->x <= run->right) {
            _draw_text_n(run->font, color, run->x, run->y, 0, bytes + at, static_cast<size_t>(n));
        }
        // x stays in the run, so the next call, perhaps in another colour, continues where this
        // one ended.
        run->x += w;
        at += n;
        if (run->x > run->right) {
            // Everything after this point lies right of the visible range, so later calls on the
            // same run return at once.
            run->done = 1;
            return;
        }
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Ellipsis and fitting                                                                        */

/* A text drawn cut is logged once at DEBUG, so that a label too wide for its place shows in the
   log (the end-to-end scenes fail on these lines). */
static void report_cut(const char *text, float width, float room) {
    /* The texts are often a peer's (chat, names): their own memory, so that a flood of them never
       silences a once-only line of the program; the first bytes tell them apart well enough. */
    if (k_log_global_level.load(std::memory_order_relaxed) < LOG_DEBUG) return;
    char key[K_LOG_ONCE_TEXT_MAX + 1];
    // At most K_LOG_ONCE_TEXT_MAX bytes are read and copied, which leaves room for the terminator
    // in key.
    const size_t n = strnlen(text, K_LOG_ONCE_TEXT_MAX);
    memcpy(key, text, n);
    key[n] = '\0';
    K_LOG_ONCE_PER(LOG_DEBUG, "[text] cut to fit", key, "[text] cut to fit: \"%s\" (%.0f px in %.0f px)", text,
                   width, room);
}

void _draw_text_ellipsis(const ALLEGRO_FONT *font, ALLEGRO_COLOR color, float x, float y, float max_w,
                         const char *text) {
    if (!font || !text || !text[0]) return;
    const float width = _text_width(font, text);
    if (max_w >= width) {
        _draw_text(font, color, x, y, 0, text);
        return;
    }
    report_cut(text, width, max_w);
    // With max_w 100 and an ellipsis 12 wide, 88 remain for the text. If max_w is below the
    // ellipsis width, room is 0 and the ellipsis is still drawn, past max_w.
    const float room = std::max(0.0f, max_w - _text_width(font, K_GUI_ELLIPSIS));
    // sizeof counts the terminator, so the longest head, the ellipsis and the final zero fit
    // exactly.
    char buf[K_GUI_ELLIPSIS_KEEP_MAX + sizeof K_GUI_ELLIPSIS];
    const size_t kept = fitting_head(font, text, strlen(text), K_GUI_ELLIPSIS_KEEP_MAX, room, buf);
    memcpy(buf + kept, K_GUI_ELLIPSIS, sizeof K_GUI_ELLIPSIS);
    _draw_text(font, color, x, y, 0, buf);
}

void _ellipsis_start(const ALLEGRO_FONT *font, const char *text, float max_w, char *out, size_t size) {
    if (!out || size == 0) return;
    if (text && font) {
        const size_t length = strlen(text);
        // Starts at the second character, since an ellipsis in front only makes sense once
        // something is dropped. One more character goes per pass, so the first result that fits
        // keeps the longest possible tail.
        size_t i = length ? char_bytes(static_cast<unsigned char>(text[0])) : 0;
        for (; i < length; i += char_bytes(static_cast<unsigned char>(text[i]))) {
            format_ellipsis(out, size, K_GUI_ELLIPSIS, text + i);
            if (_text_width(font, out) <= max_w) return;
        }
    }
    // No tail fits, or there is no text or font: out gets the ellipsis alone, even if that is
    // wider than max_w.
    k_gui_copy_text(out, size, K_GUI_ELLIPSIS);
}

int _fit_text(const ALLEGRO_FONT *font, const char *text, float max_w, int overflow, char *out, size_t size) {
    if (!out || size == 0) return 0;
    if (!text) text = "";
    // Returns 0 when out holds the full text and 1 when it was shortened. Copying first lets both
    // limits, pixels and buffer size, be tested on the result.
    k_gui_copy_text(out, size, text);
    const size_t length = strlen(text);
    /* Unchanged means the whole text: the copy also drops a character cut short at its end. */
    if (_text_width(font, out) <= max_w && strlen(out) == length) return 0;

    if (overflow == K_GUI_ELLIPSIS_PATH) {
        // Each pass drops one more leading folder. "/home/user/a.txt" is tried as
        // ".../home/user/a.txt", ".../user/a.txt" and ".../a.txt", and the first that fits wins.
        const char *rest = text;
        for (;;) {
            const char *sep = rest;
            while (*sep && !is_separator(*sep)) sep++;
            if (!*sep) break;
            while (is_separator(*sep)) sep++;
            // A separator at the very end has no name behind it, so the last folder stays in rest
            // together with its separator.
            if (!*sep) break;
            format_ellipsis(out, size, K_GUI_ELLIPSIS "/", sep);
            // The 4 is the ellipsis and its slash; the strict comparison leaves a byte for the
            // terminator. A path cut by the buffer is thus not accepted as fitting.
            if (_text_width(font, out) <= max_w && strlen(sep) + 4 < size) return 1;
            rest = sep;
        }
        /* Every shortened path was too wide: the file name (or the whole text without a
           separator) loses characters from its start. */
        _ellipsis_start(font, rest, max_w, out, size);
        return 1;
    }
    if (overflow == K_GUI_ELLIPSIS_START) {
        _ellipsis_start(font, text, max_w, out, size);
        return 1;
    }
    /* End ellipsis: room may be negative, and then nothing is kept. */
    const float room = max_w - _text_width(font, K_GUI_ELLIPSIS);
    // Reserves three bytes for the ellipsis and one for the terminator: a size of 16 leaves 12
    // bytes of text. Below 4 no text is kept.
    const size_t max_keep = size >= 4 ? size - 4 : 0;
    const size_t kept = fitting_head(font, text, length, max_keep, room, out);
    k_gui_copy_text(out + kept, size - kept, K_GUI_ELLIPSIS);
    return 1;
}

void _draw_label_line(const ALLEGRO_FONT *font, ALLEGRO_COLOR color, float x, float y, float max_w, int overflow,
                      const char *text) {
    if (!font || !text || !text[0]) return;
    // _draw_text_ellipsis builds its cut copy itself. The other modes go through buf, so a text
    // longer than K_GUI_TEXT_LINE_SIZE - 1 bytes is shortened even where max_w would have room.
    if (overflow == K_GUI_ELLIPSIS_END) {
        _draw_text_ellipsis(font, color, x, y, max_w, text);
        return;
    }
    char buf[K_GUI_TEXT_LINE_SIZE];
    if (_fit_text(font, text, max_w, overflow, buf, sizeof buf)) report_cut(text, _text_width(font, text), max_w);
    if (buf[0]) _draw_text(font, color, x, y, 0, buf);
}

int _text_line_n(const char *text, int n, char out[K_GUI_TEXT_LINE_SIZE]) {
    if (!text || !out || n < 0) return -1;
    const char *line = text;
    for (int i = 0; i < n; i++) {
        line = strchr(line, '\n');
        if (!line) return -1;
        line++;
    }
    const char *end = strchr(line, '\n');
    size_t length = end ? static_cast<size_t>(end - line) : strlen(line);
    if (length > 0 && line[length - 1] == '\r') length--;
    // Cut through k_gui_utf8_cut so that the shortened copy does not end inside a character.
    if (length > K_GUI_TEXT_LINE_SIZE - 1) length = k_gui_utf8_cut(line, K_GUI_TEXT_LINE_SIZE - 1);
    memcpy(out, line, length);
    out[length] = '\0';
    // The result is the line's byte offset in text, not its length.
    return static_cast<int>(line - text);
}

size_t _drop_carriage_returns(char *text) {
    if (!text) return 0;
    char *out = text;
    for (const char *in = text; *in; in++) {
        // Works in place because out never gets ahead of in. Every carriage return goes, not just
        // those before a line feed: "a\r\nb" becomes "a\nb" and returns 3.
        if (*in != '\r') *out++ = *in;
    }
    *out = '\0';
    return static_cast<size_t>(out - text);
}

/* ------------------------------------------------------------------------------------------ */
/* Word wrap                                                                                   */

int _label_split_words(const char *text, const ALLEGRO_FONT *font, int *starts, int *lengths, float *widths,
                       int *newlines) {
    if (!starts || !lengths || !widths || !newlines) return 0;
    // newlines has one entry more than there are words: entry i counts the line feeds before word
    // i and the last one those after the final word. "a\n\nb\n" gives 0, 2, 1.
    newlines[0] = 0;
    if (!text) return 0;
    int count = 0;
    int feeds = 0;
    const char *p = text;
    char word[K_GUI_TEXT_LINE_SIZE];
    for (;;) {
        while (*p && is_space(*p)) {
            if (*p == '\n') feeds++;
            p++;
        }
        if (!*p) break;
        // The arrays are full: the remaining words are dropped, and the final entry is set to 0 so
        // that no feeds follow the last kept word.
        if (count == K_GUI_WRAP_WORDS_MAX) {
            newlines[count] = 0;
            return count;
        }
        const char *start = p;
        while (*p && !is_space(*p)) p++;
        const size_t length = static_cast<size_t>(p - start);
        // Only as much of an overlong word as fits the local buffer is measured, but lengths keeps
        // its full byte count.
        const size_t measured = length > K_GUI_TEXT_LINE_SIZE - 1 ? k_gui_utf8_cut(start, K_GUI_TEXT_LINE_SIZE - 1)
                                                                   : length;
        memcpy(word, start, measured);
        word[measured] = '\0';
        // Feeds seen since the previous word belong to this one; the counter restarts once the
        // word is stored.
        newlines[count] = feeds;
        starts[count] = static_cast<int>(start - text);
        lengths[count] = static_cast<int>(length);
        widths[count] = _text_width(font, word);
        count++;
        feeds = 0;
    }
    newlines[count] = feeds;
    return count;
}

namespace {

struct BreakState {
    const K_LINE_BREAK_ITEM *items;
    const int *word_of; /* word index of each item, -1 for glue and breaks */
    size_t item_count;
    int word_count;
    int *line_starts;
    unsigned char *para_end;
    size_t reported; /* lines the breaker reported */
};

void record_line(size_t first, size_t end, size_t line, double, void *user_data) {
    auto *st = static_cast<BreakState *>(user_data);
    // Set before the limit test, so lines that are not stored still count as reported.
    st->reported = line + 1;
    if (line >= K_GUI_WRAP_LINES_MAX) return;
    int word = st->word_count;
    // Searches past the line's own end on purpose. An empty line gets the index of the next word,
    // the same as the line after it, so its word range is empty; with no word left it gets
    // word_count.
    for (size_t k = first; k < st->item_count; k++) {
        if (st->word_of[k] >= 0) {
            word = st->word_of[k];
            break;
        }
    }
    st->line_starts[line] = word;
    // A line ends its paragraph when the items run out, when it stops at a forced break or when it
    // is empty. _label_line_gap does not stretch such lines.
    st->para_end[line] = end >= st->item_count || (st->items[end].flags & K_LINE_BREAK_FORCED) || first == end;
}

}  // namespace

int _label_break_lines(const float *widths, const int *newlines, int count, float space_w, float max_w,
                       int *line_starts, unsigned char *para_end) {
    if (!line_starts || !para_end) return 0;
    // A missing array counts as no words, and count is limited to what the item arrays were sized
    // for.
    const int n = (widths && newlines) ? std::clamp(count, 0, K_GUI_WRAP_WORDS_MAX) : 0;
    K_LINE_BREAK_ITEM items[K_GUI_WRAP_ITEMS_MAX];
    int word_of[K_GUI_WRAP_ITEMS_MAX];
    int used = 0;
    /* Line feeds are capped so that every word keeps room for its glue and its own item. */
    auto add_breaks = [&](int feeds, int words_left) {
        // Each word still to come may need two items, its glue and itself, so with 10 words left
        // 20 places are held back. Surplus line feeds are dropped instead of words.
        const int cap = std::max(0, (K_GUI_WRAP_ITEMS_MAX - 1) - used - 2 * words_left);
        const int c = std::min(feeds, cap);
        for (int k = 0; k < c; k++) {
            items[used] = {0.0, K_LINE_BREAK_FORCED};
            word_of[used++] = -1;
        }
        return c;
    };
    for (int i = 0; i < n; i++) {
        // Either forced breaks or one glue item separates two words, never both. Words "a b\nc"
        // become five items: a, glue, b, forced break, c, with word_of 0, -1, 1, -1, 2.
        if (add_breaks(newlines[i], n - i) == 0 && i > 0) {
            items[used] = {space_w, K_LINE_BREAK_ALLOWED};
            word_of[used++] = -1;
        }
        items[used] = {widths[i], 0};
        word_of[used++] = i;
    }
    // Feeds after the last word need no places held back for words.
    if (newlines) add_breaks(newlines[n], 0);

    BreakState st{items, word_of, static_cast<size_t>(used), n, line_starts, para_end, 0};
    const size_t total = k_line_break(items, static_cast<size_t>(used), max_w, record_line, &st);
    const int lines = static_cast<int>(std::min<size_t>(total, K_GUI_WRAP_LINES_MAX));
    /* The empty line after a final line feed (and the one line of an empty text) is counted by
       the breaker but never reported. */
    for (int j = static_cast<int>(std::min<size_t>(st.reported, K_GUI_WRAP_LINES_MAX)); j < lines; j++) {
        // These lines hold no words, so they start at n and end their paragraph.
        line_starts[j] = n;
        para_end[j] = 1;
    }
    // The end mark: line j covers the words from line_starts[j] up to line_starts[j + 1], so the
    // caller's array needs one entry more than the line limit.
    line_starts[lines] = n;
    return lines;
}

float _label_line_gap(const float *widths, int s, int e, int para_end, float space_w, float line_w) {
    // A paragraph's last line and a line of one word keep the normal space; this also keeps the
    // division below from dividing by zero.
    if (!widths || para_end || e - s <= 1) return space_w;
    float sum = 0;
    for (int k = s; k < e; k++) sum += widths[k];
    // Words of 40, 50 and 30 on a line of 150 leave 30 for two gaps, 15 each. Words wider than the
    // line give 0 instead of a negative gap.
    return std::max(0.0f, line_w - sum) / static_cast<float>(e - s - 1);
}

float _label_wrap_height(const char *text, const ALLEGRO_FONT *font, float width) {
    if (!font || !text || !text[0]) return 0.0f;
    int starts[K_GUI_WRAP_WORDS_MAX], lengths[K_GUI_WRAP_WORDS_MAX];
    float widths[K_GUI_WRAP_WORDS_MAX];
    int newlines[K_GUI_WRAP_WORDS_MAX + 1];
    const int count = _label_split_words(text, font, starts, lengths, widths, newlines);
    // A text of nothing but white space has no height, even if it contains line feeds.
    if (count == 0) return 0.0f;
    const float line_h = static_cast<float>(al_get_font_line_height(font));
    // A single word without line feeds takes one line whatever the width, so the breaker is not
    // needed.
    if (count == 1 && newlines[0] == 0 && newlines[1] == 0) return line_h;
    int line_starts[K_GUI_WRAP_LINES_MAX + 1];
    unsigned char para_end[K_GUI_WRAP_LINES_MAX];
    const int lines =
        _label_break_lines(widths, newlines, count, _text_width(font, " "), width, line_starts, para_end);
    // Empty lines count too: "a\n\nb" is three lines high when each word fits. The count stops at
    // K_GUI_WRAP_LINES_MAX.
    return static_cast<float>(lines) * line_h;
}
