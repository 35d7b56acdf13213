/* What the toolkit's draw pass and event processing call of the painting, text geometry and
   editing modules, in one include: the widget painters with the shared per-widget step and their
   geometry (k_gui_paint.h), the hexview and syntaxview painters with their key editing, layout
   and point-to-offset rules (k_gui_hexview.h, k_gui_syntaxview.h), text hit testing and the
   textarea layout (k_gui_hit.h), textarea editing, the clipboard and suggestions (k_gui_edit.h),
   and the hit tests and small queries of the event code (k_gui_queries.h). Not for programs. */
#pragma once

#include "k_gui.h"
#include "k_gui_edit.h"
#include "k_gui_hexview.h"
#include "k_gui_hit.h"
#include "k_gui_overlays.h"
#include "k_gui_paint.h"
#include "k_gui_prim.h"
#include "k_gui_queries.h"
#include "k_gui_syntaxview.h"
#include "k_gui_text.h"
