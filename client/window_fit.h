/* Every window within reach on a display smaller than the one the windows are laid out for
   (1920 by 1080 virtual pixels; at 1280 by 720 and 1024 by 600 the render scale is 1 and the
   windows keep their sizes): a window is moved inside the display, and one taller or wider than
   the display is cut to it, its content then scrolling in the window (the toolkit's content
   scrollbar and the wheel) so that its lowest controls can be brought into view; a window
   narrower and lower than the display is left exactly as it was made. A cut window grows back to
   its own size once the display has room again, and a moved one goes back to its own place (where
   it was made, or where the player or its owner last put it): the place the fit pushed it to is
   never taken for its own. A window built anew under the same title (the windows that rebuild
   themselves on every change) keeps the scroll and the own place of the one it replaces. A HUD
   panel (a window of the fixed layer) that a band window named to the record (the tutorial's hint
   strip) would cover stands just below the band, and goes back to its own place once the band is
   gone or leaves it room. The band in turn makes way for the player's windows, which it stands
   over: where its own place would lie over what an open window of the normal or always-on-top
   layer shows, it goes down past that to the first place that hides nothing, or else to the one
   that hides least (the display's bottom edge among them), and the HUD panels keep their own
   places meanwhile. A HUD panel that draws under its window (the target frame's status row) is
   that much taller for the band, at its own place and away. One record per GUI context, owned by
   its caller; main thread only. */
#pragma once

#include "k_gui.h"

/* Windows cut or moved at one time (as many as the layout records defaults for); a further one is
   moved and cut without scrolling, and keeps the place it is moved to. */
#define WINDOW_FIT_MAX 192
#define WINDOW_FIT_LOG_MAX 64 /* open windows whose lowest button is logged */
#define WINDOW_FIT_BAND_GAP 4  /* between the band and a panel that stands below it */
#define WINDOW_FIT_BAND_COVER 8 /* rows of a control the band may lie over before it makes way: fewer
                                   hide no more than the padding round a label's or a button's text */
#define WINDOW_FIT_REACH_MAX 4 /* HUD panels that draw under their windows */

/* A window the fit cut or moved: what it was made at and what the fit gave it. */
struct WindowFitEntry {
    char title[K_GUI_TITLE_SIZE];
    int id;                 /* the window; a stale id is taken over by a window of the same title */
    float full_w, full_h;   /* the size the window wants (its own, or what its autofit gives it) */
    float given_w, given_h; /* the size the last pass left it at: another size is the window's own */
    float own_x, own_y;     /* the place the window wants */
    float given_x, given_y; /* the place the last pass left it at: another place is the window's own */
    int flags_added;        /* the scrolling flags the fit set and takes back */
    int autofit_taken;      /* the autofit bits held back while the window is cut */
    float scroll_y;         /* carried to a window built anew under the title */
    int seen;
};

/* A HUD panel that draws on a strip under its window. */
struct WindowFitReach {
    const int *window; /* where its id is kept (borrowed) */
    float below;       /* the strip's height */
};

struct WindowFitState {
    WindowFitEntry entries[WINDOW_FIT_MAX];
    int count;
    const int *band;         /* where the id of the window the HUD panels stand clear of is kept; NULL none */
    const float *band_below; /* where the height it draws on under its window is kept; NULL none */
    bool band_away;          /* the band stands away from its own place, making way for a window */
    WindowFitReach reach[WINDOW_FIT_REACH_MAX];
    int reach_count;
};

/* One pass over every window of the context that is not detached onto a display of its own (the
   rule above). Run at a layout load, each frame before the GUI is drawn and after each event, so
   that a rebuilt window is scrolled back before the next pointer event reaches it. */
void window_fit_all(WindowFitState *fit, K_GUI_CTX *ctx);
/* The band the HUD panels stand clear of: the window whose id *window holds at each pass, so that
   one rebuilt under a new id stays the band, and the *below pixels under it that it draws on
   (NULL: none); an id that names no open window is none, and so is a NULL window. Both are
   borrowed and must outlive the record's use. */
void window_fit_set_band(WindowFitState *fit, const int *window, const float *below);
/* The HUD panel whose id *window holds at each pass draws on `below` pixels under its window: the
   band stands clear of them as of the window. Another call for the same window changes them; 0
   below forgets it. The window is borrowed and must outlive the record's use. FALSE for a NULL
   argument, a negative height or a full table (WINDOW_FIT_REACH_MAX), which change nothing. */
int window_fit_set_reach(WindowFitState *fit, const int *window, float below);
/* Every window the fit moved, and still where it left it, back at its own place (its size as the
   fit left it): for a step that lays the windows out anew for another display, which must start
   from where they want to be (a HUD panel pushed below the band is moved on from its own place,
   not from where it was pushed); the next pass fits them again. */
void window_fit_unplace(WindowFitState *fit, K_GUI_CTX *ctx);
/* The same for the band and the HUD panels alone: for a save of the layout, which keeps the places
   they want, not where they stand for the band for the while (the windows moved inside the
   display stay there). */
void window_fit_unplace_band(WindowFitState *fit, K_GUI_CTX *ctx);
/* The entry of a window the fit cut or moved, NULL when it is whole and in its own place. */
const WindowFitEntry *window_fit_find(const WindowFitState *fit, int window);

/* For the logs and the end-to-end scenes: each open window's lowest enabled button, a DEBUG line
   `button "<label>" lowest in "<title>": x,y wxh; window x,y wxh; view top-bottom` in display
   (virtual) pixels: the button where it is drawn, the window, and the rows its content shows; for
   a window without one, `no button in "<title>"; window x,y wxh; view top-bottom`; and once a window
   listed before is no longer open, `no longer shown: "<title>"`.
   Written when the line of a window changes (opened, moved, scrolled, rebuilt); nothing below the
   DEBUG level. The record keeps the lines last written. */
struct WindowFitLog {
    char lines[WINDOW_FIT_LOG_MAX][K_GUI_TITLE_SIZE * 3];
    char titles[WINDOW_FIT_LOG_MAX][K_GUI_TITLE_SIZE];
    int count;
};
void window_fit_log_lowest_buttons(WindowFitLog *log, K_GUI_CTX *ctx);
