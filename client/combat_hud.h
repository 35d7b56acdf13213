/* The combat HUD: the player and target frames, the status column and the day/night wheel, and
   the short texts over the world: floating combat texts, speech bubbles and notices. Main thread
   only. */
#pragma once

struct CombatHudState {
    int player_window; /* window ids, -1 none */
    int target_window;
};

/* A short message over the player's character, the usual way of telling that an action failed or
   changed a state. */
void combat_hud_notice(const char *text);
