/* Every window within reach of a small display: see window_fit.h. */
#include "window_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "k_gui_layout.h"
#include "k_log.h"

namespace {

constexpr int kScrollFlags = K_GUI_WFLAG_SCROLLABLE | K_GUI_WFLAG_NO_HSCROLL;
constexpr int kAutofitSize = K_GUI_AUTOFIT_WIDTH | K_GUI_AUTOFIT_HEIGHT;
constexpr float kSlack = 0.5f; /* sizes within half a pixel are the same */

float titlebar(const K_GUI_WINDOW *w) { return (w->flags & K_GUI_WFLAG_NO_TITLEBAR) ? 0.0f : w->titlebar_h; }

/* The lowest and the rightmost edge of the window's visible widgets, relative to its content. */
void content_extent(const K_GUI_WINDOW *w, float *right, float *bottom) {
    *right = *bottom = 0;
    if (!w->widgets) return;
    list_foreach(node, w->widgets) {
        const K_GUI_WIDGET *wgt = static_cast<const K_GUI_WIDGET *>(node->ptr);
        if (!wgt || !wgt->visible) continue;
        *right = std::max(*right, wgt->x + wgt->w);
        *bottom = std::max(*bottom, wgt->y + wgt->h);
    }
}

/* The size a window's autofit gives it (the toolkit's rule), for the bits it has. */
void autofit_size(const K_GUI_WINDOW *w, int bits, float *width, float *height) {
    float right = 0, bottom = 0;
    content_extent(w, &right, &bottom);
    if (bits & K_GUI_AUTOFIT_WIDTH) *width = std::max(w->min_w, 2 * w->autofit_border + right);
    if (bits & K_GUI_AUTOFIT_HEIGHT) *height = std::max(w->min_h, 2 * w->autofit_border + bottom + titlebar(w));
}

bool present(const K_GUI_CTX *ctx, int id) {
    if (ctx->windows) list_foreach(node, ctx->windows) {
        const K_GUI_WINDOW *w = static_cast<const K_GUI_WINDOW *>(node->ptr);
        if (w && !w->removed && w->id == id) return true;
    }
    return false;
}

WindowFitEntry *entry_of(WindowFitState *fit, int id) {
    for (int i = 0; i < fit->count; ++i)
        if (fit->entries[i].id == id) return &fit->entries[i];
    return nullptr;
}

/* The entry a window takes over: its own, or that of a window of its title that is gone (the one
   it was built to replace). */
WindowFitEntry *entry_for(WindowFitState *fit, const K_GUI_CTX *ctx, const K_GUI_WINDOW *w, bool *rebuilt) {
    *rebuilt = false;
    if (WindowFitEntry *e = entry_of(fit, w->id)) return e;
    for (int i = 0; i < fit->count; ++i) {
        WindowFitEntry &e = fit->entries[i];
        if (strcmp(e.title, w->title) == 0 && !present(ctx, e.id)) {
            *rebuilt = true;
            return &e;
        }
    }
    return nullptr;
}

/* A new entry for a window at its own place (own_x, own_y) and size. */
WindowFitEntry *new_entry(WindowFitState *fit, const K_GUI_WINDOW *w, float own_x, float own_y) {
    if (fit->count >= WINDOW_FIT_MAX) {
        K_LOG_ONCE(LOG_WARNING, w->title,
                   "window_fit: more than %d windows cut or moved at once; \"%s\" is fitted without scrolling and "
                   "keeps the place it is moved to",
                   WINDOW_FIT_MAX, w->title);
        return nullptr;
    }
    WindowFitEntry &e = fit->entries[fit->count++];
    e = WindowFitEntry{};
    k_gui_copy_text(e.title, sizeof e.title, w->title);
    e.id = w->id;
    e.full_w = w->w, e.full_h = w->h;
    e.own_x = own_x, e.own_y = own_y;
    return &e;
}

bool moved(float x, float y, float from_x, float from_y) {
    return std::fabs(x - from_x) > kSlack || std::fabs(y - from_y) > kSlack;
}

/* What the pass left the window at, to tell the window's own changes from the fit's next time. */
void note_given(WindowFitEntry &e, const K_GUI_WINDOW *w) {
    e.given_w = w->w, e.given_h = w->h;
    e.given_x = w->x, e.given_y = w->y;
    e.seen = 1;
}

/* A window that no longer needs cutting: its size, flags and autofit back as it had them. */
void restore(K_GUI_WINDOW *w, WindowFitEntry &e) {
    w->w = e.full_w, w->h = e.full_h;
    w->flags &= ~e.flags_added;
    w->autofit_flags |= e.autofit_taken;
    if (e.flags_added) w->scroll_y = w->scroll_x = 0;
    e.flags_added = e.autofit_taken = 0;
}

/* The strip a HUD panel draws on under its window, 0 none. */
float reach_below(const WindowFitState *fit, const K_GUI_WINDOW *w) {
    for (int i = 0; i < fit->reach_count; ++i)
        if (*fit->reach[i].window == w->id) return fit->reach[i].below;
    return 0.0f;
}

/* A HUD panel the band would cover (with what it draws under it) stands just below it (still
   inside the display), while the band stands at its own place. */
void stand_clear_of_band(const WindowFitState *fit, K_GUI_CTX *ctx, K_GUI_WINDOW *w) {
    const int id = fit->band ? *fit->band : -1;
    if (id < 0 || fit->band_away || w->id == id || w->z_order != K_GUI_ZORDER_FIXED) return;
    const K_GUI_WINDOW *band = k_gui_get_window(ctx, id);
    if (!band || band->removed || !(band->state & K_GUI_WSTATE_OPEN)) return;
    const float g = WINDOW_FIT_BAND_GAP, bottom = band->y + band->h + (fit->band_below ? *fit->band_below : 0.0f);
    const bool across = w->x < band->x + band->w + g && band->x < w->x + w->w + g;
    const bool down = w->y < bottom + g && band->y < w->y + w->h + reach_below(fit, w) + g;
    if (!across || !down) return;
    w->y = bottom + g;
    k_gui_layout_fit_window(ctx, w);
}

/* An open window the player opened or an owner showed him (the normal and the always-on-top
   layers), over the HUD panels of the fixed layer. */
bool players_window(const K_GUI_WINDOW *w) {
    return w->z_order == K_GUI_ZORDER_NORMAL || w->z_order == K_GUI_ZORDER_ALWAYS_ON_TOP;
}

/* What the band would hide standing at y: the widgets it would lie over by WINDOW_FIT_BAND_COVER
   of their rows at least, where their windows show them; the controls first (what the player
   uses), then what only shows (labels, pictures, gauges). Fewer of either is a better place. */
struct BandCover {
    int controls = 0, shown = 0;
    float past = 0; /* the lowest bottom edge of what it hides, as far as its window shows it */
    bool operator<(const BandCover &o) const {
        return controls != o.controls ? controls < o.controls : shown < o.shown;
    }
    bool none() const { return controls == 0 && shown == 0; }
};

/* The cover of the band at y among the open windows of the player and, with panels, the HUD's
   at their own places, where they stand while the band is away (the popups come and go above it),
   with what a panel draws under its window (one thing shown). */
BandCover band_cover(WindowFitState *fit, const K_GUI_CTX *ctx, const K_GUI_WINDOW *band, float y, float height,
                     bool panels) {
    BandCover cover;
    const float x = band->x, width = band->w;
    list_foreach(node, ctx->windows) {
        const K_GUI_WINDOW *win = static_cast<const K_GUI_WINDOW *>(node->ptr);
        if (!win || win == band || win->removed || win->native_display || !win->widgets ||
            !(win->state & K_GUI_WSTATE_OPEN) || (win->state & K_GUI_WSTATE_MINIMISED))
            continue;
        const bool players = players_window(win);
        if (!players && !(panels && win->z_order == K_GUI_ZORDER_FIXED)) continue;
        const WindowFitEntry *e = players ? nullptr : entry_of(fit, win->id);
        const float wx = e ? e->own_x : win->x, wy = e ? e->own_y : win->y;
        if (const float below = players ? 0.0f : reach_below(fit, win); below > 0) {
            const float top = wy + win->h, rows = std::min(y + height, top + below) - std::max(y, top);
            if (x < wx + win->w && wx < x + width && rows >= std::min(float{WINDOW_FIT_BAND_COVER}, below)) {
                ++cover.shown;
                cover.past = std::max(cover.past, top + below);
            }
        }
        const float top = wy + titlebar(win), ox = wx - win->scroll_x, oy = top - win->scroll_y;
        /* The part of the band over the window's content: what its widgets show through. */
        const float left = std::max(x, wx), right = std::min(x + width, wx + win->w);
        const float upper = std::max(y, top), lower = std::min(y + height, wy + win->h);
        if (left >= right || upper >= lower) continue;
        list_foreach(wn, win->widgets) {
            const K_GUI_WIDGET *wgt = static_cast<const K_GUI_WIDGET *>(wn->ptr);
            if (!wgt || !wgt->visible || ox + wgt->x >= right || ox + wgt->x + wgt->w <= left) continue;
            const float bottom = std::min(oy + wgt->y + wgt->h, wy + win->h);
            if (std::min(lower, bottom) - std::max(upper, oy + wgt->y) < std::min(float{WINDOW_FIT_BAND_COVER}, wgt->h))
                continue;
            const bool shows = wgt->type == K_GUI_KIND_LABEL || wgt->type == K_GUI_KIND_IMAGE ||
                               wgt->type == K_GUI_KIND_PROGRESSBAR;
            ++(shows ? cover.shown : cover.controls);
            cover.past = std::max(cover.past, bottom);
        }
    }
    return cover;
}

/* The band makes way for the player's windows: it stays over them (a window raised by a click
   never hides the hint), so where its own place (the arrow under it included) would lie over what
   one of them shows, it goes down the display, each time just past what it lay over, to the first
   place that hides nothing of the windows and the HUD panels. Where there is none, it takes the
   place that hides least (the controls counting first), the display's bottom edge included, where
   a window holds least of what a hint asks for; its own place where none hides less. At its own
   place the HUD panels make way for it instead. */
void band_make_way(WindowFitState *fit, K_GUI_CTX *ctx, K_GUI_WINDOW *band) {
    const float below = fit->band_below ? *fit->band_below : 0.0f, g = WINDOW_FIT_BAND_GAP, own = band->y;
    const float height = band->h + below;
    fit->band_away = false;
    if (!(band->state & K_GUI_WSTATE_OPEN)) return;
    BandCover cover = band_cover(fit, ctx, band, own, height, false), best = cover;
    if (cover.none()) return;
    float best_y = own;
    /* Each step passes what the last place hid, so the walk ends within one step per widget. */
    for (float y = cover.past + g; y + height <= ctx->display_h; y = cover.past + g) {
        cover = band_cover(fit, ctx, band, y, height, true);
        if (cover < best) best = cover, best_y = y;
        if (cover.none()) break;
    }
    const float edge = std::max(0.0f, ctx->display_h - band->h - g);
    if (!best.none() && band_cover(fit, ctx, band, edge, band->h, true) < best) best_y = edge;
    band->y = best_y;
    fit->band_away = best_y != own;
}

void fit_one(WindowFitState *fit, K_GUI_CTX *ctx, K_GUI_WINDOW *w) {
    const float room_w = ctx->display_w, room_h = ctx->display_h;
    bool rebuilt = false;
    WindowFitEntry *e = entry_for(fit, ctx, w, &rebuilt);
    if (rebuilt) {
        /* The same window built anew: its own size now, the scroll it had. */
        e->id = w->id;
        e->full_w = w->w, e->full_h = w->h;
        e->flags_added = e->autofit_taken = 0;
        w->scroll_y = e->scroll_y;
    } else if (e && (std::fabs(w->w - e->given_w) > kSlack || std::fabs(w->h - e->given_h) > kSlack)) {
        /* The window changed its size itself (a layout, its owner, the player's grip). */
        e->full_w = w->w, e->full_h = w->h;
    }
    /* Moved since the last pass (by the player, its owner, a layout, or built anew elsewhere): that
       place is its own now. Otherwise it stands where the fit put it, and is fitted from its own. */
    if (e && moved(w->x, w->y, e->given_x, e->given_y)) e->own_x = w->x, e->own_y = w->y;
    const float own_x = e ? e->own_x : w->x, own_y = e ? e->own_y : w->y;
    w->x = own_x, w->y = own_y;
    float full_w = e ? e->full_w : w->w, full_h = e ? e->full_h : w->h;
    const int autofit = (w->autofit_flags | (e ? e->autofit_taken : 0)) & kAutofitSize;
    if (autofit) autofit_size(w, autofit, &full_w, &full_h);
    float right = 0, bottom = 0;
    content_extent(w, &right, &bottom);
    /* A window cut before this pass saw it (a saved layout of a smaller display) scrolls as well. */
    const bool cut = full_h > room_h + kSlack || full_w > room_w + kSlack ||
                     (!e && w->h >= room_h - kSlack && bottom > w->h - titlebar(w) + kSlack);
    if (!cut) {
        if (e) restore(w, *e);
        k_gui_layout_fit_window(ctx, w);
        if (fit->band && w->id == *fit->band) band_make_way(fit, ctx, w);
        stand_clear_of_band(fit, ctx, w);
        if (!moved(w->x, w->y, own_x, own_y)) {
            if (e) e->seen = 0; /* whole and in its own place: nothing to keep */
            return;
        }
        if (!e && !(e = new_entry(fit, w, own_x, own_y))) return;
        note_given(*e, w);
        return;
    }
    if (!e) e = new_entry(fit, w, own_x, own_y);
    if (!e) {
        k_gui_layout_fit_window(ctx, w);
        return;
    }
    e->full_w = full_w, e->full_h = full_h;
    /* Cut: no autofit growing it back at the next draw; the content scrolls when it is lower than
       the part the window shows. */
    e->autofit_taken |= w->autofit_flags & autofit;
    w->autofit_flags &= ~autofit;
    w->w = std::min(full_w, room_w);
    w->h = std::min(full_h, room_h);
    k_gui_layout_fit_window(ctx, w);
    stand_clear_of_band(fit, ctx, w);
    const bool taller = bottom > w->h - titlebar(w) + kSlack;
    if (taller && !(w->flags & K_GUI_WFLAG_SCROLLABLE)) {
        w->flags |= kScrollFlags;
        e->flags_added = kScrollFlags;
    } else if (!taller && e->flags_added) {
        w->flags &= ~e->flags_added;
        e->flags_added = 0;
        w->scroll_y = 0;
    }
    e->scroll_y = w->scroll_y;
    note_given(*e, w);
}

/* Every window the fit moved and that is still where it left it, or only the band and the HUD
   panels, back at its own place. */
void unplace(WindowFitState *fit, K_GUI_CTX *ctx, bool band_only) {
    if (!fit || !ctx) return;
    for (int i = 0; i < fit->count; ++i) {
        WindowFitEntry &e = fit->entries[i];
        K_GUI_WINDOW *w = present(ctx, e.id) ? k_gui_get_window(ctx, e.id) : nullptr;
        if (!w || moved(w->x, w->y, e.given_x, e.given_y)) continue;
        if (band_only && w->z_order != K_GUI_ZORDER_FIXED && !(fit->band && w->id == *fit->band)) continue;
        w->x = e.given_x = e.own_x;
        w->y = e.given_y = e.own_y;
    }
}

}  // namespace

void window_fit_all(WindowFitState *fit, K_GUI_CTX *ctx) {
    if (!fit || !ctx || !ctx->windows || !(ctx->display_w > 0) || !(ctx->display_h > 0)) return;
    for (int i = 0; i < fit->count; ++i) fit->entries[i].seen = 0;
    /* The band first: the HUD panels stand clear of it where this pass puts it. */
    K_GUI_WINDOW *band = fit->band && *fit->band >= 0 ? k_gui_get_window(ctx, *fit->band) : nullptr;
    if (band && !band->native_display) fit_one(fit, ctx, band);
    else fit->band_away = false;
    list_foreach(node, ctx->windows) {
        K_GUI_WINDOW *w = static_cast<K_GUI_WINDOW *>(node->ptr);
        if (w && w != band && !w->removed && !w->native_display) fit_one(fit, ctx, w);
    }
    /* Entries of windows that are whole again, or gone without a successor, are dropped. */
    int kept = 0;
    for (int i = 0; i < fit->count; ++i)
        if (fit->entries[i].seen) fit->entries[kept++] = fit->entries[i];
    fit->count = kept;
}

void window_fit_set_band(WindowFitState *fit, const int *window, const float *below) {
    if (!fit) return;
    fit->band = window;
    fit->band_below = below;
}

int window_fit_set_reach(WindowFitState *fit, const int *window, float below) {
    if (!fit || !window || !(below >= 0)) return FALSE;
    WindowFitReach *end = fit->reach + fit->reach_count;
    WindowFitReach *r = std::find_if(fit->reach, end, [&](const WindowFitReach &e) { return e.window == window; });
    if (below == 0) {
        if (r != end) *r = fit->reach[--fit->reach_count];
        return TRUE;
    }
    if (r == end) {
        if (fit->reach_count >= WINDOW_FIT_REACH_MAX) return FALSE;
        ++fit->reach_count;
    }
    *r = WindowFitReach{window, below};
    return TRUE;
}

void window_fit_unplace(WindowFitState *fit, K_GUI_CTX *ctx) { unplace(fit, ctx, false); }

void window_fit_unplace_band(WindowFitState *fit, K_GUI_CTX *ctx) { unplace(fit, ctx, true); }

const WindowFitEntry *window_fit_find(const WindowFitState *fit, int window) {
    return fit ? entry_of(const_cast<WindowFitState *>(fit), window) : nullptr;
}

void window_fit_log_lowest_buttons(WindowFitLog *log, K_GUI_CTX *ctx) {
    if (!log || !ctx || !ctx->windows || get_log_level() < LOG_DEBUG) return;
    WindowFitLog now{};
    list_foreach(node, ctx->windows) {
        const K_GUI_WINDOW *w = static_cast<const K_GUI_WINDOW *>(node->ptr);
        if (!w || w->removed || !(w->state & K_GUI_WSTATE_OPEN) || !w->widgets || now.count >= WINDOW_FIT_LOG_MAX) continue;
        const K_GUI_WIDGET *lowest = nullptr;
        list_foreach(wn, w->widgets) {
            const K_GUI_WIDGET *b = static_cast<const K_GUI_WIDGET *>(wn->ptr);
            if (!b || b->type != K_GUI_KIND_BUTTON || !b->visible || !b->enabled || !b->data) continue;
            if (!lowest || b->y + b->h > lowest->y + lowest->h + kSlack ||
                (std::fabs(b->y + b->h - lowest->y - lowest->h) <= kSlack && b->x < lowest->x))
                lowest = b;
        }
        const float top = w->y + titlebar(w), origin_y = top - w->scroll_y;
        k_gui_copy_text(now.titles[now.count], sizeof now.titles[0], w->title);
        if (!lowest) {
            snprintf(now.lines[now.count++], sizeof now.lines[0],
                     "no button in \"%s\"; window %.0f,%.0f %.0fx%.0f; view %.0f-%.0f", w->title, static_cast<double>(w->x), static_cast<double>(w->y), static_cast<double>(w->w),
                     static_cast<double>(w->h), static_cast<double>(top), static_cast<double>(w->y + w->h));
            continue;
        }
        snprintf(now.lines[now.count++], sizeof now.lines[0],
                 "button \"%s\" lowest in \"%s\": %.0f,%.0f %.0fx%.0f; window %.0f,%.0f %.0fx%.0f; view %.0f-%.0f",
                 static_cast<const K_GUI_BUTTON_DATA *>(lowest->data)->label, w->title,
                 static_cast<double>(w->x - w->scroll_x + lowest->x), static_cast<double>(origin_y + lowest->y),
                 static_cast<double>(lowest->w), static_cast<double>(lowest->h), static_cast<double>(w->x),
                 static_cast<double>(w->y), static_cast<double>(w->w), static_cast<double>(w->h),
                 static_cast<double>(top), static_cast<double>(w->y + w->h));
    }
    for (int i = 0; i < now.count; ++i) {
        const bool known = std::any_of(log->lines, log->lines + log->count,
                                       [&](const char *line) { return strcmp(line, now.lines[i]) == 0; });
        if (!known) k_log(LOG_DEBUG, "%s", now.lines[i]);
    }
    /* A window that had a line and has none now was closed (or removed without a successor). */
    for (int i = 0; i < log->count; ++i) {
        const bool still = std::any_of(now.titles, now.titles + now.count,
                                       [&](const char *title) { return strcmp(title, log->titles[i]) == 0; });
        if (!still) k_log(LOG_DEBUG, "no longer shown: \"%s\"", log->titles[i]);
    }
    *log = now;
}
