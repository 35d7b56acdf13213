/* The GUI toolkit's widget records: the constructors of every kind, the release of a widget,
   lookup by id, item arrays and the suggestion list. The records and declarations are in
   k_gui.h, which every toolkit file shares; this header only names the part that
   k_gui_widgets.cpp implements. */
#pragma once

#include "k_gui.h"
