/* Themes, the metric style, the default font, text measurement and the mouse cursor of the GUI
   toolkit. The records and declarations are in k_gui.h, which every toolkit file shares; this
   header only names the part that k_gui_theme.cpp implements. */
#pragma once

#include "k_gui.h"
