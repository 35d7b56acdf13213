/* Fuzzes the markdown layout with Allegro's built-in font, in its measuring and offset modes (no
   drawing target is needed). The first two bytes are the parse flags, the third the width, the
   fourth and fifth a point; the rest is the text (up to its first zero byte). Checked: the height
   is finite and not negative, the offset under the point lies within the plain text, and every
   counted character of the layout stands for its bytes of the plain text. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_gui_markdown.h"
#include "k_markdown.h"

namespace {

ALLEGRO_FONT *builtin() {
    static ALLEGRO_FONT *font = [] {
        if (!al_init() || !al_init_font_addon()) abort();
        return al_create_builtin_font();
    }();
    return font;
}

struct Check {
    const std::string *plain;
};

void visit(const K_GUI_MARKDOWN_GLYPH *g, float, float, float, void *user) {
    const std::string &plain = *static_cast<Check *>(user)->plain;
    if (!g->counted) return;
    if (g->offset + g->bytes > plain.size()) abort();
    if (g->bytes == 1 && g->utf8[0] == ' ' && plain[g->offset] == '\n') return;
    if (memcmp(plain.data() + g->offset, g->utf8, g->bytes) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    K_GUI_MARKDOWN_FONTS fonts{};
    fonts.regular = builtin();
    if (!fonts.regular) abort();
    K_GUI_MARKDOWN_STYLE style{};
    k_gui_markdown_style_default(&style, al_map_rgb(255, 255, 255), al_map_rgb(0, 0, 0), 8);
    style.parse_flags = (data[0] | (data[1] << 8)) & 0x1FF;
    style.hard_breaks = data[1] >> 7;
    const float width = 1.0f + data[2] * 2.0f;
    const float px = data[3] * 2.0f, py = data[4] * 4.0f;
    const std::string text(reinterpret_cast<const char *>(data + 5), strnlen(reinterpret_cast<const char *>(data + 5), size - 5));
    const float h = k_gui_markdown_measure(&fonts, &style, width, text.c_str());
    if (!std::isfinite(h) || h < 0) abort();
    size_t len = 0;
    char *plain_c = k_markdown_plain_text(text.data(), text.size(), style.parse_flags, &len);
    if (!plain_c) abort();
    const std::string plain(plain_c, len);
    free(plain_c);
    if (k_gui_markdown_offset_at(&fonts, &style, 0, 0, width, text.c_str(), px, py) > plain.size()) abort();
    Check check{&plain};
    k_gui_markdown_visit(&fonts, &style, 0, 0, width, text.c_str(), visit, &check);
    char link[K_GUI_MARKDOWN_LINK_SIZE];
    k_gui_markdown_link_at(&fonts, &style, 0, 0, width, text.c_str(), px, py, link, sizeof link);
    if (strnlen(link, sizeof link) >= sizeof link) abort();
    return 0;
}
