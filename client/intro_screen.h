/* The intro story of an account's first login: a few illustrated pages read from
   "assets/intro/story.json" (straight from the installed package), paged with Back, Next and
   Skip or their keys. A story that cannot be read makes the screen report that it cannot start,
   and the client program goes on without it. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "k_gui.h"

#define INTRO_STORY_FILE "assets/intro/story.json"
#define INTRO_STORY_MAX_BYTES 65536
#define INTRO_PAGES_MAX 16
#define INTRO_KEY_SIZE 64
#define INTRO_TITLE_SIZE 128
#define INTRO_BODY_SIZE 4096
#define INTRO_IMAGE_PATH_SIZE 512   /* "assets/" + the page's image */
#define INTRO_PARAGRAPH_MAX 1023    /* bytes of a paragraph the wrap uses */
#define INTRO_WORD_MAX 95           /* longer words are split after this many bytes */
#define INTRO_LINE_MAX 511          /* bytes of one drawn line */
#define INTRO_CONTROLS_W 720
#define INTRO_CONTROLS_H 60
#define INTRO_CLICK_MARGIN 90       /* clicks above height - this turn the page */

struct IntroPage {
    char key[INTRO_KEY_SIZE];
    char title[INTRO_TITLE_SIZE];
    char body[INTRO_BODY_SIZE];
    ALLEGRO_BITMAP *backdrop; /* owned, NULL for none */
};

/* The screen's record; the client program owns it, the screen owns its GUI context and the
   pages' backdrops. */
struct IntroScreenState {
    K_GUI_CTX *gui;
    ALLEGRO_FONT *font; /* borrowed */
    int display_w, display_h;
    IntroPage pages[INTRO_PAGES_MAX];
    int page_count;
    int current;
    int done;
    int page_window, page_label, controls_window, back_button, next_button, skip_button; /* -1 when absent */
    int resized;
    int want_next, want_back, want_skip;
};

int intro_screen_init(IntroScreenState *screen, ALLEGRO_FONT *font, int width, int height); /* 0, or -1: no story */
void intro_screen_process_event(IntroScreenState *screen, ALLEGRO_EVENT *event);
void intro_screen_draw(IntroScreenState *screen, int width, int height);
int intro_screen_is_done(const IntroScreenState *screen); /* 1 for NULL */
void intro_screen_free(IntroScreenState *screen);
int load_story(IntroScreenState *screen); /* the story file into the pages; 0, or -1 (logged) */
/* Parses a story's text into the pages (replacing them); 0, or -1 as load_story logs it. */
int intro_parse_story(IntroScreenState *screen, const char *text, size_t length, const char *path);

/* Where a page is drawn on a width by height display: the backdrop (iw by ih, 0 for none) scaled
   within 80 % of the width and 45 % of the height, never enlarged, centred with its top at 60;
   the title centred at title_y and the body from body_y, one line step apart. The text keeps its
   place below the picture at 1.6 steps above the body; where the picture reaches lower (a small
   display), title and body move down so that the title starts below the picture. */
struct IntroLayout {
    float image_x, image_y, image_w, image_h; /* all 0 without a backdrop */
    float title_y, body_y;
};
IntroLayout intro_page_layout(float width, float height, float iw, float ih, float line_step);

/* One drawn line of the word wrap. */
typedef void (*IntroLineFn)(const char *line, float x, float y, void *user);
/* Wraps text into a column of width pixels from (x, y), one line step apart: a line feed starts a
   paragraph, an empty one moves down a step, a paragraph of blanks takes no room. Each line goes
   to emit (NULL: drawn with the font in colour). Returns the y below the last line. */
float intro_wrap_text(ALLEGRO_FONT *font, const char *text, float x, float y, float width, float line_step,
                      IntroLineFn emit, void *user);
void intro_draw_wrapped(ALLEGRO_FONT *font, ALLEGRO_COLOR colour, const char *text, float x, float y, float width,
                        float line_step);
