/* The combat HUD: the player and target frames, the status column and the day/night wheel, and
   the short texts over the world: floating combat texts, speech bubbles and notices. The frames
   live in one record owned by the game loop; the two text tables are process-wide so that any
   part of the client can add a text. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstdint>

#include "k_gui.h"

#define FLOATING_TEXT_SLOTS 32
#define FLOATING_TEXT_SIZE 64
#define SPEECH_BUBBLE_SLOTS 8
#define SPEECH_BUBBLE_TEXT_SIZE 192

struct CombatHudState {
    K_GUI_CTX *ctx;      /* not owned */
    ALLEGRO_FONT *font;  /* not owned */
    int display_w, display_h;
    int player_window, hp_label, mp_label, st_label, level_label; /* ids, -1 none */
    int target_window, target_name_label, target_hp_label;       /* -1 while there is no target */
    int day_night_window, status_window, status_tip;
    int status_candidate;          /* drawn position of the status icon under the pointer, -1 */
    double status_candidate_since;
    int local_eid, mouse_x, mouse_y;
    int hovered_status;            /* the local player's status slot whose tooltip is due, -1 */
    int hp, max_hp, mp, max_mp, st, max_st;
    int level, xp, xp_next, rebirth; /* xp_next <= 0: the level cap */
    int target_eid, target_hp, target_max_hp;
    int target_in_party;
    int player_visible, day_night_visible, status_visible;
};

/* A short text rising from a point of the world (tiles) and fading within 1.2 s. */
struct FloatingText {
    int active;
    char text[FLOATING_TEXT_SIZE];
    float x, y, z;
    float age;
    uint8_t r, g, b;
};
/* A text hanging over an entity (or a fixed point, eid -1) for a time. */
struct SpeechBubble {
    int active;
    int eid;
    char text[SPEECH_BUBBLE_TEXT_SIZE];
    float x, y, z;
    float duration, age;
    uint8_t r, g, b;
};
extern FloatingText g_floating_texts[FLOATING_TEXT_SLOTS];
extern SpeechBubble g_speech_bubbles[SPEECH_BUBBLE_SLOTS];

void combat_hud_init(CombatHudState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h);
void combat_hud_update(CombatHudState *state, int local_eid, int target_eid); /* per frame */
void combat_hud_set_target_in_party(CombatHudState *state, int flag);
void combat_hud_set_level(CombatHudState *state, int level, int xp, int xp_next);
void combat_hud_set_rebirth(CombatHudState *state, int rebirth);
void combat_hud_toggle_player_frame(CombatHudState *state);
void combat_hud_toggle_day_night(CombatHudState *state);
void combat_hud_toggle_status_column(CombatHudState *state);

/* The first free slot takes the text (63 bytes); dropped when all 32 are in use. */
void combat_hud_add_floating_text(float x, float y, float z, const char *text, int r, int g, int b);
/* A short message over the player's character (a key gives its translation); nothing for NULL or
   empty text or without a local player. The usual way of telling that an action failed or
   changed a state. */
void combat_hud_notice(const char *text);
/* A bubble over the entity for duration seconds, replacing its previous one; dropped when all 8
   are in use. */
void combat_hud_say(int eid, const char *text, float duration, int r, int g, int b);
void combat_hud_say_at(float x, float y, float z, const char *text, float duration, int r, int g, int b);
