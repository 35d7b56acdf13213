/* The tutorial hints: one hint at a time in a strip near the top of the screen, as the server
   moves the tutorial step. The record is process-wide. Main thread only. */
#pragma once

struct TutorialHud {
    int step;       /* current step; 0 none */
    int shown_step; /* step the window was last built for, -1 none */
    int window;     /* window id, -1 none */
};

extern TutorialHud g_tutorial_hud;

void tutorial_hud_set_step(TutorialHud *hud, int step); /* shows the hint of that step */
