/* Least form of the tutorial hints: the step is kept, nothing shown. */
#include "tutorial_hud.h"

TutorialHud g_tutorial_hud = {0, -1, -1};

void tutorial_hud_set_step(TutorialHud *hud, int step) {
    if (hud) hud->step = step;
}
