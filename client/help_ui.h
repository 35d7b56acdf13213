/* The Help and Guide windows, sharing one process-wide record. Help shows the built-in reference
   of keys and mouse actions, one tab per page and categories of rows on the page; while it is
   visible it takes every keyboard and pointer event. Guide is a markdown view of the player guide
   read from "docs/" (the French page when the game runs in French), with links between the known
   guide pages only and a Back history. Every rebuild removes the old window from the context.
   Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "k_gui.h"
#include "k_gui_tabs.h"
#include "shortcut_manager.h"

#define HELP_UI_WIDTH 640
#define HELP_UI_HEIGHT 560
#define HELP_UI_TABS_MAX 8
#define HELP_UI_KEY_TEXT 64          /* a row's key as shown, 63 bytes */
#define HELP_UI_PAGE_NAME 64         /* guide page names, 63 characters */
#define HELP_UI_LINK_SIZE 256        /* a clicked link target, 255 bytes */
#define HELP_UI_HISTORY 8            /* pages Back can return to */
#define HELP_UI_LOCALE_SIZE 16
#define HELP_UI_DOC_MAX (1024 * 1024) /* bytes of a guide file read; longer files are cut */
#define HELP_UI_DOC_NAME_MAX 159     /* characters of a name after "docs/" */
#define HELP_UI_LINK_PATH_MAX 159    /* a resolved link's directory and path */
#define HELP_UI_SLUG_MAX 95          /* characters of a table text's slug */
#define HELP_UI_GUIDE_MISSING_MAX 511
#define HELP_UI_MARKDOWN_FLAGS 511   /* every parser option of the guide's view */
#define HELP_UI_DOCS_DIR "docs"

struct HelpEntry {
    const char *key;    /* the key or gesture as shown, not localised */
    const char *action; /* what it does (English) */
    int command = -1;   /* the key command (KeyCommand) whose keys the row shows in place of key,
                           which names its factory keys; -1: the row's text is its own */
};
struct HelpCategory {
    const char *name;
    const HelpEntry *entries;
    int count;
};
struct HelpPage {
    const char *title;
    const char *desc; /* NULL or "": none */
    const HelpCategory *categories;
    int count;
};

struct HelpUiState {
    K_GUI_CTX *ctx;
    int help_visible, help_window; /* -1 none */
    int guide_visible, guide_window;
    ALLEGRO_FONT *font; /* the context's default font */
    int disp_w, disp_h;
    int page;           /* the page shown */
    int rebuild;        /* set by a tab change */
    const HelpPage *pages;
    int npages;
    K_GUI_TAB_PANEL *tabs; /* NULL none */
    int guide_view, back_button; /* -1 none */
    int open_guide, back, close_guide, link; /* requests raised by the widgets */
    int guide_disp_w, guide_disp_h;          /* what the Guide window was built for */
    char locale[HELP_UI_LOCALE_SIZE];
    char link_target[HELP_UI_LINK_SIZE];     /* the last clicked link */
    char current_page[HELP_UI_PAGE_NAME];    /* "" before a page is loaded */
    char history[HELP_UI_HISTORY][HELP_UI_PAGE_NAME]; /* oldest first */
    int history_count;
    const ShortcutTable *shortcuts; /* the player's bindings the key reference shows; NULL: factory keys */
};

const HelpPage *help_ui_pages(int *out_count); /* the built-in table; 1 page */
/* Clears the record, keeps the context (its font), the display size and the built-in pages, and
   builds the Help window closed, centred on that display (the world builds its windows before the
   context learns the display's size). */
void help_ui_init(HelpUiState *help, K_GUI_CTX *ctx, int disp_w, int disp_h);
void help_ui_set_shortcuts(HelpUiState *help, const ShortcutTable *shortcuts); /* borrowed */
/* A row's key as the reference shows it: its command's keys as the key table has them (the
   current binding, named as the key-binding window names it, or the fixed keys), or the row's own
   text. */
void help_ui_row_key(const HelpUiState *help, const HelpEntry *entry, char *out, size_t size);
void help_ui_toggle(HelpUiState *help);        /* opens Help (built on the current page), or closes both windows */
int help_ui_is_open(const HelpUiState *help);  /* Help or the Guide is visible */
/* The requests of the same event's widgets, then: every key and pointer event is consumed (1)
   while Help is visible; Escape closes the Guide first, then Help. 0 without effect otherwise. */
int help_ui_process_event(HelpUiState *help, const ALLEGRO_EVENT *event);
void help_ui_draw(const HelpUiState *help);    /* dims the display while Help is visible */
/* Rebuilds what is visible; a Help window still centred on the old display is centred on the new. */
void help_ui_set_display_size(HelpUiState *help, int w, int h);
void help_ui_free(HelpUiState *help);          /* removes both windows, clears the record */
void help_ui_build(HelpUiState *help);         /* the Help window on the current page */
void help_ui_build_guide(HelpUiState *help);   /* the Guide window, reloading the page shown */

/* The localised form of a table text: loc_get_or("ui.help_ui.<kind>.<slug>", text). */
const char *help_ui_text(const char *kind, const char *text);
/* The slug of a table text into out (HELP_UI_SLUG_MAX + 1 bytes): a-z and 0-9 kept, A-Z lowered,
   every run of other bytes one "_" (none before the first kept character, a trailing one dropped),
   at most 95 characters; "empty" when nothing is kept. */
void help_ui_slug(const char *text, char *out, size_t size);
/* "docs/<name>" read whole, at most 1 MiB cut back to the last whole UTF-8 character, with a NUL;
   NULL when it cannot be opened or read, or is empty. The caller frees it. */
char *help_doc_read(const char *name);
/* 1 with the page name in out (HELP_UI_PAGE_NAME bytes) when the link (its first link_len bytes)
   leads from current_page to one of the known guide pages; 0 otherwise. */
int guide_link_resolve(const char *current_page, const char *link, size_t link_len, char *out);
/* Shows a guide page with its links to unknown pages turned into plain text (1), or reports it
   missing (0): then the view shows the missing text only when no page was shown yet. */
int guide_load(HelpUiState *help, const char *page);
/* The page text as the view shows it: inline links kept when external, anchors or known pages
   (backquotes of a known page's link text removed), otherwise replaced by their text. A new
   string the caller frees, NULL without memory. */
char *guide_rewrite_links(const char *page, const char *text);
