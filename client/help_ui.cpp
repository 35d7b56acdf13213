/* The Help and Guide windows: see help_ui.h. */
#include "help_ui.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "gui_persist.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_gui_values.h"
#include "k_gui_views.h"
#include "k_log.h"
#include "k_str_utils.h"
#include "key_commands.h"
#include "loc_format.h"
#include "localization.h"
#include "profile.h"
#include "ui_util.h"

namespace {

// kActionX follows from the others: a left margin of 16, the key column of 170 and a gap of 8 make
// 194. Changing kKeyW means changing it too.
constexpr float kTabW = 100, kTabH = 22, kRowH = 14, kTextW = 624, kKeyW = 170, kActionX = 194;
// Bounds for the guide window, whose size otherwise follows the display; see help_ui_build_guide.
constexpr int kGuideMinW = 320, kGuideMaxW = 820, kGuideMinH = 240, kGuideMaxH = 680;
constexpr int kDimAlpha = 120;
constexpr int kKeyBytes = 160; /* "ui.help_ui." + kind + "." + a slug of 95 */
constexpr float kSamePlace = 0.5f; /* positions within half a pixel are one */

/* The only pages a guide link may reach. */
const char *const kGuidePages[] = {"player-guide.md", "player-guide.fr.md", "keybindings.md", "STORY.md"};
// guide_open loads these two directly, but a link can lead to them only because they are also in
// kGuidePages.
const char kGuideEnglish[] = "player-guide.md";
const char kGuideFrench[] = "player-guide.fr.md";

// The widgets hold this pointer from the time they are created, so the state must stay at the same
// address until its windows are removed.
HelpUiState *state_of(void *user) { return static_cast<HelpUiState *>(user); }

/* Where Help opens: centred, its top at 0 on a display lower than it (and its left, on one narrower). */
void help_centre(int disp_w, int disp_h, float *x, float *y) {
    *x = static_cast<float>(std::max(0, (disp_w - HELP_UI_WIDTH) / 2));
    *y = static_cast<float>(std::max(0, (disp_h - HELP_UI_HEIGHT) / 2));
}

// The callbacks only leave a flag for help_ui_process_event. Rebuilding here would destroy the tab
// strip while it is still calling this function.
void on_tab(int index, void *user) {
    HelpUiState *h = state_of(user);
    h->page = index;
    h->rebuild = 1;
}
void on_open_guide(int, void *user) { state_of(user)->open_guide = 1; }
void on_back(int, void *user) { state_of(user)->back = 1; }
void on_close_guide(int, void *user) { state_of(user)->close_guide = 1; }
// The target is copied because it is used later, when the flag is handled. A null target becomes
// an empty one, which guide_link_resolve refuses.
void on_link(int, const char *target, void *user) {
    HelpUiState *h = state_of(user);
    snprintf(h->link_target, sizeof h->link_target, "%s", target ? target : "");
    h->link = 1;
}

void set_back_enabled(HelpUiState *h) {
    if (h->ctx && h->back_button >= 0) k_gui_widget_set_enabled(h->ctx, h->back_button, h->history_count > 0);
}

// Called before the Help window is removed, so that the strip is destroyed while the window it was
// made on still exists.
void drop_tabs(HelpUiState *h) {
    if (h->tabs) k_gui_tab_destroy(&h->tabs);
}

void label(HelpUiState *h, const char *text, float x, float y, float w, int align, float height = kRowH) {
    k_gui_add_label(h->ctx, h->help_window, text, x, y, w, height, align);
}

/* The key reference's columns for the UI font: rows as high as its lines (the table's 15-pixel
   pitch holds no readable face), a key column as wide as the widest key (at least the table's
   170 pixels) and the actions in the rest of the 640-pixel window left of its scrollbar, broken
   onto more lines where one is too short. Without a font (tests), the table's own sizes. */
struct RowLayout {
    float line, key_w, action_x, action_w, pad;
};
RowLayout row_layout(const HelpUiState *h, const ALLEGRO_FONT *font, const HelpPage &page) {
    // Without a font the action column is 624 + 8 - 194 = 438 pixels wide, ending at x = 632.
    RowLayout r{kRowH, kKeyW, kActionX, kTextW + 8 - kActionX, h->ctx->style.label_padding};
    if (!font) return r;
    r.line = std::max(kRowH, static_cast<float>(al_get_font_line_height(font)));
    char key[HELP_UI_KEY_TEXT];
    for (int c = 0; c < page.count; ++c)
        for (int e = 0; e < page.categories[c].count; ++e) {
            // Measures the text that help_ui_build will show, including keys the player has
            // rebound, so a long binding widens the column for the whole page.
            help_ui_row_key(h, &page.categories[c].entries[e], key, sizeof key);
            r.key_w = std::max(r.key_w, _text_width(font, key) + 2 * r.pad);
        }
    // For example, with a widest key of 200 pixels, padding of 4 and a scrollbar of 12, the key
    // column is 208, actions start at 232 and have 632 - 232 - 12 = 388 pixels.
    r.action_x = 16 + r.key_w + 8;
    r.action_w = kTextW + 8 - r.action_x - h->ctx->style.scrollbar_size;
    return r;
}

/* The action in lines of at most the column's room; one line without a font. */
std::string action_lines(const ALLEGRO_FONT *font, const char *action, const RowLayout &r) {
    char lines[512];
    // The padding is taken off both sides because the label adds it again. The newlines put in
    // here are what help_ui_build counts to find the row's height.
    ui_util_wrap(font, action, r.action_w - 2 * r.pad, lines, sizeof lines);
    return lines;
}

void show_help(HelpUiState *h) {
    // Set before the build, which closes the new window again when this flag is 0.
    h->help_visible = 1;
    help_ui_build(h);
    k_gui_open_window(h->ctx, h->help_window);
}

void raise_guide(HelpUiState *h) {
    // Used after Help has been rebuilt or reopened, to bring an open guide back in front of it; a
    // closed guide stays closed.
    if (h->guide_visible && h->guide_window >= 0) {
        k_gui_open_window(h->ctx, h->guide_window);
        k_gui_raise_window(h->ctx, h->guide_window);
    }
}

void close_guide(HelpUiState *h) {
    // The window is kept and only closed. The page and history stay in the state until guide_open
    // clears them.
    h->guide_visible = 0;
    if (h->guide_window >= 0) k_gui_close_window(h->ctx, h->guide_window);
}

void close_help(HelpUiState *h) {
    h->help_visible = 0;
    if (h->help_window >= 0) k_gui_close_window(h->ctx, h->help_window);
}

/* The text of a page shown in the view, links rewritten; the raw text when no copy can be made. */
void show_page_text(HelpUiState *h, const char *page, const char *text) {
    char *shown = guide_rewrite_links(page, text);
    if (h->ctx && h->guide_view >= 0) k_gui_markdownview_set_text(h->ctx, h->guide_view, shown ? shown : text);
    free(shown);
    // Recorded even when there is no view, since later links are resolved relative to this page.
    // The name passed in must not be current_page itself, so callers pass a copy or a constant.
    k_str_copy(h->current_page, HELP_UI_PAGE_NAME, page);
}

bool is_known_page(std::string_view name) {
    // The whole name must match, including case: "story.md" is not a known page.
    for (const char *p : kGuidePages)
        if (name == p) return true;
    return false;
}

/* Follows the clicked link, the history keeping the page left. */
void guide_follow(HelpUiState *h) {
    char next[HELP_UI_PAGE_NAME];
    // Resolved again from the page on show, because the rewritten text still carries the target as
    // the author of the page wrote it.
    if (!guide_link_resolve(h->current_page, h->link_target, strlen(h->link_target), next)) {
        k_log(LOG_DEBUG, "help_ui: guide ignores link %s", h->link_target);
        return;
    }
    // A link to the page being read, such as one with only a different "#" part, does not reload
    // it or add to the history.
    if (strcmp(next, h->current_page) == 0) return;
    // Copied first, because guide_load overwrites current_page. The page goes into the history
    // only if the new one loaded, so a failed link leaves Back as it was.
    char previous[HELP_UI_PAGE_NAME];
    k_str_copy(previous, HELP_UI_PAGE_NAME, h->current_page);
    if (guide_load(h, next) && previous[0]) {
        if (h->history_count == HELP_UI_HISTORY) {
            // When the history is full the oldest page is dropped: the others move down one place
            // and the page just left takes the last.
            memmove(h->history[0], h->history[1], sizeof h->history[0] * (HELP_UI_HISTORY - 1));
            --h->history_count;
        }
        k_str_copy(h->history[h->history_count++], HELP_UI_PAGE_NAME, previous);
    }
    set_back_enabled(h);
}

void guide_back(HelpUiState *h) {
    // Pages that no longer load are dropped on the way, and the first that does is shown. If none
    // loads, the page on screen stays and Back is disabled.
    while (h->history_count > 0) {
        char page[HELP_UI_PAGE_NAME];
        k_str_copy(page, HELP_UI_PAGE_NAME, h->history[--h->history_count]);
        if (guide_load(h, page)) break;
    }
    set_back_enabled(h);
}

void guide_open(HelpUiState *h) {
    h->guide_visible = 1;
    // Emptied before the build, so that it does not load the old page again, and so that
    // guide_load shows its message if the English guide is missing.
    h->current_page[0] = '\0';
    h->history_count = 0;
    const char *locale = loc_get_locale();
    // The window is built again when it is gone, or when the display size or language differs from
    // those it was built for; otherwise it is reused.
    if (h->guide_window < 0 || !k_gui_get_window(h->ctx, h->guide_window) || h->guide_disp_w != h->disp_w ||
        h->guide_disp_h != h->disp_h || strcmp(h->locale, locale ? locale : "") != 0)
        help_ui_build_guide(h);
    // Only the exact locale "fr" tries the French page, and a file that cannot be read falls back
    // to the English one without a warning.
    char *french = locale && strcmp(locale, "fr") == 0 ? help_doc_read(kGuideFrench) : nullptr;
    if (french)
        show_page_text(h, kGuideFrench, french);
    else
        guide_load(h, kGuideEnglish);
    free(french);
    set_back_enabled(h);
    raise_guide(h);
}

bool consumed_type(int type) {
    switch (type) {
    case ALLEGRO_EVENT_KEY_DOWN:
    case ALLEGRO_EVENT_KEY_CHAR:
    case ALLEGRO_EVENT_KEY_UP:
    case ALLEGRO_EVENT_MOUSE_AXES:
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
    case ALLEGRO_EVENT_MOUSE_BUTTON_UP: return true;
    default: return false;
    }
}

/* A link of the page's text at text[i] ("[" not after "!"): the end of its text, its target and
   the end of the whole link. The scanner keeps the next "]", the next blank line and the last
   target it looked at, so that a page full of "[" without links stays linear. */
struct Link {
    // Offsets into the scanned text, each end one past the last byte. For "[Keys](k.md)" at 0 the
    // text is 1 to 5, the target 7 to 11 and end is 12.
    size_t text_begin, text_end, target_begin, target_end, end;
};
class LinkScanner {
public:
    // Only a view is kept, so the text must outlive the scanner.
    explicit LinkScanner(std::string_view s) : s_(s) {}
    /* False when what follows text[i] is not a link; i never decreases between calls. */
    bool parse(size_t i, Link *out) {
        if (s_[i] != '[' || (i > 0 && s_[i - 1] == '!')) return false;
        const size_t close = next(&close_, i + 1, "]");
        if (close == s_.npos || close + 1 >= s_.size() || s_[close + 1] != '(') return false;
        // With no blank line ahead the search gives npos, which is never below close, so the link
        // stands.
        if (next(&blank_, i + 1, "\n\n") < close) return false; /* a blank line ends the link text */
        // Several "[" can share one closing bracket; the target after it is scanned once and
        // remembered by that bracket's place.
        if (target_of_ != close) {
            target_of_ = close;
            size_t k = close + 2;
            while (k < s_.size() && s_[k] != ')' && s_[k] != ' ' && s_[k] != '\n') ++k;
            target_end_ = k < s_.size() ? k : s_.npos;
        }
        // A target stopped by a space or a newline is no link, and neither is an empty one.
        // guide_rewrite_links relies on this when it reads target[0].
        if (target_end_ == s_.npos || s_[target_end_] != ')' || target_end_ == close + 2) return false;
        *out = Link{i + 1, close, close + 2, target_end_, target_end_ + 1};
        return true;
    }

private:
    /* The first place of what at or after from, kept in *cache while it is still ahead. */
    size_t next(size_t *cache, size_t from, const char *what) {
        // A remembered place is good until the scan has passed it. npos is kept for good: nothing
        // found from an earlier start means nothing from a later one.
        if (*cache == kUnset || (*cache != s_.npos && *cache < from)) *cache = s_.find(what, from);
        return *cache;
    }
    // Differs from npos, so that "not searched yet" and "searched, not there" stay apart.
    static constexpr size_t kUnset = static_cast<size_t>(-2);
    std::string_view s_;
    size_t close_ = kUnset, blank_ = kUnset, target_of_ = kUnset, target_end_ = 0;
};

}  // namespace

/* ------------------------------------------------------------------ table texts */

void help_ui_slug(const char *text, char *out, size_t size) {
    // Builds a key from a text: ASCII letters in lower case and digits are kept, and each run of
    // other bytes between them becomes one "_". "Open / close Door!" gives "open_close_door".
    if (!out || size == 0) return;
    size_t n = 0;
    // One byte is left for the terminator, whichever of the two limits is the smaller.
    const size_t limit = std::min<size_t>(HELP_UI_SLUG_MAX, size - 1);
    bool gap = false;
    for (const char *p = text; p && *p && n < limit; ++p) {
        // Bytes of accented letters are not kept and act as separators: "Été 2" gives "t_2".
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!keep) {
            // Separators before the first kept character are ignored, so a slug never starts with
            // "_". A later one is written only when another kept character follows.
            gap = n > 0;
            continue;
        }
        if (gap) {
            out[n++] = '_';
            gap = false;
            // The "_" may take the last place allowed; the trim after the loop then removes it.
            if (n >= limit) break;
        }
        out[n++] = static_cast<char>(c);
    }
    if (n > 0 && out[n - 1] == '_') --n;
    // A null text, or one with no ASCII letter or digit, still needs a usable key.
    if (n == 0) {
        snprintf(out, size, "empty");
        return;
    }
    out[n] = '\0';
}

const char *help_ui_text(const char *kind, const char *text) {
    // The key comes from the English text itself: kind "page" and text "Movement" look up
    // "ui.help_ui.page.movement". Rewording an entry therefore changes its key, and the
    // translations must follow.
    if (!text) return "";
    char slug[HELP_UI_SLUG_MAX + 1];
    help_ui_slug(text, slug, sizeof slug);
    char key[kKeyBytes];
    snprintf(key, sizeof key, "ui.help_ui.%s.%s", kind ? kind : "", slug);
    return loc_get_or(key, text);
}

/* ------------------------------------------------------------------ guide files and links */

char *help_doc_read(const char *name) {
    // The caller frees the result. The name is joined to the folder as it stands; names taken from
    // links have already passed guide_link_resolve.
    if (!name || strlen(name) > HELP_UI_DOC_NAME_MAX) return nullptr;
    const std::string path = std::string(HELP_UI_DOCS_DIR) + "/" + name;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    char *buf = static_cast<char *>(malloc(HELP_UI_DOC_MAX + 1));
    if (!buf) {
        fclose(f);
        return nullptr;
    }
    size_t n = fread(buf, 1, HELP_UI_DOC_MAX, f);
    const bool failed = ferror(f) != 0;
    // Reading one more byte tells a file of exactly the maximum size from a longer one. ferror is
    // asked first, so that it speaks of the main read alone.
    const bool cut = n == HELP_UI_DOC_MAX && fgetc(f) != EOF;
    fclose(f);
    // An empty file is treated like a missing one, so the guide never opens on a blank page.
    if (failed || n == 0) {
        free(buf);
        return nullptr;
    }
    if (cut) {
        /* The cut may fall inside a character: end before a sequence that has lost its tail. */
        for (size_t back = 1; back <= 4 && back <= n; ++back) {
            // Steps back over continuation bytes to the lead byte and compares the length it
            // announces with the bytes present. A text ending in C3 alone needs 2 and has 1, so
            // that byte is dropped; ending in C3 A9 it is complete and stays.
            const unsigned char c = static_cast<unsigned char>(buf[n - back]);
            if ((c & 0xC0) == 0x80) continue;
            const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
            if (len > back) n -= back;
            break;
        }
    }
    buf[n] = '\0';
    return buf;
}

int guide_link_resolve(const char *current_page, const char *link, size_t link_len, char *out) {
    if (!link || !out) return 0;
    // The link need not end in a zero byte: guide_rewrite_links passes a slice of the page with
    // its length.
    std::string_view l(link, strnlen(link, link_len));
    // If neither mark is present both searches give npos and the whole link is kept. A link of
    // only "#part" becomes empty and is refused next.
    l = l.substr(0, std::min(l.find('#'), l.find('?')));
    if (l.empty() || l[0] == '/' || l.find(':') != l.npos || l.find('\\') != l.npos) return 0;
    const std::string_view current = current_page ? current_page : "";
    // Links are relative to the folder of the current page: "a/b.md" gives "a", and a page with no
    // folder gives an empty base.
    const size_t slash = current.rfind('/');
    std::string base(slash == current.npos ? std::string_view() : current.substr(0, slash));
    if (base.size() > HELP_UI_LINK_PATH_MAX) return 0;
    while (true) {
        const size_t end = l.find('/');
        const std::string_view seg = l.substr(0, end);
        // Each ".." removes one folder, and one too many refuses the link. From "a/b.md",
        // "../STORY.md#x" loses its "#x", then its base goes from "a" to empty and ends as
        // "STORY.md".
        if (seg == "..") {
            if (base.empty()) return 0;
            const size_t up = base.rfind('/');
            base.resize(up == base.npos ? 0 : up);
        } else if (!seg.empty() && seg != ".") {
            if (!base.empty()) base += '/';
            base += seg;
            if (base.size() > HELP_UI_LINK_PATH_MAX) return 0;
        }
        // The last segment has no "/" after it, so it is handled before the loop ends.
        if (end == l.npos) break;
        l.remove_prefix(end + 1);
    }
    // Whatever the path worked out to, only a listed page is accepted. out is written on success
    // alone.
    if (base.empty() || base.size() >= HELP_UI_PAGE_NAME || !is_known_page(base)) return 0;
    k_str_copy(out, HELP_UI_PAGE_NAME, base.c_str());
    return 1;
}

char *guide_rewrite_links(const char *page, const char *text) {
    const std::string_view s = text ? text : "";
    /* The rewrite only keeps or drops bytes, so the text's own size always holds the result. */
    char *out = static_cast<char *>(malloc(s.size() + 1));
    if (!out) return nullptr;
    size_t n = 0;
    const auto put = [out, &n](std::string_view part) {
        // There is no bounds check here: it holds because each byte of the text is written once at
        // most. Adding anything to the output would need a larger buffer.
        memcpy(out + n, part.data(), part.size());
        n += part.size();
    };
    LinkScanner scanner(s);
    for (size_t i = 0; i < s.size();) {
        const size_t open = s.find('[', i);
        if (open == s.npos) {
            put(s.substr(i));
            break;
        }
        put(s.substr(i, open - i));
        i = open;
        Link link;
        if (!scanner.parse(i, &link)) {
            // This bracket starts no link, so it is copied alone and the search goes on from the
            // next byte, where a real link may still begin.
            out[n++] = s[i++];
            continue;
        }
        const std::string_view label = s.substr(link.text_begin, link.text_end - link.text_begin);
        const std::string_view target = s.substr(link.target_begin, link.target_end - link.target_begin);
        char resolved[HELP_UI_PAGE_NAME];
        // Targets with a ":" and links within the page are copied unchanged, leaving it to the
        // click to decide what to do with them.
        if (target.find(':') != target.npos || target[0] == '#') {
            put(s.substr(i, link.end - i));
        } else if (guide_link_resolve(page, target.data(), target.size(), resolved)) {
            // A link to a guide page keeps its target but loses the backquotes in its text:
            // "[`Keys`](keybindings.md)" becomes "[Keys](keybindings.md)".
            out[n++] = '[';
            for (char c : label)
                if (c != '`') out[n++] = c;
            put(s.substr(link.text_end, link.end - link.text_end));
        } else {
            // A link the guide cannot follow is reduced to its text: "[notes](other.md)" becomes
            // "notes".
            put(label);
        }
        i = link.end;
    }
    out[n] = '\0';
    return out;
}

int guide_load(HelpUiState *h, const char *page) {
    if (!h || !page) return 0;
    char *text = help_doc_read(page);
    if (!text) {
        k_log(LOG_WARNING, "help_ui: guide page %s/%s not found", HELP_UI_DOCS_DIR, page);
        // The message is shown only when no page is on screen; after a failed link the reader
        // keeps the page they had.
        if (!h->current_page[0] && h->ctx && h->guide_view >= 0) {
            char missing[HELP_UI_GUIDE_MISSING_MAX + 1];
            loc_format(missing, sizeof missing, "ui.help_ui.guide_missing",
                       "The guide could not be loaded: %s/%s was not found.", HELP_UI_DOCS_DIR, page);
            k_gui_markdownview_set_text(h->ctx, h->guide_view, missing);
        }
        return 0;
    }
    show_page_text(h, page, text);
    free(text);
    return 1;
}

/* ------------------------------------------------------------------ windows */

void help_ui_set_shortcuts(HelpUiState *h, const ShortcutTable *shortcuts) {
    // The table is borrowed and must outlive the state or be set to null. Call this after
    // help_ui_init, which clears the pointer; the rows change at the next build.
    if (h) h->shortcuts = shortcuts;
}

void help_ui_row_key(const HelpUiState *h, const HelpEntry *entry, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!entry) return;
    // A row tied to a command shows the key bound to it now. The table's own text serves rows
    // without a command and those for which no key text came back.
    if (entry->command >= 0 && h) key_command_key_text(h->shortcuts, entry->command, out, size);
    if (!out[0]) snprintf(out, size, "%s", entry->key ? entry->key : "");
}

void help_ui_init(HelpUiState *h, K_GUI_CTX *ctx, int disp_w, int disp_h) {
    if (!h) return;
    // Nothing is released here, so a state already in use must go through help_ui_free first.
    memset(h, 0, sizeof *h);
    h->ctx = ctx;
    h->font = ctx ? ctx->default_font : nullptr;
    h->disp_w = disp_w;
    h->disp_h = disp_h;
    // Ids from 0 up are taken as real, so the zeros left by memset must become -1, which means
    // none.
    h->help_window = h->guide_window = h->guide_view = h->back_button = -1;
    h->pages = help_ui_pages(&h->npages);
    if (ctx) help_ui_build(h);
}

void help_ui_build(HelpUiState *h) {
    if (!h || !h->ctx) return;
    K_GUI_CTX *g = h->ctx;
    drop_tabs(h);
    float x = 0, y = 0;
    help_centre(h->disp_w, h->disp_h, &x, &y);
    if (h->help_window >= 0) {
        // Read before the window is removed, so that a rebuild leaves Help where the player put
        // it. If the window is unknown, the centred position stays.
        client_gui_get_window_pos(g, h->help_window, &x, &y);
        k_gui_remove_window(g, h->help_window);
    }
    h->help_window = k_gui_add_window(g, loc_get_or("ui.win.help", "Help"), x, y, HELP_UI_WIDTH, HELP_UI_HEIGHT);
    if (h->help_window < 0) {
        k_log(LOG_ERR, "help_ui: cannot create the Help window");
        return;
    }
    const int w = h->help_window;
    k_gui_window_set_flags(g, w, K_GUI_WFLAG_SCROLLABLE | K_GUI_WFLAG_RESIZABLE);
    h->tabs = k_gui_tab_create(g, w, 8, 8, kTabW, kTabH, on_tab, h);
    const int tabs = std::min(h->npages, HELP_UI_TABS_MAX);
    for (int i = 0; h->tabs && h->pages && i < tabs; ++i) k_gui_tab_add(h->tabs, help_ui_text("page", h->pages[i].title));
    if (h->tabs && h->page >= 0 && h->page < tabs) k_gui_tab_select(h->tabs, h->page);
    /* The page is always taller than the window: its scrollbar takes its width off the right. */
    const float text_w = kTextW - g->style.scrollbar_size;
    // Placed against the right edge of the text: with a scrollbar of 16, text_w is 608 and the
    // button runs from 526 to 616.
    const int guide = k_gui_add_button(g, w, loc_get_or("ui.help_ui.btn_guide", "Guide"), 8 + text_w - 90, 8, 90, 22,
                                       K_GUI_SHAPE_ROUNDED, on_open_guide, h);
    k_gui_widget_set_tooltip(g, guide, loc_get_or("ui.help_ui.tip_guide",
                                                  "Open the full player guide (in French when the game is in French)."));
    label(h, "--------------------------------------------", 8, 36, text_w, K_GUI_ALIGN_LEFT);
    if (h->pages && h->page >= 0 && h->page < h->npages) {
        const HelpPage &p = h->pages[h->page];
        // The layout is worked out once per page, so that all its categories share the same
        // columns.
        const RowLayout rows = row_layout(h, h->font, p);
        float row = 52;
        if (p.desc && p.desc[0]) {
            label(h, help_ui_text("desc", p.desc), 8, 52, text_w, K_GUI_ALIGN_LEFT);
            row = 52 + rows.line;
        }
        for (int c = 0; c < p.count; ++c) {
            const HelpCategory &cat = p.categories[c];
            char head[K_GUI_ITEM_TEXT_SIZE * 2];
            snprintf(head, sizeof head, "-- %s --", help_ui_text("category", cat.name));
            label(h, head, 8, row, text_w, K_GUI_ALIGN_CENTER, rows.line);
            row += rows.line + 2;
            for (int e = 0; e < cat.count; ++e) {
                const std::string action = action_lines(h->font, help_ui_text("action", cat.entries[e].action), rows);
                // An action with two newlines takes three lines. The row below starts after that
                // height, while the key stays level with the first line.
                const float height = rows.line * static_cast<float>(1 + std::count(action.begin(), action.end(), '\n'));
                char key[HELP_UI_KEY_TEXT];
                help_ui_row_key(h, &cat.entries[e], key, sizeof key);
                label(h, key, 16, row, rows.key_w, K_GUI_ALIGN_LEFT, rows.line);
                label(h, action.c_str(), rows.action_x, row, rows.action_w, K_GUI_ALIGN_LEFT, height);
                row += height + 1;
            }
            row += 6;
        }
    }
    // A rebuild while Help is hidden must not bring it on screen.
    if (!h->help_visible) k_gui_close_window(g, w);
}

void help_ui_build_guide(HelpUiState *h) {
    if (!h || !h->ctx) return;
    K_GUI_CTX *g = h->ctx;
    // The window leaves a margin until a bound is met: a display 1280 wide gives 820, one of 800
    // gives 760 and one of 300 gives 320.
    const int w = std::clamp(h->disp_w - 40, kGuideMinW, kGuideMaxW);
    const int ht = std::clamp(h->disp_h - 60, kGuideMinH, kGuideMaxH);
    float x = static_cast<float>((h->disp_w - w) / 2), y = static_cast<float>((h->disp_h - ht) / 2);
    if (h->guide_window >= 0) {
        client_gui_get_window_pos(g, h->guide_window, &x, &y);
        k_gui_remove_window(g, h->guide_window);
    }
    // The lower bound is applied last, so a window wider than the display starts at 0 and not at a
    // negative place.
    x = std::max(0.0f, std::min(x, static_cast<float>(h->disp_w - w)));
    y = std::max(0.0f, std::min(y, static_cast<float>(h->disp_h - ht)));
    // These widgets went with the old window. Cleared before the new one is made, they stay -1 if
    // that fails.
    h->guide_view = h->back_button = -1;
    h->guide_window = k_gui_add_window(g, loc_get_or("ui.win.guide", "Guide"), x, y, static_cast<float>(w),
                                       static_cast<float>(ht));
    if (h->guide_window < 0) {
        k_log(LOG_ERR, "help_ui: cannot create the Guide window");
        return;
    }
    const int win = h->guide_window;
    h->back_button = k_gui_add_button(g, win, loc_get_or("ui.help_ui.btn_guide_back", "Back"), 8, 8, 90, 24,
                                      K_GUI_SHAPE_ROUNDED, on_back, h);
    k_gui_widget_set_tooltip(g, h->back_button,
                             loc_get_or("ui.help_ui.tip_guide_back",
                                        "Return to the guide page you were reading before following a link."));
    const int close = k_gui_add_button(g, win, loc_get_or("ui.help_ui.btn_guide_close", "Close"),
                                       static_cast<float>(w - 98), 8, 90, 24, K_GUI_SHAPE_ROUNDED, on_close_guide, h);
    k_gui_widget_set_tooltip(g, close, loc_get_or("ui.help_ui.tip_guide_close", "Close the guide. [Escape]"));
    K_GUI_MARKDOWN_FONTS fonts = {};
    fonts.regular = h->font;
    // The view starts at 38, under the buttons, and its height of ht - 76 leaves the same 38
    // pixels free below it.
    h->guide_view = k_gui_add_markdownview(g, win, 8, 38, static_cast<float>(w - 16), static_cast<float>(ht - 76), &fonts);
    if (K_GUI_MARKDOWN_STYLE *style = k_gui_markdownview_get_style(g, h->guide_view))
        style->parse_flags = HELP_UI_MARKDOWN_FLAGS;
    k_gui_markdownview_set_link_callback(g, h->guide_view, on_link, h);
    // The size and language this window was built for, which guide_open compares with the present
    // ones.
    h->guide_disp_w = h->disp_w;
    h->guide_disp_h = h->disp_h;
    snprintf(h->locale, sizeof h->locale, "%s", loc_get_locale() ? loc_get_locale() : "");
    char shown[HELP_UI_PAGE_NAME];
    // The page is reloaded from a copy because guide_load writes current_page. With that field
    // empty, a page that has since gone is replaced by the missing-page message.
    k_str_copy(shown, HELP_UI_PAGE_NAME, h->current_page);
    h->current_page[0] = '\0';
    if (shown[0]) guide_load(h, shown);
    set_back_enabled(h);
    if (!h->guide_visible) k_gui_close_window(g, win);
}

void help_ui_toggle(HelpUiState *h) {
    if (!h || !h->ctx) return;
    if (h->help_visible) {
        // The guide closes along with Help, because help_ui_process_event does nothing while Help
        // is hidden and the guide's buttons would stop answering.
        close_guide(h);
        close_help(h);
        return;
    }
    show_help(h);
    k_log(LOG_INFO, "help_ui: opened");
}

int help_ui_is_open(const HelpUiState *h) { return h && (h->help_visible || h->guide_visible) ? 1 : 0; }

int help_ui_process_event(HelpUiState *h, const ALLEGRO_EVENT *ev) {
    if (!h || !ev || !h->ctx || !h->help_visible) return 0;
    // Works off the flags left by the callbacks, on the first event passed in after them.
    // Rebuilding comes first, and the guide is raised again afterwards.
    if (h->rebuild) {
        h->rebuild = 0;
        show_help(h);
        raise_guide(h);
    }
    if (h->open_guide) {
        h->open_guide = 0;
        guide_open(h);
    }
    // Handled before Back and links, so that either of those left over for a guide just closed is
    // dropped.
    if (h->close_guide) {
        h->close_guide = 0;
        close_guide(h);
    }
    if (h->back) {
        h->back = 0;
        if (h->guide_visible) guide_back(h);
    }
    if (h->link) {
        h->link = 0;
        if (h->guide_visible) guide_follow(h);
    }
    // Escape closes one window at a time: the guide if it is open, and Help on the next press.
    if (ev->type == ALLEGRO_EVENT_KEY_DOWN && ev->keyboard.keycode == ALLEGRO_KEY_ESCAPE) {
        if (h->guide_visible)
            close_guide(h);
        else
            close_help(h);
    }
    // Key and mouse events are claimed even when nothing here used them, so the caller can keep
    // them from the game while Help is open. Other events, such as timers, are not claimed.
    return consumed_type(ev->type) ? 1 : 0;
}

void help_ui_draw(const HelpUiState *h) {
    if (!h || !h->help_visible) return;
    ++g_draw_calls;
    al_draw_filled_rectangle(0, 0, static_cast<float>(h->disp_w), static_cast<float>(h->disp_h),
                             al_map_rgba(0, 0, 0, kDimAlpha));
}

void help_ui_set_display_size(HelpUiState *h, int w, int ht) {
    if (!h) return;
    float old_x = 0, old_y = 0, new_x = 0, new_y = 0;
    // The old centre is computed before the size is overwritten, since it tells whether the player
    // has moved the window. With Help 640 wide, a display going from 1280 to 1920 moves it from
    // 320 to 640.
    help_centre(h->disp_w, h->disp_h, &old_x, &old_y);
    help_centre(w, ht, &new_x, &new_y);
    h->disp_w = w;
    h->disp_h = ht;
    if (!h->ctx) return;
    /* Where the player did not move it, Help stays centred, open or closed. */
    if (K_GUI_WINDOW *win = h->help_window >= 0 ? k_gui_get_window(h->ctx, h->help_window) : nullptr;
        win && std::fabs(win->x - old_x) <= kSamePlace && std::fabs(win->y - old_y) <= kSamePlace)
        win->x = new_x, win->y = new_y;
    // The rebuild reads the position just set and keeps it. A hidden guide is left alone, as
    // guide_open notices the new size.
    if (h->help_visible) show_help(h);
    if (h->guide_visible) {
        help_ui_build_guide(h);
        raise_guide(h);
    }
}

void help_ui_free(HelpUiState *h) {
    if (!h) return;
    // The strip goes before its window. The state's own memory belongs to the caller, and the
    // cleared context makes later builds, toggles and events do nothing.
    drop_tabs(h);
    if (h->ctx) {
        if (h->help_window >= 0) k_gui_remove_window(h->ctx, h->help_window);
        if (h->guide_window >= 0) k_gui_remove_window(h->ctx, h->guide_window);
    }
    memset(h, 0, sizeof *h);
    h->help_window = h->guide_window = h->guide_view = h->back_button = -1;
}
