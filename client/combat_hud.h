/* The combat HUD: the player and target frames, the status column and the day/night wheel, and
   the short texts over the world: floating combat texts, speech bubbles and notices. The frames
   live in one record owned by the game loop; the two text tables are process-wide so that any
   part of the client can add a text. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstddef>
#include <cstdint>

#include "hud_panel.h"
#include "k_gui.h"

struct StatusEffectSlot; /* state/entity_manager.h */

#define FLOATING_TEXT_SLOTS 32
#define FLOATING_TEXT_SIZE 64
#define SPEECH_BUBBLE_SLOTS 8
#define SPEECH_BUBBLE_TEXT_SIZE 192
#define FLOATING_TEXT_LIFE_SEC 1.2f
#define FLOATING_TEXT_RISE_PX 60.0f   /* per second of age */
#define SPEECH_BUBBLE_FADE_SEC 0.8f   /* a bubble fades during its last 0.8 s */
#define SPEECH_BUBBLE_LIFT_PX 40.0f   /* above its point, times the zoom */
#define COMBAT_HUD_STATUS_ICON 64     /* the column's squares, 72 apart */
#define COMBAT_HUD_STATUS_PITCH 72
#define COMBAT_HUD_ROW_ICON 22        /* the target's status row, 25 apart */
#define COMBAT_HUD_ROW_PITCH 25
#define COMBAT_HUD_ROW_GAP 2          /* between the target frame and its status row beneath it */
#define COMBAT_HUD_ROW_BELOW (COMBAT_HUD_ROW_GAP + COMBAT_HUD_ROW_ICON) /* what the target frame draws under its window */
#define COMBAT_HUD_TARGET_H_MANA 58
#define COMBAT_HUD_TARGET_H 40
#define COMBAT_HUD_WHEEL_W 70
#define COMBAT_HUD_WHEEL_H 90
#define COMBAT_HUD_WHEEL_R 28
#define COMBAT_HUD_DAY_MINUTES 12     /* real minutes of a world day, in the wheel's tooltip */
#define COMBAT_HUD_TIME_SIZE 16       /* an effect's time text */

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

/* A short text rising from a point of the world (tiles) and fading within 1.2 s. In its first
   drawn frame it is placed: drop is how far below its point it starts so that it covers no text
   already shown (0 when none is in the way); all rise alike, so they never meet afterwards. */
struct FloatingText {
    int active;
    char text[FLOATING_TEXT_SIZE];
    float x, y, z;
    float age;
    uint8_t r, g, b;
    int placed;
    float drop;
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
/* The texts over the world, part of the running game's record: anything of the client adds to
   it without holding the HUD's, the HUD ages and draws it. */
struct CombatHudTexts {
    FloatingText floating[FLOATING_TEXT_SLOTS];
    SpeechBubble bubbles[SPEECH_BUBBLE_SLOTS];
};
CombatHudTexts *combat_texts_current(void); /* the running game's (GameState, game_state.h) */

/* The frames (combat_hud.cpp). Every window is a HUD panel; a rebuilt frame keeps its place and
   the window it replaces is removed. */
void combat_hud_init(CombatHudState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h);
/* Per frame: the vitals of the local player and the target; a new target rebuilds the frames, else
   the labels get their texts. */
void combat_hud_update(CombatHudState *state, int local_eid, int target_eid);
void combat_hud_set_target_in_party(CombatHudState *state, int flag);
void combat_hud_layout(CombatHudState *state); /* per frame: the frames' sizes */
void combat_hud_set_mouse(CombatHudState *state, int local_eid, int mouse_x, int mouse_y); /* also hovered_status -1 */
void combat_hud_set_level(CombatHudState *state, int level, int xp, int xp_next);
void combat_hud_set_rebirth(CombatHudState *state, int rebirth);
void combat_hud_resize(CombatHudState *state, int display_w, int display_h);
void combat_hud_close(CombatHudState *state); /* removes the four windows and clears the record */
void combat_hud_toggle_player_frame(CombatHudState *state);
void combat_hud_toggle_day_night(CombatHudState *state);
void combat_hud_toggle_status_column(CombatHudState *state);
void combat_hud_build(CombatHudState *state); /* the player frame, and the target frame when there is a target */

/* Colours and texts shared by the panels. Every colour the HUD draws with an alpha below 255 is
   premultiplied (al_premul_rgba) for the client's blender (add, one, inverse alpha): its alpha is
   its opacity, and a text that fades to alpha 0 is gone rather than added onto what lies below. */
ALLEGRO_COLOR combat_hud_kind_colour(int kind, int alpha);       /* player, enemy, NPC, anything else */
ALLEGRO_COLOR combat_hud_bar_colour(float fraction, int alpha);  /* green above 1/2, yellow above 1/4, red */
ALLEGRO_COLOR combat_hud_status_colour(int harmful);             /* buff (0) green, debuff red */
/* An effect's time left: "%dm" above 59999 ms, "%ds" above 999, "<1s" from 1, "" below 1. */
void combat_hud_status_time_text(int remaining_ms, char *out, size_t size);
/* The two lists of shown effects, buffs first, then debuffs, each in slot order; any other
   harmful value is left out. Writes slot indices into out (16) and returns their number. */
int combat_hud_status_order(const StatusEffectSlot *status, int count, int *out);

/* Draw hooks of the panels' widgets and windows (also called by the tests and benchmarks). */
void combat_hud_draw_player_frame(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *state);
void combat_hud_draw_target_frame(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *state);
void combat_hud_target_content_draw(int window, void *state); /* the status row below the target frame */
void combat_hud_draw_status_row(CombatHudState *state, float x, float y);
void combat_hud_draw_status_placeholder(ALLEGRO_FONT *font, const char *key, int harmful, float x, float y, float size);
/* n effects as squares of that size with their top lefts in xy (x, y pairs): each one's icon
   ("icons/status/<key>.png") or the placeholder, the frame in its buff or debuff colour, the time
   left at the bottom (with a font) and, with stack_badges, the stack count (above 1, at most 99)
   in its top right corner. Drawn in passes: the icons (one held batch), the placeholders, the
   frames and text boxes, the times and counts (one held batch). Squares that do not overlap get
   the pixels of drawing each on its own (while a square's time and stack count do not meet), with
   two texture draws in all instead of one per icon and text, and one per placeholder letter. */
void combat_hud_draw_status_squares(ALLEGRO_FONT *font, const StatusEffectSlot *const *effects, const float *xy, int n,
                                    float size, int stack_badges);

/* The status column and the day/night wheel (combat_hud_status.cpp). */
void combat_hud_draw_status_column(int window, void *state); /* content-draw callback; picks the hovered effect */
void combat_hud_draw_day_night(int window, void *state);     /* content-draw callback */
/* The wheel's marker angle for an hour, screen radians (0 right, clockwise): midnight at the top. */
float combat_hud_marker_angle(float hour);
/* 0 the moon (before 05:00, from 19:00), 1 dawn or dusk, 2 the sun (06:00 to before 18:00). */
int combat_hud_marker_kind(float hour);
void combat_hud_clock_text(float hour, char *out, size_t size); /* "%02d:%02d", minutes truncated; the hour
                                                                 taken modulo 24, 0 when not finite */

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
/* Ages both tables by dt and draws them over the world (iso projection with the half tile size,
   the zoom and the camera's whole-pixel offset); nothing without a font. */
void combat_hud_draw_world_text(ALLEGRO_FONT *font, float dt, float half_w, float half_h, float zoom);
/* The tooltip of the hovered status effect, after the GUI (with the record's font). */
void combat_hud_draw_status_tooltip(const CombatHudState *state);
/* Where a tooltip box of bw by text height th goes for the pointer: right of and below it, flipped
   at the display's right and bottom edges, never negative. */
void combat_hud_tooltip_place(int mouse_x, int mouse_y, float bw, float th, int display_w, int display_h, float *x,
                              float *y);
/* A 40 by 4 health bar above the screen point, while the entity is alive and hurt. */
void combat_hud_draw_entity_hp_bar(float x, float y, int hp, int max_hp, int dead);
