/* Clipboard: see k_clipboard.h. */
#include "k_clipboard.h"

#include <allegro5/allegro.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "k_str_utils.h"
#include "k_time.h"

namespace {

/* ------------------------------------------------------------------------------------------ */
/* The system layer. It stands in for the Windows clipboard: text goes through Allegro's       */
/* clipboard of the calling thread's current display (the X11 CLIPBOARD selection), and where  */
/* the thread has no display (a headless program) through a store local to this process.       */
/* Named formats have no Allegro counterpart and always live in the local store. Callers hold  */
/* g_clipboard_lock.                                                                          */
/* ------------------------------------------------------------------------------------------ */

/* Which clipboard format a MIME type stands for. */
struct ClipFormat {
    bool system_bitmap = false; /* the system's device-independent bitmap format */
    std::string name;   /* a named format otherwise */
};

struct LocalStore {
    bool has_text = false;
    std::string text;
    bool has_format = false;
    ClipFormat format;
    std::vector<unsigned char> bytes;
};

std::mutex g_clipboard_lock;
LocalStore g_store;
std::atomic<int> g_ready{0};

ALLEGRO_DISPLAY *current_display() {
    if (!al_is_system_installed()) return nullptr;
    return al_get_current_display();
}

/* Emptying the clipboard removes every format, text included. */
bool sys_empty() {
    g_store.has_text = false;
    g_store.text.clear();
    g_store.has_format = false;
    g_store.format = ClipFormat{};
    g_store.bytes.clear();
    if (ALLEGRO_DISPLAY *display = current_display()) return al_set_clipboard_text(display, "");
    return true;
}

bool sys_put_text(const std::string &text) {
    if (ALLEGRO_DISPLAY *display = current_display()) return al_set_clipboard_text(display, text.c_str());
    try {
        g_store.text = text;
    } catch (const std::bad_alloc &) {
        return false;
    }
    g_store.has_text = true;
    return true;
}

/* The text as a malloc'd copy, or NULL when there is none. An empty text is no text: emptying
   the X selection leaves an empty string behind. Allegro's X11 getter answers from the last
   reply the selection owner sent, so a first call can come back empty while the reply is on its
   way: it is asked again, the way the Windows clipboard is opened again while another program
   holds it. */
char *sys_get_text() {
    if (ALLEGRO_DISPLAY *display = current_display()) {
        for (int attempt = 1; attempt <= K_CLIPBOARD_ATTEMPTS; attempt++) {
            char *text = al_get_clipboard_text(display);
            if (text && text[0]) {
                char *copy = strdup(text);
                al_free(text);
                return copy;
            }
            if (text) al_free(text);
            if (attempt < K_CLIPBOARD_ATTEMPTS) sleep_usec(K_CLIPBOARD_ATTEMPT_USEC);
        }
        return nullptr;
    }
    if (!g_store.has_text || g_store.text.empty()) return nullptr;
    return strdup(g_store.text.c_str());
}

bool sys_put_format(const ClipFormat &format, const void *data, size_t size) {
    try {
        const unsigned char *bytes = static_cast<const unsigned char *>(data);
        g_store.bytes.assign(bytes, bytes + size);
        g_store.format = format;
    } catch (const std::bad_alloc &) {
        g_store.bytes.clear();
        return false;
    }
    g_store.has_format = true;
    return true;
}

/* The stored bytes of a format, or NULL. */
const std::vector<unsigned char> *sys_get_format(const ClipFormat &format) {
    if (!g_store.has_format || g_store.format.system_bitmap != format.system_bitmap) return nullptr;
    if (!format.system_bitmap && g_store.format.name != format.name) return nullptr;
    return &g_store.bytes;
}

/* ------------------------------------------------------------------------------------------ */

void start_backend() {
    if (g_ready.exchange(1) == 0) k_log(LOG_INFO, "k_clipboard: Allegro clipboard backend ready");
}

/* "image/png" has a well-known registered name; every other type is registered as itself, so
   "image/bmp" and "text/plain" become private formats of those names. */
ClipFormat format_for_set(const char *mime_type) {
    if (strcmp(mime_type, "image/png") == 0) return ClipFormat{false, "PNG"};
    return ClipFormat{false, mime_type};
}

ClipFormat format_for_get(const char *mime_type) {
    if (strcmp(mime_type, "image/bmp") == 0) return ClipFormat{true, ""};
    return format_for_set(mime_type);
}

bool is_text_type(const char *type) {
    static const char *const text_types[] = {"UTF8_STRING", "STRING", "TEXT", "text/plain", "text/plain;charset=utf-8"};
    for (const char *t : text_types)
        if (strcmp(type, t) == 0) return true;
    return false;
}

/* Text as the Windows clipboard would give it back: its UTF-16 conversion replaces every
   ill-formed sequence by U+FFFD, so the same happens here before the text is shared. */
std::string to_well_formed_utf8(const char *text) {
    const size_t len = strlen(text);
    if (k_str_is_valid_utf8(text, len)) return std::string(text, len);
    std::string out;
    out.reserve(len + 16);
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < len) {
        const unsigned char lead = s[i];
        size_t seq = lead < 0x80 ? 1 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                                        : (lead >= 0xF0 && lead <= 0xF4) ? 4 : 0;
        if (seq && i + seq <= len && k_str_is_valid_utf8(s + i, seq)) {
            out.append(text + i, seq);
            i += seq;
        } else {
            out.append("\xEF\xBF\xBD");
            i++;
        }
    }
    return out;
}

uint32_t read_le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void write_le32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

unsigned char *k_clipboard_dib_to_bmp(const unsigned char *dib, size_t size, size_t *out_size) {
    if (out_size) *out_size = 0;
    if (!dib || size < K_CLIPBOARD_DIB_HEADER_MIN) return NULL;
    /* The file size is a 32-bit field. */
    if (size > UINT32_MAX - K_CLIPBOARD_BMP_FILE_HEADER) return NULL;
    const uint64_t header_size = read_le32(dib);
    const uint64_t bit_count = static_cast<uint64_t>(dib[14]) | static_cast<uint64_t>(dib[15]) << 8;
    const uint32_t compression = read_le32(dib + 16);
    const uint64_t colours_used = read_le32(dib + 32);
    /* In 64 bits: a colour count near 2^32 times 4 would wrap a 32-bit sum into a small offset. */
    const uint64_t palette = colours_used ? colours_used * 4 : (bit_count <= 8 ? uint64_t{4} << bit_count : 0);
    uint64_t pixel_offset;
    if (header_size == K_CLIPBOARD_DIB_HEADER_MIN) {
        /* BI_BITFIELDS: three colour masks follow the 40-byte header. */
        pixel_offset = K_CLIPBOARD_BMP_FILE_HEADER + K_CLIPBOARD_DIB_HEADER_MIN + palette + (compression == 3 ? 12 : 0);
    } else {
        if (header_size < K_CLIPBOARD_DIB_HEADER_MIN || header_size > size) return NULL;
        pixel_offset = K_CLIPBOARD_BMP_FILE_HEADER + header_size + palette;
    }
    const uint64_t file_size = static_cast<uint64_t>(size) + K_CLIPBOARD_BMP_FILE_HEADER;
    if (file_size < pixel_offset) return NULL;
    unsigned char *bmp = static_cast<unsigned char *>(malloc(file_size));
    if (!bmp) return NULL;
    bmp[0] = 'B';
    bmp[1] = 'M';
    write_le32(bmp + 2, static_cast<uint32_t>(file_size));
    write_le32(bmp + 6, 0);
    write_le32(bmp + 10, static_cast<uint32_t>(pixel_offset));
    memcpy(bmp + K_CLIPBOARD_BMP_FILE_HEADER, dib, size);
    if (out_size) *out_size = static_cast<size_t>(file_size);
    return bmp;
}

int k_clipboard_init(void) {
    start_backend();
    return g_ready.load();
}

void k_clipboard_quit(void) { g_ready.store(0); }

int k_clipboard_set(unsigned int selection, const char *text) {
    if (selection >= K_CLIPBOARD_SELECTIONS) return -1;
    start_backend();
    if (selection == K_CLIPBOARD_SELECTION_PRIMARY) return 0;
    std::string well_formed;
    if (text && text[0]) {
        try {
            well_formed = to_well_formed_utf8(text);
        } catch (const std::bad_alloc &) {
            return -1;
        }
    }
    std::lock_guard<std::mutex> hold(g_clipboard_lock);
    if (!sys_empty()) return -1;
    if (well_formed.empty()) return 0;
    if (!sys_put_text(well_formed)) {
        k_log(LOG_ERR, "k_clipboard: failed to set the Allegro clipboard");
        return -1;
    }
    return 0;
}

char *k_clipboard_get(unsigned int selection) {
    if (selection >= K_CLIPBOARD_SELECTIONS) return NULL;
    start_backend();
    if (selection == K_CLIPBOARD_SELECTION_PRIMARY) return NULL;
    std::lock_guard<std::mutex> hold(g_clipboard_lock);
    return sys_get_text();
}

int k_clipboard_set_data(unsigned int selection, const char *mime_type, const void *data, size_t size) {
    if (selection >= K_CLIPBOARD_SELECTIONS) return -1;
    if (size > K_CLIPBOARD_DATA_MAX) return -1;
    if (data && size && (!mime_type || !mime_type[0])) return -1;
    start_backend();
    if (selection == K_CLIPBOARD_SELECTION_PRIMARY) return 0;
    std::lock_guard<std::mutex> hold(g_clipboard_lock);
    if (!sys_empty()) return -1;
    if (!data || size == 0) return 0;
    ClipFormat format;
    try {
        format = format_for_set(mime_type);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return sys_put_format(format, data, size) ? 0 : -1;
}

void *k_clipboard_get_data(unsigned int selection, const char *const *types, int count, size_t *out_size,
                           int *out_index) {
    if (out_index) *out_index = -1;
    if (!out_size) return NULL;
    *out_size = 0;
    if (!types || count <= 0 || selection >= K_CLIPBOARD_SELECTIONS) return NULL;
    start_backend();
    if (selection == K_CLIPBOARD_SELECTION_PRIMARY) return NULL;

    for (int i = 0; i < count; i++) {
        const char *type = types[i];
        if (!type || !type[0]) continue;
        if (is_text_type(type)) {
            char *text = k_clipboard_get(K_CLIPBOARD_SELECTION_CLIPBOARD);
            if (!text) continue;
            *out_size = strlen(text);
            if (out_index) *out_index = i;
            return text;
        }
        ClipFormat format;
        try {
            format = format_for_get(type);
        } catch (const std::bad_alloc &) {
            continue;
        }
        /* One hold per type tried, never across types. */
        std::lock_guard<std::mutex> hold(g_clipboard_lock);
        const std::vector<unsigned char> *bytes = sys_get_format(format);
        if (!bytes || bytes->empty() || bytes->size() > K_CLIPBOARD_DATA_MAX) continue;
        if (format.system_bitmap) {
            size_t bmp_size = 0;
            unsigned char *bmp = k_clipboard_dib_to_bmp(bytes->data(), bytes->size(), &bmp_size);
            if (!bmp) continue;
            *out_size = bmp_size;
            if (out_index) *out_index = i;
            return bmp;
        }
        unsigned char *copy = static_cast<unsigned char *>(malloc(bytes->size() + 1));
        if (!copy) continue;
        memcpy(copy, bytes->data(), bytes->size());
        copy[bytes->size()] = 0;
        *out_size = bytes->size();
        if (out_index) *out_index = i;
        return copy;
    }
    return NULL;
}
