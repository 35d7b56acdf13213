/* The popups that float above every window of the GUI toolkit: the open list of a combobox, the
   open entry list of a drop menu, the suggestion list of a textarea and the tooltip, with the
   rule that says when a tooltip is due. The draw passes (k_gui_draw.h) call the list painters
   after the windows and the tooltip last; each paints only in the pass of the display that holds
   its widget's window. Popups are drawn in canvas units under the pass's transform and are not
   clipped to their window. Where a drop list lies is _drop_list_top and _drop_list_geometry
   (k_gui_paint.h), shared with the event code. Nothing here allocates or logs; the suggestion
   painter is the one that changes state (it closes a list whose textarea lost the focus, was
   hidden or disabled). Main thread only. */
#pragma once

#include "k_gui.h"

#define K_GUI_TOOLTIP_OFFSET_X 14.0f     /* the tooltip's left edge right of the pointer */
#define K_GUI_TOOLTIP_OFFSET_Y 20.0f     /* its top below the pointer */
#define K_GUI_TOOLTIP_FLIP_GAP 6.0f      /* flipped above the pointer: its bottom this far above */
#define K_GUI_TOOLTIP_PAD_X 8.0f         /* inner padding left and right */
#define K_GUI_TOOLTIP_PAD_Y 5.0f         /* inner padding top and bottom */
#define K_GUI_TOOLTIP_LINE_EXTRA 2.0f    /* a tooltip line is the font's line height plus this */
#define K_GUI_TOOLTIP_AREA_MARGIN 4.0f   /* taken off the area's width (with both paddings) to wrap */
#define K_GUI_TOOLTIP_RADIUS 4.0f        /* corner radius of the fill and the outline */
#define K_GUI_TOOLTIP_OUTLINE 1.0f
#define K_GUI_TOOLTIP_AREA_MIN 8.0f      /* a detached window cut to its display smaller than this uses the display */

#define K_GUI_TOOLTIP_NONE 0
#define K_GUI_TOOLTIP_WAITING 1
#define K_GUI_TOOLTIP_DUE 2

void _draw_open_combobox_list(K_GUI_CTX *ctx); /* open_combobox's list: rows, selection, hover, bar, border */
void _draw_open_dropmenu_list(K_GUI_CTX *ctx); /* open_dropmenu's entries, hover, separators, bar, border */
void _draw_suggest_list(K_GUI_CTX *ctx);       /* open_suggest's list; closes it when its field lost the focus */
void _draw_overlay_lists(K_GUI_CTX *ctx);      /* the three above, in that order */
/* K_GUI_TOOLTIP_NONE, _WAITING or _DUE: due once tooltip_delay seconds of the toolkit's clock have
   passed since tooltip_since, while the widget's window is the front-most window of the display
   under the pointer. */
int _tooltip_state(K_GUI_CTX *ctx);
void _draw_tooltip(K_GUI_CTX *ctx); /* tooltip_widget's text in default_font, wrapped, kept inside its area */
