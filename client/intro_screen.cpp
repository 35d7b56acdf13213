/*
 * Shows a story read from a JSON file one page at a time, with a picture, a title and wrapped body
 * text. Buttons, keys and clicks only raise want flags, and the event handler turns these into a
 * page change or the end once the GUI has had the event too. The controls are rebuilt on each page
 * change, and the whole GUI after a resize. Initialise first, then pass events and draw until the
 * screen reports done, then free. A story that cannot be loaded marks the screen done at once.
 */
#include "intro_screen.h"

#include <algorithm>
#include <allegro5/allegro_image.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "def_table.h"
#include "k_allegro5.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "loc_format.h"
#include "localization.h"
#include "render/srgb.h"
#include "render_scale.h"
#include "screen_gui.h"

namespace {

constexpr int page_window_w = 200, page_window_h = 28;
constexpr int intro_window_flags = K_GUI_WFLAG_FIXED | K_GUI_WFLAG_NO_TITLEBAR;
constexpr float kImageTop = 60, kTitleSteps = 1.6f; /* the title 1.6 line steps above the body */
constexpr float kTitleGapSteps = 0.25f;            /* at least this far below the picture */

// A page change removes the window this button sits in, so the callbacks only set a flag and
// intro_screen_process_event acts on it after the GUI has returned.
void intro_on_next(int, void *user) { static_cast<IntroScreenState *>(user)->want_next = 1; }
void intro_on_back(int, void *user) { static_cast<IntroScreenState *>(user)->want_back = 1; }
void intro_on_skip(int, void *user) { static_cast<IntroScreenState *>(user)->want_skip = 1; }

// A missing member or one that is not a string leaves dst untouched, which is an empty string
// because the caller zeroes the page first.
void copy_member(const cJSON *page, const char *key, char *dst, size_t size) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(page, key);
    if (cJSON_IsString(item) && item->valuestring) def_copy_text(dst, size, item->valuestring);
}

// Walks the whole array, not just page_count entries, so the record must have been zeroed once
// before. Clearing the pointers makes a repeated call harmless.
void free_backdrops(IntroScreenState *s) {
    for (IntroPage &page : s->pages) {
        if (page.backdrop) al_destroy_bitmap(page.backdrop);
        page.backdrop = nullptr;
    }
}

ALLEGRO_BITMAP *load_backdrop(const char *image) {
    char path[INTRO_IMAGE_PATH_SIZE];
    const int n = snprintf(path, sizeof path, "assets/%s", image);
    // A length of the buffer size or more means the path was cut, and a cut path is not tried.
    // NULL makes the page draw without a picture.
    ALLEGRO_BITMAP *bitmap = n > 0 && n < static_cast<int>(sizeof path) ? k_load_bitmap(path, 0) : nullptr;
    if (!bitmap) {
        k_log(LOG_DEBUG, "intro_screen: no backdrop at %s (ok, using plain)", path);
        return nullptr;
    }
    srgb_promote_bitmap(bitmap);
    return bitmap;
}

// Needs the page window built before it, because it also writes the page indicator into that
// window's label.
void intro_build_controls(IntroScreenState *s) {
    if (s->controls_window >= 0) k_gui_remove_window(s->gui, s->controls_window);
    s->controls_window = s->back_button = s->next_button = s->skip_button = -1;
    const int id = k_gui_add_window(s->gui, "Intro Controls", static_cast<float>((s->display_w - INTRO_CONTROLS_W) / 2),
                                    static_cast<float>(s->display_h - 80), INTRO_CONTROLS_W, INTRO_CONTROLS_H);
    // Without the window the ids stay -1, and the keys handled in intro_screen_process_event still
    // turn the pages.
    if (id < 0) return;
    s->controls_window = id;
    k_gui_window_set_flags(s->gui, id, intro_window_flags);
    struct Button {
        int *id;
        float x;
        const char *key, *english, *tip_key, *tip;
        K_GUI_CLICK_FN fn;
    };
    // Each entry points at the field that receives its id. The buttons are 140 wide at 140, 290
    // and 440, which leaves 10 between them.
    const Button buttons[] = {
        {&s->back_button, 140, "ui.intro_screen.back", "< Back", "ui.intro_screen.tip_back",
         "Back to the previous page.", intro_on_back},
        {&s->next_button, 290, "ui.intro_screen.next", "Next >", "ui.intro_screen.tip_next",
         "On to the next page. [Enter]", intro_on_next},
        {&s->skip_button, 440, "ui.intro_screen.skip", "Skip", "ui.intro_screen.tip_skip",
         "Jump straight into the game. You can reread this later.", intro_on_skip},
    };
    for (const Button &b : buttons) {
        *b.id = k_gui_add_button(s->gui, id, loc_get_or(b.key, b.english), b.x, 10, 140, 36, K_GUI_SHAPE_ROUNDED, b.fn, s);
        k_gui_widget_set_tooltip(s->gui, *b.id, loc_get_or(b.tip_key, b.tip));
    }
    // Enter works through the button, which is why the key switch in intro_screen_process_event
    // does not list it.
    k_gui_button_set_keycode(s->gui, s->next_button, ALLEGRO_KEY_ENTER, 0);
    char indicator[64];
    // current counts from 0, so the first of three pages reads "Page 1 / 3".
    loc_format(indicator, sizeof indicator, "ui.intro_screen.page_fmt", "Page %d / %d", s->current + 1, s->page_count);
    k_gui_label_set_text(s->gui, s->page_label, indicator);
}

void intro_build_page_window(IntroScreenState *s) {
    s->page_window = k_gui_add_window(s->gui, "Intro Page", static_cast<float>((s->display_w - page_window_w) / 2), 20,
                                      page_window_w, page_window_h);
    if (s->page_window >= 0) {
        k_gui_window_set_flags(s->gui, s->page_window, intro_window_flags);
        s->page_label = k_gui_add_label(s->gui, s->page_window, "", 0, 4, page_window_w, 20, K_GUI_ALIGN_CENTER);
    }
}

/* The page window, then the controls that fill its indicator. */
void build_windows(IntroScreenState *s) {
    intro_build_page_window(s);
    intro_build_controls(s);
}

// Used when no GUI exists yet or it has just been freed, so that no id outlives the context it
// belonged to.
void clear_ids(IntroScreenState *s) {
    s->page_window = s->page_label = s->controls_window = s->back_button = s->next_button = s->skip_button = -1;
}

// Carries the drawing state through the user pointer of intro_wrap_text. It lives on the stack of
// intro_draw_wrapped, which is enough because the lines are emitted before that call returns.
struct DrawLine {
    ALLEGRO_FONT *font;
    ALLEGRO_COLOR colour;
};

void draw_line(const char *line, float x, float y, void *user) {
    const DrawLine *d = static_cast<const DrawLine *>(user);
    _draw_text(d->font, d->colour, x, y, ALLEGRO_ALIGN_LEFT, line);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/* The story is outside text: Allegro measures only what it can step over without hanging. */
int text_width(ALLEGRO_FONT *font, const std::string &text) {
    // Without a font every width is 0, so only the INTRO_LINE_MAX limit breaks lines.
    if (!font) return 0;
    const std::string usable = text.substr(0, k_gui_text_allegro_length(text.data(), text.size()));
    return al_get_text_width(font, usable.c_str());
}

}  // namespace

// Fills lines greedily, word by word, and returns the y below the last one. From y 100 with a step
// of 20, two lines, an empty line and one more line are placed at 100, 120 and 160, and the result
// is 180.
float intro_wrap_text(ALLEGRO_FONT *font, const char *text, float x, float y, float width, float line_step,
                      IntroLineFn emit, void *user) {
    if (!text || !emit) return y;
    const int column = static_cast<int>(width);
    const int space_w = text_width(font, " ");
    std::string line, word;
    line.reserve(INTRO_LINE_MAX + 1);
    const char *p = text;
    for (;;) {
        const char *end = strchr(p, '\n');
        const size_t whole = end ? static_cast<size_t>(end - p) : strlen(p);
        // Text beyond the limit is dropped, since the next round starts after the newline.
        const size_t used = std::min<size_t>(whole, INTRO_PARAGRAPH_MAX);
        if (used == 0) {
            y += line_step;
        } else {
            line.clear();
            int line_w = 0;
            size_t i = 0;
            while (i < used) {
                while (i < used && is_blank(p[i])) ++i;
                const size_t start = i;
                while (i < used && !is_blank(p[i]) && i - start < INTRO_WORD_MAX) ++i;
                // Only trailing blanks were left, so there is no further word.
                if (i == start) break;
                word.assign(p + start, i - start);
                const int word_w = text_width(font, word);
                // The first word is taken even when it is wider than the column, so no empty line
                // is emitted. Later words must fit: in a column of 300, a line of 200, a space of
                // 10 and a word of 90 still share a line.
                if (line.empty()) {
                    line = word;
                    line_w = word_w;
                } else if (line_w + space_w + word_w <= column && line.size() + 1 + word.size() <= INTRO_LINE_MAX) {
                    line += ' ';
                    line += word;
                    // Measured anew instead of summed, because kerning can make the joined text
                    // differ from its parts.
                    line_w = text_width(font, line);
                } else {
                    // The text is valid only during the call, as the buffer is reused for the next
                    // line.
                    emit(line.c_str(), x, y, user);
                    y += line_step;
                    line = word;
                    line_w = word_w;
                }
            }
            // Emits what the last word left behind. A line of nothing but blanks emits nothing and
            // adds no step.
            if (!line.empty()) {
                emit(line.c_str(), x, y, user);
                y += line_step;
            }
        }
        if (!end) break;
        p = end + 1;
    }
    return y;
}

void intro_draw_wrapped(ALLEGRO_FONT *font, ALLEGRO_COLOR colour, const char *text, float x, float y, float width,
                        float line_step) {
    if (!font) return;
    DrawLine d = {font, colour};
    intro_wrap_text(font, text, x, y, width, line_step, draw_line, &d);
}

// The old pages go before the new text is parsed, so a failure leaves no pages. path is used only
// in the log messages.
int intro_parse_story(IntroScreenState *s, const char *text, size_t length, const char *path) {
    __k_assert(s, return -1);
    free_backdrops(s);
    s->page_count = 0;
    cJSON *doc = text ? def_parse_json(text, length) : nullptr;
    if (!doc) {
        k_log(LOG_ERR, "intro_screen: %s is not valid JSON — skipping", path);
        return -1;
    }
    const cJSON *pages = cJSON_GetObjectItemCaseSensitive(doc, "pages");
    if (!cJSON_IsArray(pages)) {
        k_log(LOG_ERR, "intro_screen: 'pages' array missing in %s", path);
        cJSON_Delete(doc);
        return -1;
    }
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, pages) {
        if (s->page_count == INTRO_PAGES_MAX) {
            k_log(LOG_WARNING, "intro_screen: truncating to %d pages", INTRO_PAGES_MAX);
            break;
        }
        // Every array entry taken counts as a page, even one without usable members, which then
        // shows empty.
        IntroPage &page = s->pages[s->page_count++];
        memset(&page, 0, sizeof page);
        copy_member(item, "key", page.key, sizeof page.key);
        copy_member(item, "title", page.title, sizeof page.title);
        copy_member(item, "body", page.body, sizeof page.body);
        const cJSON *image = cJSON_GetObjectItemCaseSensitive(item, "image");
        if (cJSON_IsString(image) && image->valuestring && image->valuestring[0])
            page.backdrop = load_backdrop(image->valuestring);
    }
    // The strings were copied into the pages, so nothing points into the document any more.
    cJSON_Delete(doc);
    // An empty array counts as a failure, so that the intro is skipped and not opened without a
    // page.
    if (s->page_count == 0) {
        k_log(LOG_WARNING, "intro_screen: zero pages parsed — skipping");
        return -1;
    }
    k_log(LOG_INFO, "intro_screen: loaded %d page(s) from %s", s->page_count, path);
    return 0;
}

int load_story(IntroScreenState *s) {
    __k_assert(s, return -1);
    size_t length = 0;
    char *text = def_read_file(INTRO_STORY_FILE, &length);
    if (!text) {
        k_log(LOG_WARNING, "intro_screen: %s not found — skipping intro", INTRO_STORY_FILE);
        return -1;
    }
    const int rc = intro_parse_story(s, text, length, INTRO_STORY_FILE);
    free(text);
    return rc;
}

int intro_screen_init(IntroScreenState *s, ALLEGRO_FONT *font, int width, int height) {
    __k_assert(s, return -1);
    memset(s, 0, sizeof *s);
    s->font = font;
    s->display_w = width;
    s->display_h = height;
    clear_ids(s);
    if (load_story(s) != 0) {
        s->done = 1;
        return -1;
    }
    // Comes after the story is loaded, because the controls show the page count.
    s->gui = font ? screen_gui_new(font, width, height) : nullptr;
    if (s->gui) build_windows(s);
    return 0;
}

void intro_screen_process_event(IntroScreenState *s, ALLEGRO_EVENT *event) {
    if (!s || s->done || !s->gui || !event) return;
    switch (event->type) {
    case ALLEGRO_EVENT_DISPLAY_RESIZE:
        // The event carries display pixels while the GUI is laid out in scaled units: 1920 at a
        // scale of 2 gives 960.
        s->display_w = event->display.width / g_render_scale;
        s->display_h = event->display.height / g_render_scale;
        screen_gui_resize(s->gui, s->display_w, s->display_h);
        s->resized = 1;
        break;
    case ALLEGRO_EVENT_KEY_DOWN:
        switch (event->keyboard.keycode) {
        case ALLEGRO_KEY_SPACE:
        case ALLEGRO_KEY_RIGHT:
        case ALLEGRO_KEY_PAD_ENTER: s->want_next = 1; break;
        case ALLEGRO_KEY_BACKSPACE:
        case ALLEGRO_KEY_LEFT: s->want_back = 1; break;
        case ALLEGRO_KEY_ESCAPE: s->want_skip = 1; break;
        default: break;
        }
        break;
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
        // The strip at the bottom is left to the buttons. Otherwise a click on Back would also ask
        // for the next page, and the two steps would cancel out.
        if (event->mouse.button == 1 && event->mouse.y < s->display_h - INTRO_CLICK_MARGIN) s->want_next = 1;
        break;
    default: break;
    }
    // Button callbacks raise their flags in here, so this has to come before the flags are read.
    screen_gui_event_copy(s->gui, event);
    // These are flags and not counters, so a key and a button answering the same event move one
    // page. On the last page, next ends the intro.
    if (s->want_next) {
        if (s->current + 1 < s->page_count) {
            ++s->current;
            intro_build_controls(s);
        } else {
            s->done = 1;
        }
    }
    if (s->want_back && s->current > 0) {
        --s->current;
        intro_build_controls(s);
    }
    if (s->want_skip) s->done = 1;
    // Requests that had no effect, such as back on the first page, are cleared too and do not
    // linger until a later event.
    s->want_next = s->want_back = s->want_skip = 0;
    if (s->resized) {
        s->resized = 0;
        // Window places are computed from the display size, so the GUI is made anew. current is
        // kept, and the player stays on the same page.
        if (s->page_window >= 0) {
            screen_gui_free(&s->gui);
            clear_ids(s);
            s->gui = screen_gui_new(s->font, s->display_w, s->display_h);
            if (s->gui) build_windows(s);
        }
    }
}

// Places one page; step is the line height. For 1280 by 720, a 1600 by 900 picture and a step of
// 20, the scale is min(0.64, 0.36, 1) = 0.36 and the picture 576 by 324 at x 352. Its lower edge
// plus the gap is 389, but the title would sit at 372, so title and body move down 17, to 389 and
// 421.
IntroLayout intro_page_layout(float w, float h, float iw, float ih, float step) {
    IntroLayout at{};
    const bool picture = iw > 0 && ih > 0;
    at.body_y = picture ? 0.45f * h + 80 : 0.25f * h;
    at.title_y = at.body_y - kTitleSteps * step;
    if (!picture) return at;
    // The limit of 1 keeps small pictures at their own size.
    const float scale = std::min({0.8f * w / iw, 0.45f * h / ih, 1.0f});
    at.image_w = iw * scale, at.image_h = ih * scale;
    at.image_x = (w - at.image_w) / 2, at.image_y = kImageTop;
    const float below = at.image_y + at.image_h + kTitleGapSteps * step;
    if (at.title_y < below) {
        // The body moves by the same amount as the title, so the distance between them stays the
        // same.
        at.body_y += below - at.title_y;
        at.title_y = below;
    }
    return at;
}

void intro_screen_draw(IntroScreenState *s, int width, int height) {
    if (!s || s->done || s->current < 0 || s->current >= s->page_count) return;
    const IntroPage &page = s->pages[s->current];
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    al_clear_to_color(al_map_rgb(18, 18, 32));
    const float iw = page.backdrop ? static_cast<float>(al_get_bitmap_width(page.backdrop)) : 0;
    const float ih = page.backdrop ? static_cast<float>(al_get_bitmap_height(page.backdrop)) : 0;
    const float step = s->font ? static_cast<float>(al_get_font_line_height(s->font) + 4) : 0;
    const IntroLayout at = intro_page_layout(w, h, iw, ih, step);
    if (page.backdrop) al_draw_scaled_bitmap(page.backdrop, 0, 0, iw, ih, at.image_x, at.image_y, at.image_w, at.image_h, 0);
    if (s->font) {
        _draw_text(s->font, al_map_rgb(235, 215, 140), w / 2, at.title_y, ALLEGRO_ALIGN_CENTRE, page.title);
        // The text column leaves 15 percent free on each side: at a width of 1280 it runs from 192
        // to 1088.
        intro_draw_wrapped(s->font, al_map_rgb(220, 220, 220), page.body, 0.15f * w, at.body_y, 0.7f * w, step);
    }
    if (s->gui) screen_gui_draw(s->gui);
}

// A missing record counts as done, so a loop waiting on it ends.
int intro_screen_is_done(const IntroScreenState *s) { return s ? s->done : 1; }

// The font is borrowed and left alone. With page_count at 0 a later draw returns before it touches
// a page.
void intro_screen_free(IntroScreenState *s) {
    if (!s) return;
    free_backdrops(s);
    screen_gui_free(&s->gui);
    s->page_count = 0;
    clear_ids(s);
}
