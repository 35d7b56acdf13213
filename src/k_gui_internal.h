/* What the toolkit's draw pass and event processing call of the painting, text geometry and
   editing modules, in one include: the widget painters with the shared per-widget step and their
   geometry (k_gui_paint.h), text hit testing and the textarea layout (k_gui_hit.h), and textarea
   editing, the clipboard and suggestions (k_gui_edit.h). Not for programs. */
#pragma once

#include "k_gui.h"
#include "k_gui_edit.h"
#include "k_gui_hit.h"
#include "k_gui_paint.h"
#include "k_gui_prim.h"
#include "k_gui_text.h"
