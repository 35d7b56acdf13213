/* The hot bar: nine slots of spells, skills and items at the top of the screen. Main thread only. */
#pragma once

struct HotbarState {
    int window;   /* window id, -1 none */
    int selected; /* the armed slot 0-8, -1 none */
};
