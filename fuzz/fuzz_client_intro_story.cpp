/* The intro story loader on any bytes, then the word wrap over every page it kept with Allegro's
   built-in font: never crashes, keeps at most 16 pages with terminated texts, and no drawn line
   passes 511 bytes. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "intro_screen.h"
#include "k_log.h"

namespace {

ALLEGRO_FONT *g_font = nullptr;

void check_line(const char *line, float, float, void *) {
    if (strlen(line) > INTRO_LINE_MAX) __builtin_trap();
}

bool terminated(const char *text, size_t size) { return memchr(text, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_QUIET);
    if (!al_init() || !al_init_font_addon()) abort();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    g_font = al_create_builtin_font();
    if (!g_font) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > INTRO_STORY_MAX_BYTES) return 0;
    static IntroScreenState screen; /* large: kept off the stack */
    memset(&screen, 0, sizeof screen);
    const char *text = reinterpret_cast<const char *>(data);
    if (intro_parse_story(&screen, text, size, "fuzz") == 0) {
        if (screen.page_count < 1 || screen.page_count > INTRO_PAGES_MAX) __builtin_trap();
        for (int i = 0; i < screen.page_count; ++i) {
            const IntroPage &p = screen.pages[i];
            if (!terminated(p.key, sizeof p.key) || !terminated(p.title, sizeof p.title) ||
                !terminated(p.body, sizeof p.body))
                __builtin_trap();
            intro_wrap_text(g_font, p.body, 0, 0, 300, 12, check_line, nullptr);
            intro_wrap_text(g_font, p.body, 0, 0, 100000, 12, check_line, nullptr);
        }
    }
    intro_screen_free(&screen);
    return 0;
}
